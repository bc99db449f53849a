// VIS and AOT rasters: the aerosol law per level, the smoothing, no-data pixels, the scene
// mean and its fallbacks.
#include <gtest/gtest.h>

#include <cmath>

#include "aerosol/aerosol_fixture.h"
#include "aerosol/aerosol_support.h"
#include "numerics/filters.h"

namespace vqr {
namespace {

using testing::makeProcessor;

// Reads the AOT band as uint16 codes.
NdArray<uint16_t> aot(testing::AerosolProcessor& p) { return p.tab->getBand(BandId::AOT).as<uint16_t>(); }

TEST(WriteVisindexFile, CodesOfTheAerosolLawPerLevel) {
    struct Case {
        int64_t level;
        uint8_t index;
        uint16_t code;
    };
    // Levels 0, 36 and 126 are the nodes of the law; each case fills the tile with one index, so
    // the logged mean equals the single code and _scene_av_aot is that code in thousandths within
    // rounding.
    const Case cases[] = {{0, 182, 1188}, {0, 0, 54}, {36, 182, 1048}, {36, 0, 49}, {126, 182, 691}, {126, 0, 37}};
    for (const Case& c : cases) {
        auto p = makeProcessor(9, 12, c.level);
        p->_n_alti = 151;
        testing::setScl(*p, 4);
        p->write_visindex_file_hx(NdArray<uint8_t>(Shape{9, 12}, c.index));
        EXPECT_EQ(aot(*p), NdArray<uint16_t>(Shape{9, 12}, c.code)) << c.level << " " << int(c.index);
        EXPECT_EQ(p->logs().texts(LogLevel::Info).back(), "mean AOT value is: " + std::to_string(c.code) + ".000000");
        EXPECT_NEAR(p->_scene_av_aot, c.code / 1000.0, 0.0006);
    }
}

// Level 175 lies beyond the last node, so the 36-126 segment is continued: a = 1.40593 + 139 ×
// (0.92664 - 1.40593) / 90 = 0.665693, and b the same way from -0.844382 and -0.805663 gives
// -0.784583.
TEST(WriteVisindexFile, ExtrapolatesTheLawAboveTheLastNode) {
    auto p = makeProcessor(4, 4, 175);
    p->_n_alti = 176;
    testing::setScl(*p, 4);
    p->write_visindex_file_hx(NdArray<uint8_t>(Shape{4, 4}, 45));
    const double a = 0.665693, b = -0.784583;  // level 175 on the 36-126 segment
    EXPECT_NEAR(p->_scene_av_aot, std::exp(a + b * std::log(p->_visext[45])), 1e-5);
}

TEST(WriteVisindexFile, SmoothsTauAndClearsNoDataPixels) {
    const int64_t rows = 11, cols = 13;
    auto p = makeProcessor(rows, cols, 0);
    NdArray<uint8_t> scl(Shape{rows, cols}, 4), map(Shape{rows, cols});
    NdArray<double> levels(Shape{rows, cols});
    for (int64_t i = 0; i < map.size(); ++i) {
        map[i] = static_cast<uint8_t>((i * 37) % 183);
        // Levels cycle through 0..39, so pixels at 37..39 exercise the second segment of the law.
        levels[i] = static_cast<double>(i % 40);
    }
    // Pixels 20, 21 and 60 are no-data both in SCL and in the background list with its count.
    scl[20] = scl[21] = scl[60] = 0;
    p->tab->setBand(BandId::SCL, Raster(scl));
    p->_eclass = levels.astype<uint8_t>();
    p->_liback = {20, 21, 60};
    p->_cntback = 3;
    const NdArray<uint8_t> before = map;
    p->write_visindex_file_hx(map);
    EXPECT_EQ(map, before);  // the caller's map is not touched

    // Oracle: τ per pixel (index 0 at no-data pixels) through the whole-raster box filter.
    NdArray<double> tau(Shape{rows, cols});
    const double nodes[3] = {0, 36, 126}, A[3] = {1.54641, 1.40593, 0.92664}, B[3] = {-0.854022, -0.844382, -0.805663};
    for (int64_t i = 0; i < tau.size(); ++i) {
        const double k = levels[i];
        // Level 36 itself takes the first segment; at a node either segment yields that node's
        // coefficients.
        const int s = k <= 36 ? 0 : 1;
        const double a = (k - nodes[s]) * (A[s + 1] - A[s]) / (nodes[s + 1] - nodes[s]) + A[s];
        const double b = (k - nodes[s]) * (B[s + 1] - B[s]) / (nodes[s + 1] - nodes[s]) + B[s];
        // No-data pixels enter the filter with index 0, so they still shape their neighbours'
        // smoothed values.
        tau[i] = std::exp(a + b * std::log(p->_visext[scl[i] == 0 ? 0 : map[i]]));
    }
    const NdArray<float> sm = smooth(tau, 5.0, true);
    const NdArray<uint8_t> vis = p->tab->getBand(BandId::VIS).as<uint8_t>();
    const NdArray<uint16_t> code = aot(*p);
    double clearSum = 0.0;
    for (int64_t i = 0; i < tau.size(); ++i) {
        const bool data = scl[i] != 0;
        EXPECT_EQ(vis[i], data ? map[i] : 0) << i;
        // An AOT code is 1000 times the smoothed τ rounded half up; no-data pixels get 0 in both
        // bands.
        EXPECT_EQ(code[i], data ? static_cast<uint16_t>(1000.0f * sm[i] + 0.5f) : 0) << i;
        if (data) clearSum += sm[i];
    }
    // The scene mean averages the smoothed τ over the 140 data pixels, 143 minus the three no-data
    // ones.
    EXPECT_FLOAT_EQ(p->_scene_av_aot, static_cast<float>(clearSum / (tau.size() - 3)));
    EXPECT_EQ(p->_n_rows, rows);
    EXPECT_EQ(p->_n_cols, cols);
}

TEST(WriteVisindexFile, ClearPixelsAndTheSceneMeanFallbacks) {
    const int64_t rows = 4, cols = 4;
    // Index 0 on the left half, 182 on the right: a single excluded pixel would not move the mean.
    NdArray<uint8_t> map(Shape{rows, cols});
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) map(r, c) = c < 2 ? 0 : 182;
    struct Case {
        const char* what;
        std::function<void(testing::AerosolProcessor&)> setup;
        std::vector<int64_t> clear;  // expected clear pixels, empty: the fallback
    };
    std::vector<int64_t> all(16);
    for (int64_t i = 0; i < 16; ++i) all[static_cast<size_t>(i)] = i;
    // One-entry lists leave all 16 pixels clear; lists of two or more exclude their pixels; a
    // single remaining clear pixel makes the mean fall back to all 16.
    const Case cases[] = {
        {"single-entry lists are not applied",
         [](testing::AerosolProcessor& q) { q._mlist_cloud = {2}; q.shadow = PixelList{3}; q._liback = {7}; }, all},
        {"clouds, shadows and background of two or more",
         [](testing::AerosolProcessor& q) { q._mlist_cloud = {2, 3}; q.shadow = PixelList{6, 7}; },
         {0, 1, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"one clear pixel: the fallback over every pixel",
         [](testing::AerosolProcessor& q) {
             PixelList most;
             for (int64_t i = 1; i < 16; ++i) most.push_back(i);
             q._mlist_cloud = most;
         },
         {}},
    };
    for (const Case& c : cases) {
        auto p = makeProcessor(rows, cols, 0);
        testing::setScl(*p, 4);
        c.setup(*p);
        p->write_visindex_file_hx(map);
        const NdArray<float> sm = [&] {
            NdArray<double> tau(Shape{rows, cols});
            // Every pixel is at level 0, so the first-node coefficients apply directly before a
            // 3-pixel window.
            for (int64_t i = 0; i < 16; ++i) tau[i] = std::exp(1.54641 - 0.854022 * std::log(p->_visext[map[i]]));
            return smooth(tau, 3.0, true);
        }();
        double s = 0.0;
        if (c.clear.empty()) {
            for (float v : sm) s += v;
            s /= 16.0;
        } else {
            for (int64_t i : c.clear) s += sm[i];
            s /= static_cast<double>(c.clear.size());
        }
        EXPECT_FLOAT_EQ(p->_scene_av_aot, static_cast<float>(s)) << c.what;
        // The combined shadow list ends as the zero list in every case.
        EXPECT_EQ(p->_mlist_shadow_all, kZeroList) << c.what;
    }
}

TEST(WriteVisindexFile, AllBackgroundTile) {
    auto p = makeProcessor(3, 3, 0);
    testing::setScl(*p, 0);
    for (int64_t i = 0; i < 9; ++i) p->_liback.push_back(i);
    p->_cntback = 9;
    p->write_visindex_file_hx(NdArray<uint8_t>(Shape{3, 3}, 50));
    // With every pixel no-data the scene mean is exactly 0 and both bands are cleared, although
    // the map holds 50.
    EXPECT_EQ(p->_scene_av_aot, 0.0f);
    EXPECT_EQ(p->logs().texts(LogLevel::Info).back(), "mean AOT value is: 0.000000");
    EXPECT_EQ(aot(*p), NdArray<uint16_t>(Shape{3, 3}, 0));
    EXPECT_EQ(p->tab->getBand(BandId::VIS).as<uint8_t>(), NdArray<uint8_t>(Shape{3, 3}, 0));
}

}  // namespace
}  // namespace vqr
