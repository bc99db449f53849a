// Visibility index of a reference reflectance: table nodes, clamps, the extension above
// 120 km, the fill, and the hazy-end correction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

namespace vqr {
namespace {

struct Interp1 : ::testing::Test {
    VQR_Retrieval p{host::makeDefaultConfig(20), host::makeDefaultTables(2, 2)};

    // Pixel columns of _reflvis, one row per table visibility (5 km first).
    NdArray<uint8_t> run(const std::vector<std::vector<float>>& pixels, const std::vector<float>& targets) {
        const int64_t n = static_cast<int64_t>(pixels.size());
        p._reflvis = NdArray<float>(Shape{8, n});
        for (int64_t i = 0; i < n; ++i)
            for (int64_t k = 0; k < 8; ++k) p._reflvis(k, i) = pixels[static_cast<size_t>(i)][static_cast<size_t>(k)];
        return p.interp1_hx(NdArray<float>(Shape{n}, std::vector<float>(targets)), n);
    }
};

const std::vector<float> kRising = {1, 2, 3, 4, 5, 6, 7, 8};  // reflectance rises with visibility

TEST_F(Interp1, TargetOnATableNodeGivesThatVisibilitysIndex) {
    // 7, 10, 15, 23, 40, 80 and 120 km; a shared node goes to the lower segment.
    const auto iv = run(std::vector<std::vector<float>>(7, kRising), {2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(iv.vec(), (std::vector<uint8_t>{140, 101, 69, 45, 25, 10, 4}));
    ASSERT_TRUE(p._depthinc);
    EXPECT_EQ(*p._depthinc, p._depthx[1] - p._depthx[0]);
}

TEST_F(Interp1, HazyEndAndClearEnd) {
    struct Case {
        float target;
        uint8_t index;
        const char* why;
    };
    const Case cases[] = {
        {0.5f, 182, "below the 5 km value: clamped"},
        {1.0f, 182, "at the 5 km value: the 5-7 km segment gives 182, not the fill"},
        {1.1f, 182, "depth still beyond the 5 km grid point"},
        {1.5f, 164, "inside the 5-7 km segment, t = 0.5"},
        {8.5f, 0, "just above 120 km: the extension rejects it, the default 0 stays"},
        {9.0f, 2, "extension t = 0.5"},
        {12.0f, 1, "extension t = 0.8"},
        {20.0f, 0, "extension t near 1"},
    };
    for (const Case& c : cases) {
        const auto iv = run({kRising}, {c.target});
        EXPECT_EQ(iv[0], c.index) << c.target << ": " << c.why;
    }
}

TEST_F(Interp1, EarlierRulesDoNotCloseAPixel) {
    const std::vector<float> falling = {9, 8, 7, 6, 5, 4, 3, 2};    // below R[0] and in no segment: the clamp stays
    const std::vector<float> bumped = {3, 2, 4, 5, 6, 7, 8, 9};     // below R[0], then the 7-10 km segment takes it
    const std::vector<float> peaked = {1, 2, 3, 4, 5, 6, 9, 8};     // above R[7], then the 40-80 km segment takes it
    const auto iv = run({falling, bumped, peaked}, {1.0f, 2.5f, 8.5f});
    EXPECT_EQ(iv.vec(), (std::vector<uint8_t>{182, 130, 12}));
}

TEST_F(Interp1, FillRules) {
    const std::vector<float> flat(8, 5.0f);  // zero-width segments: never assigned
    {
        const auto iv = run({kRising, flat, flat}, {0.5f, 5.0f, 5.0f});
        EXPECT_EQ(iv.vec(), (std::vector<uint8_t>{182, 182, 182}));
    }
    {
        p._visib = -40.0;  // the absolute value counts
        const auto iv = run({flat, flat}, {5.0f, 5.0f});
        EXPECT_EQ(iv.vec(), (std::vector<uint8_t>{25, 25}));
    }
    {
        // The mean of 10 (80 km node) and 7 (half way to 120 km), 8.5, rounded half up.
        const auto iv = run({kRising, kRising, flat}, {7.0f, 7.5f, 5.0f});
        EXPECT_EQ(iv.vec(), (std::vector<uint8_t>{10, 7, 9}));
    }
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const auto iv = run({kRising, kRising}, {nan, 5.0f});
        EXPECT_EQ(iv.vec(), (std::vector<uint8_t>{45, 45}));
    }
}

TEST_F(Interp1, NoIndexForTheSceneVisibilityIsAConfigurationError) {
    p._visib = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(run({std::vector<float>(8, 5.0f)}, {5.0f}), ConfigError);
}

TEST_F(Interp1, EmptyAndMismatchedInput) {
    p._reflvis = NdArray<float>(Shape{8, 0});
    EXPECT_EQ(p.interp1_hx(NdArray<float>(Shape{0}), 0).size(), 0);
    p._reflvis = NdArray<float>(Shape{8, 2});
    EXPECT_THROW(p.interp1_hx(NdArray<float>(Shape{3}), 3), ShapeError);
}

}  // namespace
}  // namespace vqr
