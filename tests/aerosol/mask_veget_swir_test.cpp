// Dark-vegetation reference pixels: the pass tests and their bounds, the pass control and its
// exits, the exclusions (kept apart from the reflectance) and the cloud buffer.
#include <gtest/gtest.h>

#include <cmath>

#include "aerosol/aerosol_fixture.h"
#include "aerosol/aerosol_support.h"
#include "numerics/filters.h"

namespace vqr {
namespace {

using testing::AerosolProcessor;

constexpr int64_t kSwir = 11, kRed = 3, kNir = 7;  // band positions

// A tile whose SWIR surface reflectance equals the apparent one: no path radiance, no
// diffuse light, the direct term the band's irradiance and the sun overhead.
struct MaskVeget : ::testing::Test {
    int64_t rows = 10, cols = 10;
    std::unique_ptr<AerosolProcessor> p;
    NdArray<double> swir, red, nir;

    void make(int64_t r, int64_t c) {
        rows = r;
        cols = c;
        p = testing::makeProcessor(rows, cols, 2);
        p->_solze = 0.0f;
        const double es = p->_es->at(kSwir);
        p->_lph = NdArray<float>(Shape{12, 183, 126}, 0.0f);
        p->_e0th = NdArray<float>(Shape{12, 183, 126}, static_cast<float>(es));
        p->_edifth = NdArray<float>(Shape{12, 183, 126}, 0.0f);
        p->_ratio_red_swir = 0.5;
        p->cfg->setReal("AC_Min_Ddv_Area", 0.0);
        swir = NdArray<double>(Shape{rows, cols}, dnSwir(0.5));  // bright: never selected
        red = NdArray<double>(Shape{rows, cols}, 300.0);
        nir = NdArray<double>(Shape{rows, cols}, 3000.0);
    }
    void SetUp() override { make(10, 10); }
    double dnSwir(double rho) const { return rho * static_cast<float>(p->_es->at(kSwir)) / (M_PI * p->_c1->at(kSwir)); }
    // The reflectances exactly as the stage forms them, to put a pixel on a bound.
    double rhoSwir(int64_t i) const { return M_PI * (1.0 * (0.0 + p->_c1->at(kSwir) * swir[i]) - 0.0) / static_cast<double>(static_cast<float>(p->_es->at(kSwir))); }
    double rhoRed(int64_t i) const { return M_PI * 1.0 * (0.0 + p->_c1->at(kRed) * red[i]) / (p->_es->at(kRed) * 1.0); }
    double ndvi(int64_t i) const {
        const double ln = p->_c1->at(kNir) * nir[i], lr = p->_c1->at(kRed) * red[i];
        return (ln - lr) / std::max(ln + lr, 0.01);
    }
    void run(int64_t cnt1 = -1) {
        p->tab->setBand(BandId(12), Raster(swir));
        p->_bandm3 = Raster(red);
        p->_bandm4 = Raster(nir);
        p->mask_veget_swir_hx(cnt1 < 0 ? rows * cols : cnt1);
    }
};

TEST_F(MaskVeget, PassOneTestsAndTheirBounds) {
    swir[0] = dnSwir(0.03);  // selected
    swir[1] = dnSwir(0.02);
    p->cfg->setReal("AC_Swir_Refl_Lower_Th", rhoSwir(1));  // at the lower bound: no
    swir[2] = dnSwir(0.04);
    p->cfg->setReal("AC_Ddv_Swir_Refl_Th1", rhoSwir(2));   // at the upper bound: no
    swir[3] = dnSwir(0.03);
    red[3] = 1000.0;
    p->cfg->setReal("AC_Ddv_16um_Refl_Th1", rhoRed(3));    // red at its bound: yes (inclusive)
    swir[4] = dnSwir(0.03);
    red[4] = 1001.0;                                        // red above it: no
    swir[5] = dnSwir(0.03);
    nir[5] = 350.0;
    p->cfg->setReal("AC_Swir_Refl_Ndvi_Th", ndvi(5));       // NDVI at the threshold: no
    swir[6] = dnSwir(0.03);
    p->_cbeta[6] = 26;                                      // illumination 26: no
    swir[7] = dnSwir(0.03);
    p->_cbeta[7] = 27;                                      // 27: yes
    swir[8] = dnSwir(0.03);
    p->_liback = {8};                                       // no data: no
    p->_cntback = 1;
    swir[9] = dnSwir(0.03);
    p->_mlist_clshad = PixelList{9};                        // cloud shadow: no
    p->_np_clshad = 1;
    run();
    EXPECT_EQ(p->_mlistref, (PixelList{0, 3, 7}));
    EXPECT_EQ(p->_npref, 3);
    EXPECT_DOUBLE_EQ(p->_npref_percent, 3.0);
    EXPECT_EQ(p->_thre_refl_swir, p->cfg->getReal("AC_Ddv_Swir_Refl_Th1"));
    ASSERT_EQ(p->_reflref_vect.size(), 3);
    EXPECT_EQ(p->_reflref_vect[0], static_cast<float>(0.5 * rhoSwir(0) * 100.0));
    EXPECT_EQ(p->_e0ty, NdArray<float>(Shape{rows, cols}, static_cast<float>(p->_es->at(kSwir))));
    EXPECT_EQ(p->_edifty, NdArray<float>(Shape{rows, cols}, 0.0f));
}

TEST_F(MaskVeget, PassControl) {
    // 100 pixels: 3 below the first bound (0.05), 4 more below the second (0.10), 5 more below the third (0.12).
    for (int64_t i = 0; i < 3; ++i) swir[i] = dnSwir(0.03);
    for (int64_t i = 3; i < 7; ++i) swir[i] = dnSwir(0.07);
    for (int64_t i = 7; i < 12; ++i) swir[i] = dnSwir(0.11);
    swir[12] = dnSwir(0.03);
    nir[12] = 530.0;  // NDVI about 0.05: pass 1 with a threshold of 0, never passes 2 and 3
    p->cfg->setReal("AC_Swir_Refl_Ndvi_Th", 0.0);
    struct Case {
        double minArea;
        size_t listSize;
        int64_t npref;
        double percent, bound;
        bool prediction;
    };
    const Case cases[] = {
        {3.5, 4, 4, 4.0, 0.05, true},     // pass 1: 4 % > 3.5 %
        {4.0, 7, 7, 7.0, 0.10, true},     // equal is not enough: pass 2
        {7.0, 12, 12, 12.0, 0.12, true},  // pass 3 accepted
        {12.0, 12, 0, 12.0, 0.12, false}, // pass 3 rejected: its list and percentage stay
    };
    for (const Case& c : cases) {
        const float before = 99.0f;
        p->_reflref_vect = NdArray<float>(Shape{1}, before);
        p->_npref = 1;
        p->cfg->setReal("AC_Min_Ddv_Area", c.minArea);
        run();
        EXPECT_EQ(p->_mlistref.size(), c.listSize) << c.minArea;
        EXPECT_EQ(p->_npref, c.npref) << c.minArea;
        EXPECT_DOUBLE_EQ(p->_npref_percent, c.percent) << c.minArea;
        EXPECT_EQ(p->_thre_refl_swir, c.bound) << c.minArea;
        if (c.prediction) {
            ASSERT_EQ(p->_reflref_vect.size(), static_cast<int64_t>(c.listSize));
            for (size_t j = 0; j < c.listSize; ++j)
                EXPECT_EQ(p->_reflref_vect[static_cast<int64_t>(j)], static_cast<float>(0.5 * rhoSwir(p->_mlistref[j]) * 100.0));
        } else {
            EXPECT_EQ(p->_reflref_vect, NdArray<float>(Shape{1}, before));
        }
    }
}

TEST_F(MaskVeget, SwitchAndWaterExits) {
    swir[0] = dnSwir(0.03);
    p->_npref = 0;
    run();
    EXPECT_EQ(p->_mlistref, PixelList{0});
    EXPECT_EQ(p->_npref, 0);
    EXPECT_EQ(p->logs().texts(LogLevel::Info).back(), "constant visibility was selected, no iteration performed");

    for (int64_t water : {991, 990}) {
        p->_npref = 1;
        p->_npref_percent = 55.0;
        p->_np_water = water;
        run(1000);
        if (water == 991) {
            EXPECT_EQ(p->_npref, 0);
            EXPECT_EQ(p->_npref_percent, 0.0);
            EXPECT_EQ(p->logs().texts(LogLevel::Info).back(),
                      "more than 99% of the scene is water, thus no DDV iteration will be performed");
        } else {
            EXPECT_EQ(p->_npref, 1);
            EXPECT_DOUBLE_EQ(p->_npref_percent, 10.0);  // of the 10 pixels that are not water
        }
    }
}

TEST_F(MaskVeget, ExcludedPixelsStayOutWhateverTheLowerBound) {
    p->cfg->setReal("AC_Swir_Refl_Lower_Th", -1.0);
    swir.fill(dnSwir(0.03));
    p->_liback = {0, 1};
    p->_cntback = 2;
    run();
    EXPECT_EQ(p->_mlistref.size(), 98u);
    EXPECT_EQ(p->_mlistref.front(), 2);
}

TEST_F(MaskVeget, CirrusRemovalAndThinCirrusExclusion) {
    swir.fill(dnSwir(0.06));  // above the first bound before the removal
    p->_icirrus = 1;
    p->_wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
    p->_arr_gamma = NdArray<double>(Shape{5}, 1.0);
    p->_rho_cir_app = NdArray<int16_t>(Shape{rows, cols}, 0);
    p->_rho_cir_app[5] = 200;  // 0.02 of cirrus reflectance: 0.04 remains
    p->_rho_cir_app[6] = 200;
    p->cirrusList = {6};  // thin cirrus
    run();
    EXPECT_EQ(p->_mlistref, PixelList{5});
    EXPECT_NEAR(p->_reflref_vect[0], 0.5 * 0.04 * 100.0, 1e-5);

    p->cirrusList = {};  // a classification without thin cirrus excludes nothing
    p->_npref = 1;
    run();
    EXPECT_EQ(p->_mlistref, (PixelList{5, 6}));
}

TEST_F(MaskVeget, CloudBufferIsTheBoxMeanOfTheCloudMask) {
    make(30, 40);
    p->cfg->setReal("pixelsize", 60.0);  // 16 -> capped at 15, odd
    swir.fill(dnSwir(0.03));
    NdArray<uint8_t> mask(Shape{rows, cols}, 0);
    for (int64_t r = 10; r < 14; ++r)
        for (int64_t c = 20; c < 25; ++c) {
            p->_mlist_cloud.push_back(r * cols + c);
            mask(r, c) = 255;
        }
    p->_np_cloud = static_cast<int64_t>(p->_mlist_cloud.size());
    run();
    const NdArray<float> sm = smooth(mask, 15.0, true);
    PixelList want;
    for (int64_t i = 0; i < sm.size(); ++i)
        if (!(sm[i] > 5.0f)) want.push_back(i);
    EXPECT_EQ(p->_mlistref, want);
    EXPECT_LT(want.size(), static_cast<size_t>(rows * cols - 20));  // a real buffer

    // One cloud pixel makes no buffer and is not excluded itself.
    make(30, 40);
    swir.fill(dnSwir(0.03));
    p->_mlist_cloud = {100};
    p->_np_cloud = 1;
    run();
    EXPECT_EQ(p->_mlistref.size(), static_cast<size_t>(rows * cols));
}

}  // namespace
}  // namespace vqr
