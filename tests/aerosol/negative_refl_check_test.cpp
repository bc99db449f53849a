// Negative-reflectance check and green-red test: pass sequences under a known atmosphere per
// visibility, the pixel set (background, water), the adjacency term, the strip, the NIR band
// position and the end steps.
#include <gtest/gtest.h>

#include <cmath>

#include "aerosol/checks_fixture.h"
#include "cirrus/cirrus_removal.h"
#include "numerics/visibility_index.h"

namespace vqr {
namespace {

using testing::ChecksProcessor;

constexpr int64_t kRows = 100, kCols = 100;
constexpr uint16_t kBright = 2000;  // reflectance about 0.35 without path radiance
constexpr uint16_t kDark = 1;       // below the 0.01 cut-off

struct NegativeCheck : ::testing::Test {
    std::unique_ptr<ChecksProcessor> p = testing::makeChecksProcessor(kRows, kCols);
    NdArray<uint16_t> red{Shape{kRows, kCols}, kBright}, green{Shape{kRows, kCols}, kBright},
        nir{Shape{kRows, kCols}, kBright};

    void run(int64_t band) {
        p->setBand(3, red);
        p->setBand(2, green);
        p->setBand(8, nir);
        p->check_negative_refl_wfov(band);
    }
    // Every pixel below the cut-off while v is below `until`.
    void failBelow(double until) {
        p->lp = [until](int64_t, double v) { return v < until ? 1e6f : 0.0f; };
    }
    int64_t indexOf(double v) const { return indexvis(v, p->_nvisx, p->_vis_reg); }
};

TEST_F(NegativeCheck, PassSequences) {
    struct Case {
        double start, until;  // every pixel fails below `until`
        std::vector<double> passes;
        double end;
    };
    const Case cases[] = {
        {5.0, 1e9, {5, 8, 11, 14, 17, 21, 26, 31, 41}, 41.0},  // the ninth raise, to 51, is taken back
        {45.0, 1e9, {45, 55, 79}, 80.0},                        // 65 becomes 79; 79 again ends; E2
        {29.3, 0.0, {29.3}, 30.0},                              // first pass clean; E2
        {79.5, 0.0, {79.5}, 80.0},
        {15.0, 16.0, {15, 19}, 20.0},
        {20.0, 21.0, {20, 24}, 24.0},
        {20.5, 21.0, {20.5, 25.5}, 25.5},
        {28.0, 29.0, {28, 33}, 33.0},
        {28.5, 29.0, {28.5, 38.5}, 38.5},
        {50.0, 51.0, {50, 60}, 60.0},  // 60 is not above 60
        {51.0, 52.0, {51, 79}, 80.0},
    };
    for (const Case& c : cases) {
        p = testing::makeChecksProcessor(kRows, kCols);
        failBelow(c.until);
        p->_visib = c.start;
        run(3);
        EXPECT_EQ(p->atmCalls, c.passes) << c.start;
        EXPECT_DOUBLE_EQ(p->_visib, c.end) << c.start;
        EXPECT_EQ(p->_visib_check_neg, p->_visib);
        EXPECT_EQ(p->_meanvi, indexOf(c.end)) << c.start;
        EXPECT_EQ(p->_meanvi_check_neg, p->_meanvi);
        EXPECT_EQ(*p->_visib_iter, c.passes.back()) << c.start;
    }
}

TEST_F(NegativeCheck, AtEightyNothingIsWritten) {
    p->_visib = 80.0;
    p->_thv = 99.0f;
    p->_meanvi = 7;
    run(3);
    EXPECT_TRUE(p->atmCalls.empty());
    EXPECT_EQ(*p->_thv, 99.0f);
    EXPECT_EQ(p->_meanvi, 7);
    EXPECT_FALSE(p->_visib_iter.has_value());
}

TEST_F(NegativeCheck, WithoutTerrainRastersNothingIsWritten) {
    p->_cbeta = zeroArray<uint8_t>();
    p->_visib = 23.0;
    p->_thv = 99.0f;
    run(3);
    EXPECT_TRUE(p->atmCalls.empty());
    EXPECT_EQ(*p->_thv, 99.0f);
    EXPECT_EQ(p->_visib, 23.0);
}

TEST_F(NegativeCheck, SkyViewAndTerrainTerm) {
    // Sky view 0: the terrain term (E0 mu + Ed) rho_t = 91.6 replaces the sky term Ed = 100 and
    // the floor E0 mu 0.01. Pixels of DN 113 (0.02002 with full sky) rise to 0.02033 without
    // sky; a 0.0202 cut-off separates the two.
    for (double v : {100.0, 0.0}) {
        p = testing::makeChecksProcessor(kRows, kCols);
        red.fill(kBright);
        for (int i = 0; i < 200; ++i) red[i * 49] = 113;
        p->cfg->setReal("AC_Cut_Off_Aot_Iter_Vegetation", 0.0202);
        p->_vsky = NdArray<uint8_t>(Shape{kRows, kCols}, static_cast<uint8_t>(v));
        p->_visib = 23.0;
        run(3);
        EXPECT_EQ(p->atmCalls.size(), v > 0.0 ? 6u : 1u) << v;
    }
}

TEST_F(NegativeCheck, OnePercentIsNoStep) {
    for (int dark : {100, 101}) {
        p = testing::makeChecksProcessor(kRows, kCols);
        red.fill(kBright);
        for (int i = 0; i < dark; ++i) red[i * 97] = kDark;
        p->_visib = 23.0;
        run(3);
        const std::vector<double> want = dark == 100 ? std::vector<double>{23} : std::vector<double>{23, 28, 33, 43, 53, 79};
        EXPECT_EQ(p->atmCalls, want) << dark;
        EXPECT_EQ(p->_visib, dark == 100 ? 23.0 : 80.0) << dark;
    }
}

TEST_F(NegativeCheck, BackgroundLeavesTheSetAndTheDenominator) {
    // 150 dark pixels with DN 0 are background; 60 dark pixels with data are 60/9850 < 1 %.
    for (int i = 0; i < 150; ++i) red[i] = 0;
    for (int i = 0; i < 60; ++i) red[5000 + i] = kDark;
    p->_visib = 23.0;
    run(3);
    EXPECT_EQ(p->atmCalls, std::vector<double>{23});
}

TEST_F(NegativeCheck, EmptySetRunsNoPassAndKeepsTheVisibility) {
    for (double start : {23.0, 19.0, 30.5}) {
        p = testing::makeChecksProcessor(kRows, kCols);
        red.fill(0);
        p->_visib = start;
        run(3);
        EXPECT_TRUE(p->atmCalls.empty());
        EXPECT_EQ(p->_visib, start == 19.0 ? 20.0 : start) << start;  // no E1; E2 still rounds 19 up
        EXPECT_EQ(*p->_visib_iter, start - 1.0);
    }
}

TEST_F(NegativeCheck, WaterRuleForRedOnly) {
    struct Case {
        int water;
        int64_t band;
        size_t passes;
    };
    // Water pixels are dark in both bands; the rule needs more than 3 % water of the valid pixels.
    const Case cases[] = {{300, 3, 6}, {301, 3, 1}, {301, 8, 6}};
    for (const Case& c : cases) {
        p = testing::makeChecksProcessor(kRows, kCols);
        red.fill(kBright);
        nir.fill(kBright);
        PixelList water;
        for (int i = 0; i < c.water; ++i) {
            water.push_back(i * 33);
            red[i * 33] = kDark;
            nir[i * 33] = kDark;
        }
        p->_mlist_water = water;
        p->_np_water = c.water;
        p->_visib = 23.0;
        run(c.band);
        EXPECT_EQ(p->atmCalls.size(), c.passes) << c.water << " " << c.band;
    }
    // A list of one entry marks nothing, whatever the count says.
    p = testing::makeChecksProcessor(kRows, kCols);
    for (int i = 0; i < 200; ++i) red[i * 33] = kDark;
    p->_mlist_water = PixelList{0};
    p->_np_water = 5000;
    p->_visib = 23.0;
    run(3);
    EXPECT_EQ(p->atmCalls.size(), 6u);
}

TEST_F(NegativeCheck, AdjacencyTermUsesTheSmoothedBackground) {
    // Isolated pixels of reflectance 0.02 among 0.35: above the cut-off on their own, but with
    // q = 1 the contrast to the 49 x 49 box mean takes them below it. With _nadj <= 1 the box is
    // one pixel and only reflectances above 0.4 change.
    for (int64_t nadj : {33, 1}) {
        for (float q : {0.0f, 1.0f}) {
            p = testing::makeChecksProcessor(kRows, kCols);
            red.fill(kBright);
            for (int i = 0; i < 200; ++i) red[i * 49] = 113;  // 0.0625 * 113 * pi / 1108 = 0.02
            p->q = q;
            p->_nadj = nadj;
            p->_visib = 23.0;
            run(3);
            const size_t want = (q > 0.0f && nadj > 1) ? 6u : 1u;
            EXPECT_EQ(p->atmCalls.size(), want) << nadj << " " << q;
        }
    }
    // nf = 1 with q < 0: reflectances above 0.4 fall by |q| (rho - 0.4).
    p = testing::makeChecksProcessor(kRows, kCols);
    red.fill(kBright);
    for (int i = 0; i < 200; ++i) red[i * 49] = 3000;  // about 0.53
    p->q = -5.0f;
    p->_nadj = 1;
    p->_visib = 23.0;
    run(3);
    EXPECT_EQ(p->atmCalls.size(), 6u);
}

TEST_F(NegativeCheck, NarrowStripOnlyCounts) {
    // View zenith 0 to 40 degrees across 20 columns: the strip is columns 0 to 5. Dark pixels
    // outside it do not count; the geometry is the strip's.
    p = testing::makeChecksProcessor(10, 20);
    red = NdArray<uint16_t>(Shape{10, 20}, kBright);
    green = red;
    nir = red;
    for (int64_t r = 0; r < 10; ++r)
        for (int64_t c : {6, 7, 19}) red(r, c) = kDark;
    p->_itilt = 1;
    p->cfg->set("vza_arr", Value(std::vector<Value>{Value(std::vector<double>{0.0, 40.0}), Value(std::vector<double>{0.0, 40.0})}));
    p->_visib = 23.0;
    run(3);
    EXPECT_EQ(p->atmCalls, std::vector<double>{23});
    EXPECT_EQ(p->_n_cols_rd, 6);
    EXPECT_EQ(p->_n_rows_rd, 10);
    EXPECT_EQ(p->_eclass_rd.shape(), (Shape{10, 6}));
    EXPECT_FLOAT_EQ(*p->_thv, 10.0f);
    // A dark column inside the strip fails.
    p = testing::makeChecksProcessor(10, 20);
    for (int64_t r = 0; r < 10; ++r) red(r, 3) = kDark;
    p->_itilt = 1;
    p->cfg->set("vza_arr", Value(std::vector<Value>{Value(std::vector<double>{0.0, 40.0}), Value(std::vector<double>{0.0, 40.0})}));
    p->_visib = 23.0;
    run(3);
    EXPECT_EQ(p->atmCalls.size(), 6u);
}

TEST_F(NegativeCheck, NirUsesPositionSevenAndTheWaterCutOff) {
    // Only band position 7 has no path radiance; the NIR raster is band 8.
    p->lp = [](int64_t pos, double) { return pos == 7 ? 0.0f : 1e6f; };
    p->cfg->setReal("AC_Cut_Off_Aot_Iter_Water", 0.01);
    p->_visib = 23.0;
    run(8);
    EXPECT_EQ(p->atmCalls, std::vector<double>{23});
    // The water cut-off applies to NIR: above every reflectance, every pass fails.
    p = testing::makeChecksProcessor(kRows, kCols);
    p->cfg->setReal("AC_Cut_Off_Aot_Iter_Water", 0.9);
    p->_visib = 23.0;
    run(8);
    EXPECT_EQ(p->atmCalls.size(), 6u);
    // Red takes the vegetation cut-off.
    p = testing::makeChecksProcessor(kRows, kCols);
    p->cfg->setReal("AC_Cut_Off_Aot_Iter_Water", 0.9);
    p->_visib = 23.0;
    run(3);
    EXPECT_EQ(p->atmCalls.size(), 1u);
}

TEST_F(NegativeCheck, CirrusTermRemovedOnceBeforeThePasses) {
    // Cirrus reflectance that takes 2 % of the pixels below the cut-off.
    p->_icirrus = 1;
    p->_arr_gamma = NdArray<double>{0.5, 0.5, 0.5, 0.5, 0.5};
    p->_wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
    p->_rho_cir_app = NdArray<int16_t>(Shape{kRows, kCols}, 0);
    for (int i = 0; i < 200; ++i) p->_rho_cir_app[i * 49] = 20000;  // 2.0 / 0.5 = 4 above the DN's 3.2
    p->_visib = 23.0;
    run(3);
    EXPECT_EQ(p->atmCalls.size(), 6u);
}

// ---- Green-red test

struct GreenRed : NegativeCheck {
    // Reference pixels along the first row; red reflectance about 0.35 everywhere.
    void refs(int n) {
        PixelList l;
        for (int i = 0; i < n; ++i) l.push_back(i * 3);
        p->_mlistref = l;
    }
    // Green equal to red (too low) below `until`, twice as bright from there on.
    void greenMeetsAt(double until) {
        p->lp = [until](int64_t pos, double v) { return pos == 2 && v >= until ? -125.0f : 0.0f; };
    }
};

TEST_F(GreenRed, RaisingSequences) {
    struct Case {
        double start, until;
        std::vector<double> passes;  // altit3_atm calls, the check's first pass included
        double end;
    };
    const Case cases[] = {
        {62.0, 1e9, {62, 79}, 80.0},
        {55.0, 1e9, {55, 65, 79}, 80.0},
        {55.0, 65.0, {55, 65}, 65.0},
        {5.0, 1e9, {5, 8, 11, 14, 17, 21, 26}, 26.0},
        {6.0, 9.0, {6, 9}, 10.0},
    };
    for (const Case& c : cases) {
        p = testing::makeChecksProcessor(kRows, kCols);
        refs(4);
        greenMeetsAt(c.until);
        p->_visib = c.start;
        run(3);
        EXPECT_EQ(p->atmCalls, c.passes) << c.start;
        EXPECT_DOUBLE_EQ(p->_visib, c.end) << c.start;
        EXPECT_EQ(p->_visib_check_neg, c.end);
        EXPECT_EQ(p->_meanvi, indexOf(c.end));
        EXPECT_EQ(p->_meanvi_check_neg, p->_meanvi);
        EXPECT_EQ(p->_dn_gre, NdArray<float>(Shape{4}, kBright));
    }
}

TEST_F(GreenRed, EntryConditions) {
    struct Case {
        int refs;
        int64_t band;
        int64_t green_band;
        size_t passes;
    };
    const Case cases[] = {
        {4, 3, 2, 7},  // the test runs from 5 km
        {3, 3, 2, 1},  // three strip references: no test
        {1, 3, 2, 1},  // the placeholder
        {4, 8, 2, 1},  // NIR call
        {4, 3, 0, 1},  // no green band
    };
    for (const Case& c : cases) {
        p = testing::makeChecksProcessor(kRows, kCols);
        refs(c.refs);
        greenMeetsAt(1e9);
        p->_green_band = c.green_band;
        p->_visib = 5.0;
        run(c.band);
        EXPECT_EQ(p->atmCalls.size(), c.passes) << c.refs << " " << c.band << " " << c.green_band;
    }
}

TEST_F(GreenRed, GreenAtExactlyOnePointFifteenTimesRedIsAccepted) {
    // Path radiance equal to the reference pixels' radiance: both sums are exactly 0, and
    // 0 >= 1.15 * 0. A green DN one lower makes green negative and raises the visibility.
    for (uint16_t greenDn : {1000, 999}) {
        p = testing::makeChecksProcessor(kRows, kCols);
        refs(4);
        p->lp = [](int64_t pos, double) { return pos == 2 || pos == 3 ? 62.5f : 0.0f; };
        red.fill(kBright);
        green.fill(kBright);
        for (int i = 0; i < 4; ++i) {
            red[i * 3] = 1000;
            green[i * 3] = greenDn;
        }
        p->_visib = 23.0;
        run(3);
        EXPECT_EQ(p->atmCalls.size(), greenDn == 1000 ? 1u : 7u) << greenDn;
    }
}

TEST_F(GreenRed, GreenTakesTheCirrusFactorOfRed) {
    // A cirrus factor that rises with wavelength: green's own would be 0.48, red's is 0.5325.
    refs(4);
    greenMeetsAt(0.0);
    p->_icirrus = 1;
    p->_arr_gamma = NdArray<double>{0.4, 0.9, 0.9, 0.9, 0.9};
    p->_wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
    p->_rho_cir_app = NdArray<int16_t>(Shape{kRows, kCols}, 100);
    p->_visib = 23.0;
    run(3);
    const double gammaRed = 0.4 + 0.5 * (p->_wvlsen->at(3) - 0.4);
    const double mus = static_cast<double>(cosSolarZenith(*p->_solze));
    const double dn = kBright - 100 * 0.0001 / gammaRed * p->_es->at(2) * mus / (M_PI * 0.0625);
    ASSERT_EQ(p->_dn_gre.size(), 4);
    EXPECT_NEAR(p->_dn_gre[0], dn, 1e-3);
    EXPECT_GT(std::fabs(dn - (kBright - 100 * 0.0001 / 0.48 * p->_es->at(2) * mus / (M_PI * 0.0625))), 0.1);
}

TEST_F(GreenRed, WithoutACheckPassTheSceneVisibilityIsEvaluatedFirst) {
    // Every strip pixel is water: the check runs no pass; the test needs the arrays at 23 km.
    PixelList water;
    for (int64_t i = 0; i < kRows * kCols; ++i) water.push_back(i);
    p->_mlist_water = water;
    p->_np_water = kRows * kCols;
    p->_lph = NdArray<float>(Shape{12, 183, 126}, 0.0f);  // the all-visibility layout
    refs(4);
    greenMeetsAt(0.0);
    p->_visib = 23.0;
    run(3);
    EXPECT_EQ(p->atmCalls, std::vector<double>{23});
    EXPECT_EQ(p->_visib, 23.0);
}

}  // namespace
}  // namespace vqr
