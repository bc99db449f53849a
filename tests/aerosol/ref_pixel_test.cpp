// Per-cell visibility inversion: known visibilities recovered, cell loop and geometry,
// clear-pixel mean, reference elevation, mean index and its visibility.
#include <gtest/gtest.h>

#include <cmath>

#include "aerosol/aerosol_fixture.h"
#include "aerosol/aerosol_support.h"
#include "interfaces/errors.h"
#include "numerics/corner_grid.h"
#include "numerics/visibility_index.h"

namespace vqr {
namespace {

using testing::AerosolProcessor;
using testing::makeProcessor;
using testing::SimpleAtm;

// A 6 x 8 tile of 48 pixels. By default it forms one cell, so cell-local indices equal tile
// indices.
constexpr int64_t kRows = 6, kCols = 8;

// The processor sits at elevation level 3, and red DN is 500 everywhere except where refs writes
// reference DNs.
struct RefPixelWfov : ::testing::Test {
    std::unique_ptr<AerosolProcessor> p = makeProcessor(kRows, kCols, 3);
    SimpleAtm atm;
    NdArray<double> red{Shape{kRows, kCols}, 500.0};

    void SetUp() override {
        testing::setScl(*p, 4);
        p->atm = [this](AerosolProcessor& q) { atm.fill(q); };
    }
    double c1() const { return p->_c1->at(3); }
    // Reference pixels at `pixels` whose DN makes `rho` the reflectance at table visibility j.
    void refs(const std::vector<int64_t>& pixels, const std::vector<int64_t>& js, float rho = 4.0f) {
        // The list, count and reflectances are set together, and every pixel shares rho. Each red
        // DN is written so that an exact inversion returns the table row given in js.
        p->_mlistref = pixels;
        p->_npref = static_cast<int64_t>(pixels.size());
        p->_reflref_vect = NdArray<float>(Shape{p->_npref}, rho);
        for (size_t i = 0; i < pixels.size(); ++i) red[pixels[i]] = atm.dn(rho, js[i], p->_iav_ele, c1());
    }
    // The red band is installed on each run, so edits to red after refs reach the processor; the
    // return value must match expect.
    void run(bool expect = true) {
        p->tab->setBand(BandId(3), Raster(red));
        EXPECT_EQ(p->ref_pixel_wfov(0), expect);
    }
    NdArray<uint8_t> vis() { return p->tab->getBand(BandId::VIS).as<uint8_t>(); }
};

TEST_F(RefPixelWfov, RecoversKnownVisibilitiesOnOneCell) {
    // 23 km (index 45) at two pixels, 40 km (index 25) at one; cell-local = tile indices.
    refs({0, 9, 47}, {4, 4, 5});
    run();
    EXPECT_EQ(p->_ivisrpix.vec(), (std::vector<uint8_t>{45, 45, 25}));
    NdArray<uint8_t> want(Shape{kRows, kCols}, 0);
    want[0] = 45;
    want[9] = 45;
    want[47] = 25;
    EXPECT_EQ(vis(), want);
    // The mean index (45 + 45 + 25) / 3 = 38.33 rounds to 38. The visibility is then looked up at
    // that index rather than averaged in km.
    EXPECT_FLOAT_EQ(p->_meanvis, 115.0f / 3.0f);
    EXPECT_EQ(p->_meanvi, 38);
    EXPECT_EQ(p->_visib, p->_visext[38]);
    EXPECT_EQ(p->_visib_ddv, p->_visib);
    EXPECT_EQ(p->_meanvi_ddv, 38);
    // Restored full-tile state and the last cell's per-cell fields.
    EXPECT_EQ(p->_mlistref, (PixelList{0, 9, 47}));
    EXPECT_EQ(p->_npref, 3);
    EXPECT_EQ(p->_mlistref_save, p->_mlistref);
    // Eight table visibilities by three reference pixels.
    EXPECT_EQ(p->_reflvis.shape(), (Shape{8, 3}));
    EXPECT_EQ(p->_mlist_shadow_all, kZeroList);
    EXPECT_EQ(p->_iav_ele_ref, 3);
    // One refresh, at the tile's mean angles from the corner grids.
    ASSERT_EQ(p->atmCalls.size(), 1u);
    // The first entry is the solar zenith and the third the view zenith, as the next test compares
    // them with those grids.
    const float want_angles[4] = {35.3f, 150.75f, 4.75f, 103.0f};
    for (int a = 0; a < 4; ++a) EXPECT_NEAR(p->atmCalls[0][static_cast<size_t>(a)], want_angles[a], 1e-4) << a;
    EXPECT_EQ(*p->_solze, p->atmCalls[0][0]);
}

TEST_F(RefPixelWfov, CellsInLoopOrderEachWithItsOwnGeometryAndLocalIndices) {
    // Four cells of 3 rows x 4 columns; a reference pixel in each but the upper right one.
    p->_nx_cell = 2;
    p->_ny_cell = 2;
    p->_xcell = NdArray<int64_t>(Shape{2, 2}, {0, 3, 4, 7});
    p->_ycell = NdArray<int64_t>(Shape{2, 2}, {0, 2, 3, 5});
    // Local indices in a cell 4 columns wide: pixel 1 gives 0 x 4 + 1 = 1, pixel 24 (row 3, column
    // 0) gives 0, and pixel 45 (row 5, column 5) gives 2 x 4 + 1 = 9.
    refs({1, 24, 45}, {4, 4, 4});  // (0,1) upper left, (3,0) lower left, (5,5) lower right
    p->_reflref_vect = NdArray<float>{1.0f, 2.0f, 3.0f};
    std::vector<PixelList> lists;
    std::vector<std::vector<float>> targets;
    // The stub records each cell's list and targets and answers 10 times the call number, so the
    // returned indices show which cell handled each pixel.
    p->interp = [&](AerosolProcessor& q, const NdArray<float>& refl0, int64_t n) {
        lists.push_back(q._mlistref);
        targets.push_back(refl0.toVector());
        EXPECT_EQ(n, q._npref);
        EXPECT_EQ(q._reflvis.shape(), (Shape{8, n}));
        return NdArray<uint8_t>(Shape{n}, static_cast<uint8_t>(10 * lists.size()));
    };
    run();
    // jx outer, jy inner: upper left, lower left, lower right.
    EXPECT_EQ(lists, (std::vector<PixelList>{{1}, {0}, {9}}));
    EXPECT_EQ(targets, (std::vector<std::vector<float>>{{1.0f}, {2.0f}, {3.0f}}));
    EXPECT_EQ(p->_reflref_vect, (NdArray<float>{1.0f, 2.0f, 3.0f}));  // restored
    // Three refreshes: the upper right cell, which has no reference pixel, is skipped.
    ASSERT_EQ(p->atmCalls.size(), 3u);
    const CornerGrid sz(p->cfg->getGrid("solze_arr"), kRows, kCols), vz(p->cfg->getGrid("vza_arr"), kRows, kCols);
    // Row and column ranges of the three visited cells, in loop order.
    const int64_t win[3][4] = {{0, 2, 0, 3}, {3, 5, 0, 3}, {3, 5, 4, 7}};
    for (int c = 0; c < 3; ++c) {
        const auto mean = [&](const CornerGrid& g) {
            const NdArray<float> w = g.window(win[c][0], win[c][1], win[c][2], win[c][3]);
            double s = 0.0;
            for (float v : w) s += v;
            return static_cast<float>(s / static_cast<double>(w.size()));
        };
        EXPECT_EQ(p->atmCalls[static_cast<size_t>(c)][0], mean(sz)) << c;
        EXPECT_EQ(p->atmCalls[static_cast<size_t>(c)][2], mean(vz)) << c;
    }
    EXPECT_EQ(*p->_thv, p->atmCalls[2][2]);  // the last cell's angles remain
    // Indices are put back in the tile's reference order; their mean (10 + 20 + 30) / 3 = 20.
    EXPECT_EQ(p->_ivisrpix.vec(), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(p->_meanvi, 20);
}

TEST_F(RefPixelWfov, SameDnDifferentGeometryGivesDifferentIndices) {
    p->_nx_cell = 2;
    p->_xcell = NdArray<int64_t>(Shape{2, 2}, {0, 3, 4, 7});
    p->cfg->set("solze_arr", p->cfg->get("solze_arr"));
    // Pixels 8 (row 1, column 0) and 12 (row 1, column 4) fall in the left and right cells and get
    // the same DN from table row 4.
    refs({8, 12}, {4, 4});
    // The direct term follows the cell's view zenith, so the right cell sees a brighter sun.
    p->atm = [this](AerosolProcessor& q) {
        SimpleAtm a = atm;
        a.eScale = 1.0f + 0.02f * (*q._thv - 2.0f);
        a.fill(q);
    };
    run();
    EXPECT_NE(p->_ivisrpix[0], p->_ivisrpix[1]);
}

TEST_F(RefPixelWfov, ClearMeanOfTheCell) {
    // With q > 0 the adjacency term shows the cell mean DN through the reflectance.
    atm.q = 0.4f;
    struct Case {
        const char* what;
        std::function<void(AerosolProcessor&, NdArray<double>&)> setup;
        double dn_av;
    };
    // Pixel 20 carries the only reference DN, 700, and every expected mean counts it along with
    // the 500-DN pixels.
    const double dnRef = 700.0;
    // The cases set these rules: a single cloud or shadow pixel stays in the clear set and two or
    // more are dropped. A missing shadow classification drops none, and DN 0 is dropped.
    const Case cases[] = {
        {"all clear", [](AerosolProcessor&, NdArray<double>&) {}, (47 * 500.0 + dnRef) / 48},
        {"one cloud pixel stays clear",
         [](AerosolProcessor& q, NdArray<double>& b) { b[1] = 3000; q._mlist_cloud = {1}; q._np_cloud = 1; },
         (46 * 500.0 + 3000 + dnRef) / 48},
        {"two cloud pixels excluded",
         [](AerosolProcessor& q, NdArray<double>& b) { b[1] = b[2] = 3000; q._mlist_cloud = {1, 2}; q._np_cloud = 2; },
         (45 * 500.0 + dnRef) / 46},
        {"a single shadow pixel stays clear",
         [](AerosolProcessor& q, NdArray<double>& b) { b[3] = 100; q.shadow = PixelList{3}; },
         (46 * 500.0 + 100 + dnRef) / 48},
        {"two shadow pixels excluded",
         [](AerosolProcessor& q, NdArray<double>& b) { b[3] = b[4] = 100; q.shadow = PixelList{3, 4}; },
         (45 * 500.0 + dnRef) / 46},
        {"no classification: no shadow exclusion",
         [](AerosolProcessor& q, NdArray<double>& b) { b[3] = b[4] = 100; q.shadow = std::nullopt; },
         (45 * 500.0 + 200 + dnRef) / 48},
        {"a DN of 0 is excluded", [](AerosolProcessor&, NdArray<double>& b) { b[6] = 0; }, (46 * 500.0 + dnRef) / 47},
        {"one clear pixel: mean over the pixels with data",
         [](AerosolProcessor& q, NdArray<double>& b) {
             PixelList all;
             for (int64_t i = 1; i < 48; ++i) all.push_back(i);
             q.shadow = all;
             b[0] = 0;  // not clear, and no data either
             // SCL 0 at pixel 0 marks it as no data. The expected mean then covers the 47 pixels
             // with a nonzero DN.
             NdArray<uint8_t> scl(Shape{kRows, kCols}, 4);
             scl[0] = 0;
             q.tab->setBand(BandId::SCL, Raster(scl));
         },
         (46 * 500.0 + dnRef) / 47},
    };
    for (const Case& c : cases) {
        // Each case rebuilds the processor and the band because the setups change the cloud,
        // shadow and SCL inputs.
        p = makeProcessor(kRows, kCols, 3);
        testing::setScl(*p, 4);
        p->atm = [this](AerosolProcessor& q) { atm.fill(q); };
        red = NdArray<double>(Shape{kRows, kCols}, 500.0);
        p->_mlistref = {20};
        p->_npref = 1;
        p->_reflref_vect = NdArray<float>(Shape{1}, 4.0f);
        red[20] = dnRef;
        c.setup(*p, red);
        run();
        // The illumination cosine of a stored 255, which is 1.
        const double cb = 255 * (1.0 / 255.0);
        for (int64_t j = 0; j < 8; ++j) {
            const aerosol::TableAtm a{atm.lp(j, 3), atm.e(j), atm.ed(), atm.q, 0.0};
            // The reflectance at each table visibility is recomputed from the expected clear mean,
            // so a wrong mean changes every row.
            const float want = aerosol::tableReflectance(a, dnRef, c.dn_av, cb, 1.0, 1.0, 0.0, c1(),
                                                         cosSolarZenith(*p->_solze), p->_reflter[3]);
            EXPECT_FLOAT_EQ(p->_reflvis(j, 0), want) << c.what << " j " << j;
        }
    }
}

TEST_F(RefPixelWfov, MeanIndexRoundingAndVisibilityCap) {
    struct Case {
        std::vector<uint8_t> indices;
        uint8_t meanvi;
        double visib;
        int64_t meanvi_ddv;
    };
    const Case cases[] = {
        {{17, 18}, 18, -1, 18},        // 17.5 -> 18
        {{17, 17, 18}, 17, -1, 17},    // 17.33 -> 17
        {{0, 4}, 2, 120.0, 4},         // above 120 km: capped, index of 120 km
        {{5, 5}, 5, -1, 5},            // 111.67 km
    };
    for (const Case& c : cases) {
        PixelList px;
        // Pixels 0, 5, 10 and so on, one per index. The stub replaces the inversion so only the
        // averaging is tested.
        for (size_t i = 0; i < c.indices.size(); ++i) px.push_back(static_cast<int64_t>(i) * 5);
        refs(px, std::vector<int64_t>(px.size(), 4));
        p->interp = [&](AerosolProcessor&, const NdArray<float>&, int64_t n) {
            return NdArray<uint8_t>(Shape{n}, std::vector<uint8_t>(c.indices));
        };
        run();
        EXPECT_EQ(p->_meanvi, c.meanvi);
        // When the visibility is capped, _meanvi keeps the rounded mean 2 while _meanvi_ddv takes
        // 4, the index of 120 km.
        EXPECT_EQ(p->_visib, c.visib > 0 ? c.visib : p->_visext[c.meanvi]);
        EXPECT_EQ(p->_meanvi_ddv, c.meanvi_ddv);
    }
}

TEST_F(RefPixelWfov, ReferenceElevationFromTheDem) {
    struct Case {
        const char* what;
        std::vector<double> heights;  // cycled over the tile
        int64_t unit;
        int64_t level;
    };
    // Traced at 20 m per level: 100 m gives 5, 3500 m gives 175, 1000 dm = 100 m gives 5 and 20000
    // cm = 200 m gives 10. The zeros in the first case do not lower its level.
    const Case cases[] = {
        {"100 m on some pixels, 0 elsewhere", {100, 0, 0}, 0, 5},
        {"heights above 3500 m count as 3500 m", {5000, 3500}, 0, 175},
        {"decimetres", {1000, 0}, 1, 5},
        {"centimetres", {20000}, 2, 10},
        {"no height above 0: level 0", {0, -5}, 0, 0},
    };
    for (const Case& c : cases) {
        p = makeProcessor(kRows, kCols, 3);
        testing::setScl(*p, 4);
        SimpleAtm a;
        p->atm = [a](AerosolProcessor& q) { a.fill(q); };
        // The DEM sets only the reference elevation here. Index 45 is checked to show that the
        // inversion itself is unaffected.
        p->_iter_terrain = 2;
        p->_eclass = NdArray<uint8_t>(Shape{kRows, kCols}, 3);
        p->cfg->setInt("dem_unit", c.unit);
        NdArray<float> dem(Shape{kRows, kCols});
        for (int64_t i = 0; i < dem.size(); ++i) dem[i] = static_cast<float>(c.heights[static_cast<size_t>(i) % c.heights.size()]);
        p->tab->setBand(BandId::DEM, Raster(dem));
        refs({10}, {4});
        run();
        EXPECT_EQ(p->_iav_ele_ref, c.level) << c.what;
        EXPECT_EQ(p->_ivisrpix[0], 45) << c.what;  // levels from _eclass on the terrain path
    }
}

TEST_F(RefPixelWfov, MissingDemLogsGoesOnAndReturnsFalse) {
    // Terrain mode 1 with no DEM band still inverts. The reference level falls back to _iav_ele 3
    // instead of the preset 9.
    p->_iter_terrain = 1;
    p->_iav_ele = 3;
    p->_iav_ele_ref = 9;
    p->_eclass = NdArray<uint8_t>(Shape{kRows, kCols}, 3);
    refs({10}, {4});
    run(false);
    EXPECT_EQ(p->logs().texts(LogLevel::Fatal), std::vector<std::string>{"no DEM found"});
    EXPECT_EQ(p->_iav_ele_ref, 3);
    EXPECT_EQ(vis()[10], 45);
}

TEST_F(RefPixelWfov, NoReferencePixelChangesNothing) {
    // With no reference pixel the call returns true before any refresh, VIS band or mean update.
    p->_npref = 0;
    p->_meanvi = 77;
    EXPECT_TRUE(p->ref_pixel_wfov(0));
    EXPECT_FALSE(p->tab->hasBand(BandId::VIS));
    EXPECT_TRUE(p->atmCalls.empty());
    EXPECT_EQ(p->_meanvi, 77);

    // The placeholder of a search that never predicted anything: nothing to invert either.
    p->_npref = 1;
    p->_mlistref = kZeroList;
    p->_reflref_vect = zeroArray<float>();
    EXPECT_TRUE(p->ref_pixel_wfov(0));
    EXPECT_FALSE(p->tab->hasBand(BandId::VIS));
}

TEST_F(RefPixelWfov, CirrusRemovedAtTheEntryGeometry) {
    refs({10, 30}, {4, 5});
    p->_icirrus = 1;
    p->_solze = 20.0f;  // representative geometry on entry; the cell's mean is 35.3
    p->_wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
    p->_arr_gamma = NdArray<double>(Shape{5}, 0.5);
    p->_rho_cir_app = NdArray<int16_t>(Shape{kRows, kCols}, 0);
    p->_rho_cir_app[10] = 150;
    p->_rho_cir_app[30] = 40;
    p->cirrusList = {30};  // a single thin-cirrus pixel is not excluded from the clear mean
    const double es = p->_es->at(3);
    // Worked: pixel 10 gains 150 x 0.0001 / 0.5 = 0.03 reflectance and pixel 30 gains 0.008, both
    // converted with the 20-degree cosine. Recovering indices 45 and 25 shows the removal uses
    // that same entry geometry.
    for (int64_t i : {10, 30})
        red[i] += p->_rho_cir_app[i] * 0.0001 / 0.5 * es * cosSolarZenith(20.0f) / (M_PI * c1());
    run();
    EXPECT_EQ(p->_ivisrpix.vec(), (std::vector<uint8_t>{45, 25}));
    EXPECT_NEAR(p->_dn[0], atm.dn(4.0, 4, 3, c1()), 1e-3);  // the corrected DNs, stored as float32
    EXPECT_NEAR(p->_dn[1], atm.dn(4.0, 5, 3, c1()), 1e-3);
}

TEST_F(RefPixelWfov, HazeFlagReadsTheBandBelowAndUndefinedSwitchesFail) {
    refs({10}, {4});
    // Band 2 holds the reference DNs and band 3 a flat 1.0, so index 45 appears only if the
    // haze-flag call reads band 2.
    p->tab->setBand(BandId(2), Raster(red));
    p->tab->setBand(BandId(3), Raster(NdArray<double>(Shape{kRows, kCols}, 1.0)));
    EXPECT_TRUE(p->ref_pixel_wfov(1));
    EXPECT_EQ(p->_ivisrpix[0], 45);

    // An unknown _itarget or _iter_terrain raises ConfigError instead of returning.
    p->_itarget = 3;
    EXPECT_THROW(p->ref_pixel_wfov(0), ConfigError);
    p->_itarget = 1;
    p->_iter_terrain = -1;
    EXPECT_THROW(p->ref_pixel_wfov(0), ConfigError);
}

}  // namespace
}  // namespace vqr

namespace vqr {
namespace {

// The three stages in a row on a tile of known visibility: vegetation whose SWIR reflectance
// predicts a red reflectance of 1.5 %, and a red band that shows 1.5 % at 23 km on every
// pixel (so the adjacency term vanishes). Index 45 (22.91 km) everywhere it is asked for.
TEST(AerosolChain, KnownVisibilityFromSearchToAotRaster) {
    // Level 5 is the processor's elevation and also the level used for the red DN and the AOT
    // coefficients.
    const int64_t rows = 30, cols = 40, level = 5;
    auto p = testing::makeProcessor(rows, cols, level);
    testing::setScl(*p, 4);
    SimpleAtm atm;
    atm.lpScale = 0.1f;
    atm.q = 0.3f;
    p->atm = [atm](AerosolProcessor& q) { atm.fill(q); };
    // The red-to-SWIR ratio 0.5 turns the 3 % SWIR of the reference vegetation into the 1.5 % red
    // prediction.
    p->_ratio_red_swir = 0.5;
    p->_solze = 0.0f;
    const double es12 = p->_es->at(11);
    // Tables of 12 bands x 183 x 126 with no path radiance, no diffuse term and a direct term
    // equal to band 12's Es. The SWIR DN below then match the stated reflectances at sun zenith 0.
    p->_lph = NdArray<float>(Shape{12, 183, 126}, 0.0f);
    p->_e0th = NdArray<float>(Shape{12, 183, 126}, static_cast<float>(es12));
    p->_edifth = NdArray<float>(Shape{12, 183, 126}, 0.0f);
    // SWIR 3 % on the left half (references), 30 % on the right; 4 rows of water at the bottom.
    NdArray<double> swir(Shape{rows, cols}), red(Shape{rows, cols}), nir(Shape{rows, cols}, 3000.0);
    const double c1s = p->_c1->at(11), c1r = p->_c1->at(3);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) swir(r, c) = (c < 20 ? 0.03 : 0.30) * static_cast<float>(es12) / (M_PI * c1s);
    red.fill(atm.dn(1.5, 4, level, c1r));
    p->tab->setBand(BandId(12), Raster(swir));
    p->tab->setBand(BandId(3), Raster(red));
    p->_bandm3 = Raster(red);
    p->_bandm4 = Raster(nir);
    p->mask_veget_swir_hx(rows * cols);
    // The 20 left columns of 30 rows, 600 pixels, qualify: half the tile, each with the prediction
    // 0.5 x 3 = 1.5.
    ASSERT_EQ(p->_npref, rows * 20);
    EXPECT_DOUBLE_EQ(p->_npref_percent, 50.0);
    EXPECT_NEAR(p->_reflref_vect[0], 1.5f, 1e-5);

    // Every reference pixel inverts to index 45. The right half has no reference pixel and stays 0
    // in the VIS band.
    EXPECT_TRUE(p->ref_pixel_wfov(0));
    EXPECT_EQ(p->_meanvi, 45);
    EXPECT_EQ(p->_visib, p->_visext[45]);
    EXPECT_NEAR(p->_visib, 22.91, 1e-9);
    const NdArray<uint8_t> vis = p->tab->getBand(BandId::VIS).as<uint8_t>();
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) ASSERT_EQ(vis(r, c), c < 20 ? 45 : 0) << r << " " << c;

    p->write_visindex_file_hx(NdArray<uint8_t>(Shape{rows, cols}, 45));
    // The coefficients move linearly with level: at level 0, a = 1.54641 and b = -0.854022. At
    // level 5 each moves 5/36 of the way toward the second pair, and tau = exp(a + b ln 22.91).
    const double a = (5.0 - 0.0) * (1.40593 - 1.54641) / 36.0 + 1.54641, b = (5.0 - 0.0) * (-0.844382 + 0.854022) / 36.0 - 0.854022;
    const float tau = static_cast<float>(std::exp(a + b * std::log(22.91)));
    // The AOT band stores 1000 tau rounded half up at every pixel, since the written index raster
    // is 45 throughout.
    EXPECT_EQ(p->tab->getBand(BandId::AOT).as<uint16_t>(), NdArray<uint16_t>(Shape{rows, cols}, static_cast<uint16_t>(1000.0f * tau + 0.5f)));
}

}  // namespace
}  // namespace vqr
