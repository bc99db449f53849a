/*
 * Checks the BRDF factor maps built from a cbeta tile for each correction code. Each factor is
 * scaled by the given 255 and clamped at the lower bound. A factor above 1 becomes 255. Codes
 * above 10 call the vegetation search and also build a second NIR map. cnt_brdf and cnt_vege count
 * the pixels that are corrected and the pixels that are vegetation.
 */
#include "reflectance/brdf_maps.h"

#include <gtest/gtest.h>

namespace vqr {
namespace {

// cbeta 128 with βT 45° gives r = 0.70988; 0 gives the bound; 255 gives r > 1.
const NdArray<uint8_t> kCbeta(Shape{1, 4}, std::vector<uint8_t>{128, 0, 255, 128});

// 181 is 0.70988·255 rounded, and 64 is the bound 0.25·255 rounded.
TEST(BrdfMaps, WorkedCodesForEveryRule) {
    struct C {
        int64_t code;
        std::vector<uint8_t> ga, gaNir;
    };
    // Pixel 3 is vegetation for the cover-dependent codes.
    const std::vector<C> cases = {
        {1, {181, 64, 255, 181}, {}},
        {2, {215, 64, 255, 215}, {}},
        {11, {181, 64, 255, 197}, {181, 64, 255, 227}},
        {21, {215, 64, 255, 197}, {215, 64, 255, 227}},
        {12, {181, 64, 255, 197}, {181, 64, 255, 181}},
        {22, {215, 64, 255, 197}, {215, 64, 255, 181}},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.code);
        bool asked = false;
        // The search gets the factor grid, one value per pixel, and reports pixel 3.
        const BrdfMaps m = brdfFactorMaps(kCbeta, c.code, 45.0, 0.25, 255.0, nullptr, [&](const NdArray<double>& g) {
            asked = true;
            EXPECT_EQ(g.size(), 4);
            return PixelList{3};
        });
        EXPECT_EQ(asked, c.code > 10);
        EXPECT_EQ(m.ga.vec(), c.ga);
        // Codes below 10 leave ga_nir as a rank-0 array.
        EXPECT_EQ(m.ga_nir.rank() == 0, c.gaNir.empty());
        if (!c.gaNir.empty()) {
            EXPECT_EQ(m.ga_nir.vec(), c.gaNir);
        }
        EXPECT_EQ(m.cnt_vege, c.code > 10 ? 1 : 0);
        // Pixels 0, 1 and 3 are corrected, and pixel 2 with r > 1 is not.
        EXPECT_EQ(m.cnt_brdf, 3);
    }
}

TEST(BrdfMaps, OffCodesWithoutRuleAndFlatThresholds) {
    const auto never = [](const NdArray<double>&) -> PixelList {
        ADD_FAILURE() << "no vegetation search expected";
        return {};
    };
    // Code 0 builds no map at all.
    const BrdfMaps off = brdfFactorMaps(kCbeta, 0, 45.0, 0.25, 255.0, nullptr, never);
    EXPECT_EQ(off.ga.rank(), 0);
    EXPECT_EQ(off.cnt_brdf, 0);
    // Each of these code and threshold pairs gives factor 1 everywhere and never calls the search.
    for (const auto& [code, thr] : std::vector<std::pair<int64_t, double>>{{13, 45.0}, {20, 45.0}, {11, 90.0}, {1, 95.0}}) {
        const BrdfMaps m = brdfFactorMaps(kCbeta, code, thr, 0.25, 255.0, nullptr, never);
        EXPECT_EQ(m.ga.vec(), (std::vector<uint8_t>(4, 255))) << code << " " << thr;
        EXPECT_EQ(m.ga_nir.rank(), 0);
        EXPECT_EQ(m.cnt_vege, 0);
        EXPECT_EQ(m.cnt_brdf, 0);
    }
}

TEST(BrdfMaps, BackgroundAndEmptyVegetation) {
    const PixelList back{1};
    // Background pixel 1 gets 255 in place of the bound, and an empty vegetation list gives no NIR
    // map.
    const BrdfMaps m = brdfFactorMaps(kCbeta, 22, 45.0, 0.25, 255.0, &back, [](const NdArray<double>&) { return PixelList{}; });
    EXPECT_EQ(m.ga.vec(), (std::vector<uint8_t>{215, 255, 255, 215}));
    EXPECT_EQ(m.ga_nir.rank(), 0);
    EXPECT_EQ(m.cnt_brdf, 2);
    // A bound above 1 makes every factor 1.
    const BrdfMaps all = brdfFactorMaps(kCbeta, 1, 45.0, 1.5, 255.0, nullptr, nullptr);
    EXPECT_EQ(all.ga.vec(), (std::vector<uint8_t>(4, 255)));
    EXPECT_EQ(all.cnt_brdf, 0);
}

}  // namespace
}  // namespace vqr
