// Cirrus scaling factor: classification, switch-off tests, fit sets and clamps; the scatter
// regression is played by a subclass, except in the closure on a synthetic tile.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "cirrus/cirrus_removal.h"
#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "memory/default_config.h"

namespace vqr {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kSolze = 35.3f;

// Plays iterate_scatter_red_cir: the result per tag (1 land, 0 water); records the inputs.
class PlayedFit : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    std::map<int64_t, double> played{{1, -999.0}, {0, -999.0}};
    struct Call {
        int64_t ired;
        std::vector<int16_t> ref, cir;
    };
    std::vector<Call> calls;
    double iterate_scatter_red_cir(int64_t ired, const NdArray<int16_t>& ref, const NdArray<int16_t>& cir) override {
        calls.push_back({ired, ref.toVector(), cir.toVector()});
        return played.at(ired);
    }
};

// Pixel kinds by their apparent reflectance ×10⁴ in blue, red, NIR and 1.6 µm.
struct Kind {
    int blue, red, nir, swir;
};
constexpr Kind kSoil{1500, 1500, 2000, 2500};
constexpr Kind kVege{500, 400, 3000, 1500};
constexpr Kind kWater{600, 300, 200, 100};
constexpr Kind kCloud{4000, 4000, 4000, 3000};

// A tile whose bands give exactly the reflectances ×10⁴ set per pixel: the calibration of
// each band is chosen so that the stage's conversion of DN gives DN + 0.25 before truncation.
struct FactorTile {
    int64_t rows, cols;
    std::shared_ptr<host::MemoryConfig> cfg = host::makeDefaultConfig(20);
    std::shared_ptr<host::MemoryRasterTable> tab;
    std::unique_ptr<PlayedFit> p;
    std::map<int64_t, NdArray<int16_t>> bands;  // band number -> target ×10⁴
    double d2 = 1.5;

    FactorTile(int64_t r, int64_t c, Kind fill = kSoil) : rows(r), cols(c), tab(host::makeDefaultTables(r, c)) {
        cfg->setReal("d2", d2);
        p = std::make_unique<PlayedFit>(cfg, tab);
        p->open_input3();
        p->load_sensor_hx_hs();
        p->_solze = kSolze;
        p->_icirrus = 1;
        for (int64_t b : {1, 3, 8, 11}) bands[b] = NdArray<int16_t>(Shape{r, c});
        for (int64_t k = 0; k < r * c; ++k) set(k, fill);
        p->_rho_cir_app = NdArray<int16_t>(Shape{r, c}, int16_t{100});
        p->_liback = {};
        // Preset gamma fields, to see whether a run leaves them.
        p->_gamma_cir = p->_gamma_land = p->_gamma_water = 0.123;
    }
    void set(int64_t k, Kind kind) {
        bands[1][k] = static_cast<int16_t>(kind.blue);
        bands[3][k] = static_cast<int16_t>(kind.red);
        bands[8][k] = static_cast<int16_t>(kind.nir);
        bands[11][k] = static_cast<int16_t>(kind.swir);
    }
    void set(int64_t from, int64_t to, Kind kind) {
        for (int64_t k = from; k < to; ++k) set(k, kind);
    }
    // Band number `band` read through the calibration at its position, with or without d2.
    void load(int64_t band, const NdArray<int16_t>& target, bool with_d2 = true) {
        const int64_t pos = bandPosition(*p, band);
        const double k = (*p->_es)[pos] * static_cast<double>(cosSolarZenith(kSolze)) / (kPi * (with_d2 ? d2 : 1.0));
        (*p->_c0)[pos] = 0.25e-4 * k;
        (*p->_c1)[pos] = 1e-4 * k;
        tab->setBand(band, Raster(target));
    }
    void run() {
        for (auto& [b, a] : bands) load(b, a);
        p->calc_gamma_cir();
    }
    bool off() const { return p->_icirrus == 0; }
};

TEST(CalcGammaCir, LandCountSwitchesOffOrSkipsTheFit) {
    struct Case {
        int64_t land;
        bool off;
        size_t fits;
        double gamma;
    };
    for (const Case& c : {Case{999, true, 0, 0.123}, Case{1000, false, 0, 0.6}, Case{1001, false, 1, 0.75}}) {
        FactorTile t(50, 50, kWater);
        t.set(0, c.land, kSoil);
        t.p->played[1] = 0.5;
        t.run();
        EXPECT_EQ(t.p->_np_land, c.land);
        EXPECT_EQ(t.p->_np_water, 2500 - c.land);  // counts written before the switch-off
        EXPECT_EQ(t.p->_np_cloud, 0);
        EXPECT_EQ(t.off(), c.off) << c.land;
        ASSERT_EQ(t.p->calls.size(), c.fits) << c.land;  // no water fit: no band near 1.24 µm
        EXPECT_DOUBLE_EQ(t.p->_gamma_cir, c.gamma) << c.land;
        EXPECT_EQ(t.p->_gamma_land, t.p->_gamma_cir);
        if (c.fits) {
            EXPECT_EQ(t.p->calls[0].ired, 1);
            EXPECT_EQ(t.p->calls[0].ref, std::vector<int16_t>(1001, 1500));  // land (no vegetation): red
            EXPECT_EQ(t.p->calls[0].cir, std::vector<int16_t>(1001, 100));
        }
        if (!c.off) {
            EXPECT_EQ(t.p->_gamma_water, t.p->_gamma_cir);  // no water fit: the land factor
            EXPECT_EQ(t.p->_wvl_gamma.vec(), (std::vector<double>{0.4, 1.4, 1.45, 2.0, 2.55}));
            EXPECT_EQ(t.p->_arr_gamma.vec(), std::vector<double>(5, t.p->_gamma_cir));
        } else {
            EXPECT_TRUE(isPlaceholder(t.p->_arr_gamma));
        }
    }
}

TEST(CalcGammaCir, MeanCirrusOverLandOfSixtyStaysOn) {
    for (int low : {59, 60}) {
        FactorTile t(40, 40, kSoil);
        t.set(0, 100, kWater);  // water pixels with strong cirrus do not count
        for (int64_t k = 0; k < 1600; ++k) t.p->_rho_cir_app[k] = k < 100 ? 500 : (k % 2 ? 50 : 70);
        t.p->_rho_cir_app[1599] = static_cast<int16_t>(t.p->_rho_cir_app[1599] - 60 + low);
        t.run();
        EXPECT_EQ(t.off(), low == 59) << low;
    }
}

TEST(CalcGammaCir, VegetationShareChoosesTheFitSetAndTheRaise) {
    struct Case {
        int64_t vege;
        size_t fit_size;
        double gamma;
    };
    // 2500 pixels, no water: 49 -> 1.96 % (all land, vegetation included), 50 -> 2.0 %, 200 -> 8.0 %.
    for (const Case& c : {Case{49, 2500, 0.75}, Case{50, 50, 0.75}, Case{200, 200, 0.5}}) {
        FactorTile t(50, 50, kSoil);
        t.set(0, c.vege, kVege);
        t.p->played[1] = 0.5;
        t.run();
        ASSERT_EQ(t.p->calls.size(), 1u);
        EXPECT_EQ(t.p->calls[0].ref.size(), c.fit_size) << c.vege;
        EXPECT_EQ(t.p->calls[0].ref.front(), 400) << c.vege;
        EXPECT_EQ(t.p->calls[0].ref.back(), static_cast<int64_t>(c.fit_size) == c.vege ? 400 : 1500) << c.vege;
        EXPECT_DOUBLE_EQ(t.p->_gamma_cir, c.gamma) << c.vege;
    }
}

TEST(CalcGammaCir, VegetationIsTestedOverTheWholeTile) {
    // Bright vegetation that the blue test calls cloud still counts: 50 of 2500 is 2 %.
    FactorTile t(50, 50, kSoil);
    t.set(0, 50, Kind{4000, 400, 3000, 1500});
    t.p->played[1] = 0.5;
    t.run();
    EXPECT_EQ(t.p->_np_cloud, 50);
    EXPECT_EQ(t.p->_np_land, 2450);
    ASSERT_EQ(t.p->calls.size(), 1u);
    EXPECT_EQ(t.p->calls[0].ref, std::vector<int16_t>(50, 400));
}

TEST(CalcGammaCir, ClampTable) {
    const double results[] = {-999.0, 0.3, 0.5, 0.7, 0.95};
    const double sparse[] = {0.6, 0.6, 0.75, 0.9, 0.9};  // 5 %
    const double dense[] = {0.4, 0.4, 0.5, 0.7, 0.9};    // 10 %
    for (int i = 0; i < 5; ++i) {
        for (int64_t vege : {125, 250}) {
            FactorTile t(50, 50, kSoil);
            t.set(0, vege, kVege);
            t.p->played[1] = results[i];
            t.run();
            EXPECT_DOUBLE_EQ(t.p->_gamma_cir, vege == 125 ? sparse[i] : dense[i]) << results[i] << " " << vege;
            EXPECT_EQ(t.p->_gamma_water, t.p->_gamma_cir);
        }
    }
}

TEST(CalcGammaCir, BackgroundRemovedOnlyWithMoreThanTwoEntries) {
    for (int64_t entries : {1, 2, 3}) {
        FactorTile t(40, 40, kSoil);
        t.p->_liback.clear();
        for (int64_t k = 0; k < entries; ++k) t.p->_liback.push_back(k * 7);
        t.run();
        EXPECT_EQ(t.p->_np_land, entries > 2 ? 1600 - entries : 1600) << entries;
    }
}

TEST(CalcGammaCir, RedStandsInForAMissingBlueBand) {
    // Blue says cloud, red says land; without the blue band the red band decides.
    const Kind bright{4000, 1500, 2000, 2500};
    const Kind dark{0, 300, 200, 100};  // water by red, not by blue (blue 0)
    for (bool blue : {true, false}) {
        FactorTile t(40, 40, kSoil);
        t.set(0, 100, bright);
        t.set(100, 300, dark);
        if (!blue) {
            t.p->_blue_band = 0;
            t.bands.erase(1);
            t.tab->removeBand(1);  // never read
        }
        t.run();
        EXPECT_EQ(t.p->_np_cloud, blue ? 100 : 0);
        EXPECT_EQ(t.p->_np_water, blue ? 0 : 200);
    }
}

TEST(CalcGammaCir, NdviDivisorIsAtLeastOne) {
    // NIR + red = 0 with NIR above 15 sc: the difference over 1 is vegetation. The red target
    // −2001 gives −2000 after truncation toward zero of −2000.75.
    FactorTile t(40, 40, kSoil);
    t.set(0, 200, Kind{500, -2001, 2000, 1500});
    t.p->played[1] = 0.5;
    t.run();
    ASSERT_EQ(t.p->calls.size(), 1u);
    EXPECT_EQ(t.p->calls[0].ref, std::vector<int16_t>(200, -2000));  // 12.5 %: the vegetation
}

TEST(CalcGammaCir, WaterFitBandByWavelength) {
    struct Case {
        std::vector<double> wavelengths;  // set at positions 4, 5, 6
        int64_t band;                     // band number read, 0 = no water fit
    };
    const Case cases[] = {
        {{1.22, 0.74, 0.78}, 0},
        {{1.26, 0.74, 0.78}, 4},
        {{1.23, 1.25, 0.78}, 5},   // two: the second
        {{1.23, 1.24, 1.25}, 5},   // three: the middle
    };
    for (const Case& c : cases) {
        FactorTile t(60, 60, kSoil);
        t.set(0, 1200, kWater);
        for (size_t i = 0; i < c.wavelengths.size(); ++i) (*t.p->_wvlsen)[static_cast<int64_t>(4 + i)] = c.wavelengths[i];
        NdArray<int16_t> sw1(Shape{60, 60});
        for (int64_t k = 0; k < sw1.size(); ++k) sw1[k] = static_cast<int16_t>(k % 300);
        t.p->played = {{1, 0.5}, {0, 0.85}};
        for (auto& [b, a] : t.bands) t.load(b, a);
        if (c.band) t.load(c.band, sw1, false);  // read without d2
        t.p->calc_gamma_cir();
        ASSERT_EQ(t.p->calls.size(), c.band ? 2u : 1u);
        EXPECT_EQ(t.p->_gamma_land, 0.75);
        if (!c.band) {
            EXPECT_EQ(t.p->_gamma_water, 0.75);
            continue;
        }
        EXPECT_EQ(t.p->calls[1].ired, 0);
        EXPECT_EQ(t.p->calls[1].ref, std::vector<int16_t>(sw1.begin(), sw1.begin() + 1200));
        EXPECT_EQ(t.p->_gamma_water, 0.85);
        EXPECT_EQ(t.p->_gamma_cir, 0.75);
        EXPECT_EQ(t.p->_arr_gamma.vec(), std::vector<double>(5, 0.75));
    }
    // A water factor below the land factor is raised to it.
    FactorTile t(60, 60, kSoil);
    t.set(0, 1200, kWater);
    (*t.p->_wvlsen)[4] = 1.24;
    t.p->played = {{1, 0.5}, {0, 0.45}};
    t.load(4, NdArray<int16_t>(Shape{60, 60}, int16_t{5}), false);
    t.run();
    EXPECT_EQ(t.p->_gamma_water, 0.75);
}

TEST(CalcGammaCir, RerunAfterSwitchOffSwitchesOffAgain) {
    FactorTile t(50, 50, kWater);
    t.set(0, 999, kSoil);
    t.run();
    ASSERT_TRUE(t.off());
    t.p->_icirrus = 1;
    t.p->_np_land = 0;
    t.run();
    EXPECT_TRUE(t.off());
    EXPECT_EQ(t.p->_np_land, 999);
    EXPECT_EQ(t.p->_gamma_cir, 0.123);
    EXPECT_TRUE(t.p->calls.empty());
}

TEST(CalcGammaCir, TileOfAnotherShapeIsRejected) {
    FactorTile t(20, 20, kSoil);
    t.p->_rho_cir_app = NdArray<int16_t>(Shape{20, 19}, int16_t{100});
    EXPECT_THROW(t.run(), ShapeError);
}

// Closure: a 100 × 100 tile, vegetation of one red reflectance over 70 % of it, soil
// elsewhere; the cirrus band rises from 0.008 to 0.02 pixel by pixel, and every other band
// carries C / 0.6 on top of its surface reflectance. The real regression finds 0.6.
// The DNs are float32, so the only rounding is the stages' own ×10⁴ integers: whole DNs of
// 10⁻⁴ reflectance add a second rounding that moves the two-pass estimate by up to 0.003.
TEST(CalcGammaCir, ClosureRecoversTheCirrusFactor) {
    const int64_t n = 100;
    auto cfg = host::makeDefaultConfig(20);
    auto tab = host::makeDefaultTables(n, n);
    VQR_Retrieval p(cfg, tab);
    p.open_input3();
    p.load_sensor_hx_hs();
    p._solze = kSolze;
    p._icirrus = 1;
    p._liback = {};
    const double d2 = cfg->getReal("d2");
    const double mu = static_cast<double>(cosSolarZenith(kSolze));
    const double gamma = 0.6;
    const std::map<int64_t, std::pair<double, double>> surface = {  // band: vegetation, soil
        {1, {0.05, 0.12}}, {3, {0.03, 0.16}}, {8, {0.35, 0.25}}, {11, {0.18, 0.30}}, {10, {0.0, 0.0}}};
    for (const auto& [band, refl] : surface) {
        const int64_t pos = bandPosition(p, band);
        NdArray<float> dn(Shape{n, n});
        for (int64_t r = 0; r < n; ++r) {
            for (int64_t col = 0; col < n; ++col) {
                const double c = 0.008 + 0.012 * static_cast<double>(r * n + col) / static_cast<double>(n * n - 1);
                const bool vege = col < 70;
                const double rho = band == 10 ? c : (vege ? refl.first : refl.second) + c / gamma;
                const double radiance = rho * (*p._es)[pos] * mu / (kPi * d2);
                dn(r, col) = static_cast<float>((radiance - (*p._c0)[pos]) / (*p._c1)[pos]);
            }
        }
        tab->setBand(band, Raster(dn));
    }
    p.calc_rho_cir_app();
    p.calc_gamma_cir();
    ASSERT_EQ(p._icirrus, 1);
    EXPECT_NEAR(p._gamma_cir, 0.6, 0.002);
    EXPECT_EQ(p._np_land, n * n);
}

}  // namespace
}  // namespace vqr
