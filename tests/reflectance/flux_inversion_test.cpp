// The reuse of a pixel's water-vapour terms gives the bits of evaluating them afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "reflectance/flux_inversion.h"

namespace vqr {
namespace {

uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

template <class Memo>
class WvTermsReuse : public ::testing::Test {};
using Memos = ::testing::Types<flux::WvTermsMemo, flux::WvTermsCache>;
TYPED_TEST_SUITE(WvTermsReuse, Memos);

TYPED_TEST(WvTermsReuse, SameBitsAsTheLawForEveryPixelOfARun) {
    // Fits of two elevation classes, two coefficients each; the terms differ per array.
    const std::vector<float> e0 = {1.2f, -0.3f, 1.1f, -0.2f}, ed = {0.4f, -0.5f, 0.3f, -0.6f},
                             ts = {-0.1f, -0.05f, -0.2f, -0.04f}, lp = {-1.5f, -0.7f, -1.4f, -0.8f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Pixel {
        int64_t f;
        float w;
    };
    // Repeats, a class change at the same vapour, a vapour change in the same class, a signed
    // zero after zero, NaN twice, and a return to an earlier pixel.
    const std::vector<Pixel> run = {{0, 1500.0f}, {0, 1500.0f}, {2, 1500.0f}, {2, 1501.0f}, {2, 0.0f},
                                    {2, -0.0f},   {0, nan},     {0, nan},     {0, 1500.0f}, {0, 1500.0f}};
    TypeParam memo;
    for (size_t i = 0; i < run.size(); ++i) {
        const auto [f, w] = run[i];
        const flux::WvTerms& t = memo.at(e0.data(), ed.data(), ts.data(), lp.data(), f, w);
        SCOPED_TRACE(i);
        EXPECT_EQ(bits(t.e0), bits(flux::sqrtLaw(e0[f], e0[f + 1], w)));
        EXPECT_EQ(bits(t.ed), bits(flux::sqrtLaw(ed[f], ed[f + 1], w)));
        EXPECT_EQ(bits(t.ts), bits(flux::sqrtLaw(ts[f], ts[f + 1], w)));
        EXPECT_EQ(bits(t.lp), bits(flux::sqrtLaw(lp[f], lp[f + 1], w)));
    }
}

TEST(WvTermsCache, PairsThatShareASlotEvictEachOtherCleanly) {
    // More distinct pairs than slots, visited twice: every slot is overwritten and found again.
    std::vector<float> fit;
    for (int c = 0; c < 8; ++c) fit.insert(fit.end(), {0.1f * static_cast<float>(c), -0.3f});
    flux::WvTermsCache cache;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 20000; ++i) {
            const int64_t f = 2 * (i % 7);
            const float w = 0.25f * static_cast<float>(i % 5000);
            const flux::WvTerms& t = cache.at(fit.data(), fit.data(), fit.data(), fit.data(), f, w);
            ASSERT_EQ(bits(t.e0), bits(flux::sqrtLaw(fit[f], fit[f + 1], w))) << i;
            ASSERT_EQ(bits(t.lp), bits(t.e0)) << i;
        }
}

}  // namespace
}  // namespace vqr
