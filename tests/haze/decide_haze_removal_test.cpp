// Haze plausibility on a tile whose digital numbers are forward-modelled from known
// reflectances through a played atmosphere: vegetation inside the haze area with a green
// margin just below or above 0.005, clear vegetation with 0.03.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "core/nadir_geometry.h"
#include "memory/default_config.h"

namespace vqr {
namespace {

// The haze list set up below covers the first half of this tile, pixels 0 to 1199 of 2400.
constexpr int64_t kRows = 60, kCols = 40;
// The played atmosphere and the forward model below use the same constants. Changing one without
// the other breaks the round trip from reflectance to digital number and back.
constexpr float kE0 = 1000, kEd = 100, kT = 0.8f, kLp = 10;

// Replaces the atmosphere load and the reference-pixel search with fixed results, and counts the
// calls so tests can see whether each ran.
class PlayedHaze : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    int atmCalls = 0, refCalls = 0;
    void altit3_atm() override {
        ++atmCalls;
        const Shape s{12, 4};
        _e0th = NdArray<float>(s, kE0);
        _edifth = NdArray<float>(s, kEd);
        _tsunh = NdArray<float>(s, kT);
        _lph = NdArray<float>(s, kLp);
        _qh = NdArray<float>(s, 0.0f);
        _sphah = NdArray<float>(s, 0.0f);
    }
    bool ref_pixel_wfov(int64_t) override {
        ++refCalls;
        // With a ddv of 30, these indices merge to a mean of 41, shifted indices {24, 20, 30, 56}
        // and a new mean of 33, the values HazeVisibility checks and the withdrawal test expects.
        _ivisrpix = NdArray<uint8_t>{35, 31, 30, 67};
        _npref = 4;
        return true;
    }
};

// Builds the retrieval state the decision reads and three bands of digital numbers modelled from
// known reflectances. Red and green are passed as arguments; near infrared is read from the table.
struct Scene {
    std::shared_ptr<host::MemoryConfig> cfg = host::makeDefaultConfig(20);
    std::shared_ptr<host::MemoryRasterTable> tab = host::makeDefaultTables(kRows, kCols);
    std::unique_ptr<PlayedHaze> p;
    Raster red, green;

    explicit Scene(double hazeMargin) {
        // Configured magnitude 3; after a withdrawal the test expects _ihaze 2.
        cfg->set("ihaze", Value(int64_t{3}));
        p = std::make_unique<PlayedHaze>(cfg, tab);
        p->open_input3();
        p->load_sensor_hx_hs();
        p->_cbeta = NdArray<uint8_t>(Shape{kRows, kCols}, uint8_t{200});
        p->_vsky = NdArray<uint8_t>(Shape{kRows, kCols}, uint8_t{100});
        p->_eclass = NdArray<uint8_t>(Shape{kRows, kCols}, uint8_t{1});
        p->_iav_ele = 1;
        p->_reflter = NdArray<float>(Shape{12}, 0.1f);
        p->_itilt = 0;
        p->_cntback = 0;
        PixelList haze;
        for (int64_t i = 0; i < kRows * kCols / 2; ++i) haze.push_back(i);
        p->_np_haze = static_cast<int64_t>(haze.size());
        p->_mlist_haze = haze;
        p->_ihaze = 3;
        // Every pixel is class 4 except two, which the withdrawal test expects to become 5.
        NdArray<uint8_t> cls(Shape{kRows, kCols}, uint8_t{4});
        cls[0] = 11;
        cls[5] = 12;
        tab->setBand(BandId::CLS, Raster(cls));
        // The sun of the run's geometry, as the stage sets it.
        const auto x = set_nadir_geometry(cfg->getGrid("solze_arr"), cfg->getGrid("solaz_arr"), cfg->getGrid("vza_arr"),
                                          cfg->getGrid("vaa_arr"), 0);
        const float mus = static_cast<float>(std::cos(static_cast<double>(x[2]) * (M_PI / 180.0)));
        const float cb = 200.0f * static_cast<float>(1.0 / 255.0);
        // Uses the same cbeta (200/255) and sky-view (100) values set on the retrieval above, so
        // those fields and this flux must change together.
        const double flux = static_cast<double>(kE0 * cb + kEd * (kT * cb / mus + (1.0f - kT) * 100.0f * 0.01f)) +
                            static_cast<double>(kE0 * mus * 0.01f);
        auto band = [&](int64_t number, auto rhoOf) {
            const int64_t pos = bandPosition(*p, number);
            const double c0 = (*p->_c0)[pos], c1 = (*p->_c1)[pos];
            NdArray<double> dn(Shape{kRows, kCols});
            // Inverts the calibration L = c0 + c1·DN for the radiance rho·flux/π + Lp, so the
            // retrieval recovers rho.
            for (int64_t i = 0; i < dn.size(); ++i) dn[i] = ((rhoOf(i) * flux / M_PI + kLp) / 1.0 - c0) / c1;
            return Raster(dn);
        };
        const int64_t half = kRows * kCols / 2;
        red = band(p->_red_band, [](int64_t) { return 0.05; });
        // Red is 0.05 everywhere, so the green-minus-red margin is hazeMargin inside the haze half
        // and 0.03 in the clear half.
        green = band(p->_green_band, [&](int64_t i) { return 0.05 + (i < half ? hazeMargin : 0.03); });
        // NIR 0.3 against red 0.05 gives an index of 0.25/0.35 ≈ 0.71, above 0.5, so every pixel
        // passes as vegetation.
        tab->setBand(p->_nir_band, band(p->_nir_band, [](int64_t) { return 0.3; }));
    }
};

TEST(DecideHaze, WithoutGreenBandNothingIsComputed) {
    // With no green band the decision returns before loading the atmosphere or copying the haze
    // list.
    Scene s(0.0049);
    s.p->_green_band = 0;
    s.p->decide_haze_removal_wfov(3, 30, s.red, s.green);
    EXPECT_EQ(s.p->atmCalls, 0);
    EXPECT_EQ(s.p->_n_cols_rd, 0);
}

TEST(DecideHaze, HazeWhoseVegetationIsNotHazyIsWithdrawn) {
    // Margin 0.0049 is below 0.005 in haze and 0.03 is clear, so haze removal is withdrawn. The
    // list is kept in _mlist_haze_rd and cleared, the reference pixels are searched once more, and
    // the visibility is merged.
    Scene s(0.0049);
    s.p->decide_haze_removal_wfov(3, 30, s.red, s.green);
    EXPECT_EQ(s.p->atmCalls, 1);
    EXPECT_EQ(s.p->_n_cols_rd, kCols);
    EXPECT_EQ(s.p->_mlist_haze_rd.size(), static_cast<size_t>(kRows * kCols / 2));
    EXPECT_EQ(s.p->_corrhaze, 7.0);
    EXPECT_EQ(s.p->_ihaze, 2);  // configured ihaze of magnitude 3
    EXPECT_EQ(s.p->_icatm, 2);
    EXPECT_EQ(s.p->_np_haze, 0);
    EXPECT_TRUE(s.p->_mlist_haze.empty());
    EXPECT_EQ(s.p->refCalls, 1);
    EXPECT_EQ(s.p->_meanvi_ddv, 41);
    EXPECT_EQ(s.p->_ivisrpix, (NdArray<uint8_t>{24, 20, 30, 56}));
    EXPECT_EQ(s.p->_meanvi, 33);
    EXPECT_EQ(s.p->_visib, s.p->_visext[33]);
    const NdArray<uint8_t> cls = s.tab->getBand(BandId::CLS).as<uint8_t>();
    EXPECT_EQ(cls[0], 5);
    EXPECT_EQ(cls[5], 5);
}

TEST(DecideHaze, HazyVegetationKeepsHazeRemoval) {
    // 0.0051 is not below 0.005, so nothing is withdrawn and no second reference search runs.
    Scene s(0.0051);
    s.p->decide_haze_removal_wfov(3, 30, s.red, s.green);
    EXPECT_EQ(s.p->_corrhaze, 0.0);
    EXPECT_EQ(s.p->_ihaze, 3);
    EXPECT_EQ(s.p->refCalls, 0);
    EXPECT_EQ(s.p->_np_haze, kRows * kCols / 2);
}

TEST(DecideHaze, PlaceholderHazeListIsNoHaze) {
    // kZeroList with a count of 0 is the placeholder for no haze.
    Scene s(0.0049);
    s.p->_np_haze = 0;
    s.p->_mlist_haze = kZeroList;
    s.p->decide_haze_removal_wfov(3, 30, s.red, s.green);
    EXPECT_TRUE(s.p->_mlist_haze_rd.empty());  // pixel 0 is not taken for haze
    EXPECT_EQ(s.p->_corrhaze, 0.0);            // no haze vegetation: nothing withdrawn
}

}  // namespace
}  // namespace vqr
