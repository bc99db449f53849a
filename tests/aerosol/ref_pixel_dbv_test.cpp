// Bright-vegetation fallback: pixel count rules, the darkest ten, the estimate and its
// adoption, the strip, and the checks that always follow.
#include <gtest/gtest.h>

#include <cmath>

#include "aerosol/aerosol_fixture.h"
#include "aerosol/aerosol_support.h"

namespace vqr {
namespace {

using testing::AerosolProcessor;
using testing::SimpleAtm;

constexpr int64_t kRows = 8, kCols = 10;

// Vegetation of NIR 0.5 sunlit at the sun's angle; a few bright pixels qualify.
struct DbvFallback : ::testing::Test {
    std::unique_ptr<AerosolProcessor> p = testing::makeProcessor(kRows, kCols, 2);
    SimpleAtm atm;
    NdArray<double> red{Shape{kRows, kCols}, 0.0}, nir{Shape{kRows, kCols}, 0.0};

    void SetUp() override {
        testing::setScl(*p, 4);
        atm.lpScale = 0.1f;
        p->atm = [this](AerosolProcessor& q) { atm.fill(q); };
        p->_cbeta.fill(208);  // cos 35.3 degrees
        p->_visib = 10.0;
        p->_meanvi = 101;
        red.fill(100.0);      // 0.01: too dark to qualify
        nir.fill(1000.0);     // 0.1: not bright
    }
    // DN of a reflectance (fraction) at the scene sun; the test reflectances use no d2.
    double dnOf(double rho, int64_t pos) const {
        return rho * p->_es->at(pos) * static_cast<double>(cosSolarZenith(35.3f)) / (M_PI * p->_c1->at(pos));
    }
    void bright(int64_t i, double redDn) {
        red[i] = redDn;
        nir[i] = dnOf(0.5, 7);
    }
    void run() {
        p->tab->setBand(BandId(3), Raster(red));
        p->tab->setBand(BandId(8), Raster(nir));
        p->ref_pixel_dbv_wfov();
    }
};

TEST_F(DbvFallback, PixelCountRules) {
    struct Case {
        int pixels;
        int64_t npref_dbv;
        size_t refreshes;
    };
    const Case cases[] = {{4, -1, 0}, {5, 5, 1}, {11, 10, 1}};
    for (const Case& c : cases) {
        SetUp();
        p->atmCalls.clear();
        p->checks.clear();
        for (int i = 0; i < c.pixels; ++i) bright(3 * i + 1, dnOf(0.03 + 0.001 * (c.pixels - i), 3));
        run();
        EXPECT_EQ(p->_npref_dbv, c.npref_dbv) << c.pixels;
        EXPECT_EQ(p->atmCalls.size(), c.refreshes) << c.pixels;
        EXPECT_EQ(p->checks, (std::vector<int64_t>{3, 8})) << c.pixels;
        if (c.pixels == 4) {
            EXPECT_EQ(p->_visib, 10.0);
            EXPECT_EQ(p->_meanvi, 101);
        }
        if (c.pixels == 11) {
            // The ten lowest red reflectances, lowest first: the last pixel set is the darkest.
            std::vector<int64_t> want;
            for (int i = 10; i >= 1; --i) want.push_back(3 * i + 1);
            EXPECT_EQ(p->_mlistref_dbv.vec(), want);
        }
    }
}

TEST_F(DbvFallback, KnownVisibilityIsAdopted) {
    // Red surface reflectance 3 % at 15 km: the inversion gives index 69 (14.89 km) at every pixel.
    p->cfg->setReal("AC_Red_Ref_Refl_Th", 0.03);
    const double cb = static_cast<double>(208.0f * static_cast<float>(1.0 / 255.0));
    for (int i = 0; i < 6; ++i) bright(7 * i + 2, atm.dn(3.0, 3, 2, p->_c1->at(3), cb));
    run();
    EXPECT_EQ(p->_npref_dbv, 6);
    EXPECT_EQ(p->_meanvi_dbv, 69);
    EXPECT_EQ(p->_visib_dbv, p->_visext[69]);
    EXPECT_EQ(p->_visib, p->_visext[69]);  // 14.89 > 10 and <= 80
    EXPECT_EQ(p->_meanvi, 69);
    EXPECT_EQ(p->visibAtCheck, (std::vector<double>{p->_visext[69], p->_visext[69]}));
    EXPECT_EQ(p->_reflref_vect, NdArray<float>(Shape{6}, 3.0f));
    EXPECT_EQ(p->_reflvis.shape(), (Shape{8, 6}));
    // Nadir geometry of the whole width.
    EXPECT_EQ(*p->_thv, 0.0f);
    EXPECT_EQ(*p->_solaz, 0.0f);
    EXPECT_FLOAT_EQ(*p->_solze, 35.3f);
}

TEST_F(DbvFallback, TruncatedMeanAndAdoptionRule) {
    struct Case {
        std::vector<uint8_t> indices;
        double visib;
        uint8_t meanvi_dbv;
        bool adopted;
    };
    const Case cases[] = {
        {{44, 44, 45, 45, 45}, 23.0, 44, true},   // 44.6 -> 44: 23.42 km > 23
        {{45, 45, 45, 45, 45}, 23.0, 45, false},  // 22.91 km is not above 23
        {{45, 45, 45, 45, 45}, 22.91, 45, false}, // equal is not adopted
        {{10, 10, 10, 10, 10}, 23.0, 10, true},   // 78.01 km, at most 80
        {{9, 9, 9, 9, 9}, 23.0, 9, false},        // 83.12 km is above 80
        {{2, 2, 3, 4, 4}, 23.0, 4, false},        // mean 3: 120 km at most, index 4
    };
    for (const Case& c : cases) {
        SetUp();
        for (int i = 0; i < 5; ++i) bright(11 * i, dnOf(0.03, 3));
        p->_visib = c.visib;
        p->interp = [&](AerosolProcessor&, const NdArray<float>&, int64_t n) {
            EXPECT_EQ(n, 5);
            return NdArray<uint8_t>(Shape{5}, std::vector<uint8_t>(c.indices));
        };
        run();
        EXPECT_EQ(p->_meanvi_dbv, c.meanvi_dbv);
        EXPECT_EQ(p->_visib, c.adopted ? p->_visib_dbv : c.visib);
        EXPECT_EQ(p->_meanvi, c.adopted ? c.meanvi_dbv : 101);
    }
}

TEST_F(DbvFallback, ClearMeanOfTheStrip) {
    // q > 0 shows the strip's mean red DN in the reflectances.
    atm.q = 0.5f;
    struct Case {
        const char* what;
        int64_t np_clshad, np_shadow;
        PixelList shad;
        bool pixel0Clear;
    };
    const Case cases[] = {
        {"cloud shadows but no dark feature: the placeholder excludes nothing", 2, 0, kZeroList, true},
        {"one dark feature stays clear", 0, 1, {0}, true},
        {"two dark features are excluded", 0, 2, {0, 5}, false},
    };
    for (const Case& c : cases) {
        SetUp();
        for (int i = 0; i < 5; ++i) bright(11 * i + 1, dnOf(0.03, 3));
        red[0] = 5000.0;
        p->_np_clshad = c.np_clshad;
        p->_np_shadow = c.np_shadow;
        p->_mlist_shad = c.shad;
        run();
        double sum = 0.0;
        int64_t n = 0;
        for (int64_t i = 0; i < red.size(); ++i)
            if (c.pixel0Clear || (i != 0 && i != 5)) {
                sum += red[i];
                ++n;
            }
        const double cb = static_cast<double>(208.0f * static_cast<float>(1.0 / 255.0));
        for (int64_t j = 0; j < 8; ++j) {
            const aerosol::TableAtm a{atm.lp(j, 2), atm.e(j), atm.ed(), atm.q, 0.0};
            EXPECT_FLOAT_EQ(p->_reflvis(j, 0), aerosol::tableReflectance(a, red[1], sum / static_cast<double>(n), cb, 1.0, 1.0,
                                                                         0.0, p->_c1->at(3), cosSolarZenith(35.3f), p->_reflter[3]))
                << c.what << " j " << j;
        }
    }
}

TEST_F(DbvFallback, QualifyingTestsAreStrict) {
    // Five good pixels and one on each bound; only the good ones are taken.
    for (int i = 0; i < 5; ++i) bright(i, dnOf(0.03, 3));
    bright(20, dnOf(0.03, 3));
    p->_cbeta[20] = 255;  // illumination angle 0, 35.3 degrees off
    bright(21, dnOf(0.03, 3));
    nir[21] = 1000.0;     // NIR 0.1
    bright(22, dnOf(0.005, 3));  // red too dark
    run();
    EXPECT_EQ(p->_npref_dbv, 5);
    std::vector<int64_t> got = p->_mlistref_dbv.toVector();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

TEST_F(DbvFallback, NearNadirStripAndItsCirrusColumns) {
    p->_itilt = 1;
    p->cfg->set("vza_arr", Value(Value::List{Value(std::vector<double>{20.0, 0.0}), Value(std::vector<double>{20.0, 0.0})}));
    // delta 20: fact 0.5, strip = columns 5 .. 9.
    for (int r = 0; r < 5; ++r) {
        bright(r * kCols + 2, dnOf(0.03, 3));  // outside the strip
        bright(r * kCols + 7, dnOf(0.03, 3));
    }
    p->_icirrus = 1;
    p->_wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
    p->_arr_gamma = NdArray<double>(Shape{5}, 1.0);
    p->_rho_cir_app = NdArray<int16_t>(Shape{kRows, kCols}, 0);
    for (int r = 0; r < kRows; ++r) p->_rho_cir_app(r, 5) = 100;  // first strip column
    run();
    EXPECT_EQ(p->_npref_dbv, 5);
    for (int64_t s : p->_mlistref_dbv) EXPECT_EQ(s % 5, 2) << s;  // strip column 2 = tile column 7
    const NdArray<double> b3 = p->_bandm3->as<double>();
    ASSERT_EQ(b3.shape(), (Shape{kRows, 5}));
    EXPECT_EQ(b3(0, 2), red(0, 7));   // no cirrus in column 7
    EXPECT_LT(b3(0, 0), red(0, 5));   // cirrus removed in column 5
}

}  // namespace
}  // namespace vqr
