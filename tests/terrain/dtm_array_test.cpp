// The terrain set-up from the elevation model: cleaning and write-back, the maps, the limits
// and warnings, the quasi-flat test and the elevation classes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/recording_processor.h"
#include "terrain_tile.h"

// Case tables leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vqr::testing {
namespace {

using host::RecordingLogger;

// Pixel 0 is background (SCL 0) and is zeroed in all four bands. Aspect is limited to 0..4000, so
// 5000 becomes 4000 and -5 becomes 0. The sky-view values follow 100·(1+cos slope)/2: 30° gives
// 93.3, written as 93. The mean of the valid elevations in metres is (100+500+300+200+10)/5 = 222,
// which gives _altit 0.222 km and an average class of 222/20 = 11.
TEST(DtmArray, CleansWritesBackAndBuildsTheMaps) {
    TerrainTile t(2, 3);
    t.set<uint8_t>(BandId::SCL, {0, 4, 4, 4, 4, 4});
    t.set<uint8_t>(BandId::SLP, {7, 0, 30, 60, 90, 0});
    t.set<int16_t>(BandId::ASP, {9, 5000, -5, 100, 4000, 0});
    t.set<uint8_t>(BandId::SDW, {50, 10, 20, 30, 255, 0});
    t.set<int16_t>(BandId::DEM, {9999, 1000, 5000, 3000, 2000, 100});  // decimetres
    // Unit 1 reads the DEM as decimetres, so 1000 becomes 100 m.
    t.cfg->setInt("dem_unit", 1);
    VQR_Retrieval& p = t.proc();
    // Result 0: the relief is not quasi-flat, so the maps and classes are built here.
    EXPECT_EQ(p.dtm_array(), 0);
    EXPECT_EQ(t.band<uint8_t>(BandId::SLP).vec(), (std::vector<uint8_t>{0, 0, 30, 60, 90, 0}));
    EXPECT_EQ(t.band<int16_t>(BandId::ASP).vec(), (std::vector<int16_t>{0, 4000, 0, 100, 4000, 0}));
    EXPECT_EQ(t.band<uint8_t>(BandId::SDW).vec(), (std::vector<uint8_t>{0, 10, 20, 30, 255, 0}));
    EXPECT_EQ(t.band<int16_t>(BandId::DEM).vec(), (std::vector<int16_t>{0, 1000, 5000, 3000, 2000, 100}));
    EXPECT_EQ(p._liback, (PixelList{0}));
    EXPECT_EQ(p._cntback, 1);
    EXPECT_EQ(p._li_nonback, (PixelList{1, 2, 3, 4, 5}));
    EXPECT_EQ(p._cnt_nonb, 5);
    EXPECT_EQ(p._cbeta.vec(), (std::vector<uint8_t>{0, 10, 20, 30, 255, 0}));  // the SDW values
    EXPECT_EQ(p._vsky.vec(), (std::vector<uint8_t>{100, 100, 93, 75, 50, 100}));
    // Metres 100, 500, 300, 200, 10; altit 0.1 gives the first class 5 (from 90 m).
    EXPECT_EQ(p._eclass.vec(), (std::vector<uint8_t>{0, 5, 25, 15, 10, 0}));
    EXPECT_EQ(p._elmax, 500);
    EXPECT_EQ(p._n_alti, 126);
    EXPECT_DOUBLE_EQ(p._altit, 0.222);
    EXPECT_EQ(p._iav_ele, 11);
    EXPECT_EQ(p._iav_ele_ref, 11);
    EXPECT_TRUE(t.log().texts(LogLevel::Warning).empty());
}

// 150 pixels give two whole blocks of the vectorised loop and a rest. Background sits at every
// index where i % 7 == 3.
TEST(DtmArray, BackgroundZeroedOverWholeBlocksAndTheirRest) {
    // 150 pixels: two whole blocks of the vectorised loop and a rest; background at every 7th.
    TerrainTile t(3, 50);
    t.flatTerrain(100);
    std::vector<uint8_t> scl(150), slope(150), slopeOut(150);
    std::vector<int16_t> dem(150), demOut(150);
    for (size_t i = 0; i < scl.size(); ++i) {
        const bool back = i % 7 == 3;
        scl[i] = back ? 0 : 4;
        slope[i] = static_cast<uint8_t>(1 + i % 5);
        slopeOut[i] = back ? 0 : slope[i];
        // Odd indices get negative elevations; at valid pixels these are kept, not zeroed.
        dem[i] = static_cast<int16_t>(i % 2 ? -1 - static_cast<int>(i) : 100 + static_cast<int>(i));
        demOut[i] = back ? 0 : dem[i];
    }
    t.set<uint8_t>(BandId::SCL, scl);
    t.set<uint8_t>(BandId::SLP, slope);
    t.set<int16_t>(BandId::DEM, dem);
    t.proc().dtm_array();
    EXPECT_EQ(t.band<uint8_t>(BandId::SLP).vec(), slopeOut);
    EXPECT_EQ(t.band<int16_t>(BandId::DEM).vec(), demOut);
}

// Each shadow data type ends up as uint8 illumination. The first pixel is background and gives 0.
TEST(DtmArray, IlluminationMapOfEveryShadowType) {
    // Fractions clipped to 0..their maximum: negative values give 0, fractions round half up.
    const std::vector<std::pair<Raster, std::vector<uint8_t>>> cases = {
        {grid<uint8_t>(1, 4, {9, 0, 100, 200}), {0, 0, 100, 200}},
        {grid<int16_t>(1, 4, {9, -30, 100, 200}), {0, 0, 100, 200}},
        {grid<float>(1, 4, {9.0f, -30.0f, 100.4f, 200.6f}), {0, 0, 100, 201}},
        {grid<double>(1, 4, {9.0, -0.5, -30.0, -10.0}), {0, 0, 0, 0}},
    };
    for (const auto& [shadow, cbeta] : cases) {
        TerrainTile t(1, 4);
        t.flatTerrain(0);
        t.set<uint8_t>(BandId::SCL, {0, 4, 4, 4});
        t.tab->setBand(BandId::SDW, shadow);
        SCOPED_TRACE(static_cast<int>(shadow.dtype()));
        // flatTerrain(0) makes the tile quasi-flat, so the result is 3 even though the
        // illumination map is built.
        EXPECT_EQ(t.proc().dtm_array(), 3);
        EXPECT_EQ(t.proc()._cbeta.vec(), cbeta);
    }
}

// For units 0, 1 and 2 (metres, decimetres, centimetres) the value just under 8801 m passes with
// _elmax 8800 (8800.9 is cut to 8800), while 8801 m fails with result 1. The message suggests a
// finer unit. Unit 7 fails with a message of its own.
TEST(DtmArray, LargestElevationAbove8800MetresIsRejected) {
    struct Case {
        int64_t unit;
        Raster pass, fail;
        std::string message;
    };
    // Builds a 1x2 raster of v's type whose second pixel is 0.
    const auto two = [](auto v) {
        using T = decltype(v);
        return Raster(grid<T>(1, 2, {v, T{0}}));
    };
    const std::vector<Case> cases = {
        {0, two(8800.9f), two(8801.0f), "max. DEM elevation [m] = 8801, select DEM unit \"dm\" or \"cm\""},
        {1, two(int32_t{88000}), two(int32_t{88010}), "max. DEM elevation [m] = 8801, select DEM unit \"cm\""},
        {2, two(int32_t{880000}), two(int32_t{880100}), "max. DEM elevation [m] = 8801"},
        {7, two(int16_t{8800}), two(int16_t{8801}), "no match found for expression"},
    };
    for (const Case& c : cases) {
        for (const bool failing : {false, true}) {
            TerrainTile t(1, 2);
            t.flatTerrain(0);
            t.tab->setBand(BandId::DEM, failing ? c.fail : c.pass);
            t.cfg->setInt("dem_unit", c.unit);
            const std::optional<int64_t> r = t.proc().dtm_array();
            SCOPED_TRACE("unit " + std::to_string(c.unit) + (failing ? " 8801" : " 8800"));
            // Only the failing elevation gives result 1; the passing one gives some other result.
            EXPECT_EQ(r == 1, failing);
            EXPECT_EQ(t.proc()._elmax, failing ? 8801 : 8800);
            EXPECT_EQ(t.log().texts(LogLevel::Error), failing ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        }
    }
}

TEST(DtmArray, SteppedIlluminationWarnsOnlyForANonFloatElevationBand) {
    // Two valid pixels lit at 0 and s: sig0 = 100 s / 510, sig1 = half the whole-percent step.
    struct Case {
        uint8_t s;
        bool floatDem;
        int64_t result;
    };
    // With an integer DEM, illumination steps of 2 and 4 give result 2 and three warnings, while 1
    // and 3 give 0. A float DEM gives 0 for the same step of 2.
    for (const Case& c : std::vector<Case>{{1, false, 0}, {2, false, 2}, {3, false, 0}, {4, false, 2}, {2, true, 0}}) {
        TerrainTile t(1, 2);
        t.flatTerrain(0);
        t.set<uint8_t>(BandId::SDW, {0, c.s});
        if (c.floatDem) t.set<float>(BandId::DEM, {100.0f, 500.0f});
        else t.set<int16_t>(BandId::DEM, {100, 500});
        SCOPED_TRACE(c.s);
        EXPECT_EQ(t.proc().dtm_array(), c.result);
        // The illumination map is the shadow band unchanged, whichever result comes out.
        EXPECT_EQ(t.proc()._cbeta.vec(), (std::vector<uint8_t>{0, c.s}));
        const std::vector<std::string> warnings = {"potential problem with illumination channel",
                                                   "reason: DEM slope might have a lot of steps",
                                                   "if true: smooth DEM files (ele, slope, aspect"};
        EXPECT_EQ(t.log().texts(LogLevel::Warning), c.result == 2 ? warnings : std::vector<std::string>{});
    }
    // The warnings of a quasi-flat tile: result 3 all the same.
    TerrainTile t(1, 2);
    t.flatTerrain(100);
    t.set<uint8_t>(BandId::SDW, {0, 2});
    EXPECT_EQ(t.proc().dtm_array(), 3);
    EXPECT_EQ(t.log().texts(LogLevel::Warning).size(), 3u);
}

// Each case stops at a missing band with no result, and the flags show how far it got. A missing
// slope stops before anything is written back. A missing aspect stops after the slope write-back,
// a missing shadow after the background lists, and a missing DEM after the shadow write-back. A
// missing shadow map logs no fatal line.
TEST(DtmArray, MissingOrMisshapenBandsGiveFalse) {
    struct Case {
        BandId missing;
        std::string fatal;
        bool slopeWritten, listsBuilt, shadowWritten;
    };
    const std::vector<Case> cases = {
        {BandId::SLP, "no slope found for DEM", false, false, false},
        {BandId::ASP, "no aspect found for DEM", true, false, false},
        {BandId::SDW, "", true, true, false},
        {BandId::DEM, "no DEM found", true, true, true},
    };
    for (const Case& c : cases) {
        TerrainTile t(1, 2);
        t.set<uint8_t>(BandId::SCL, {0, 4});
        t.flatTerrain(100, 9);
        t.set<uint8_t>(BandId::SLP, {9, 9});
        t.tab->removeBand(c.missing);
        SCOPED_TRACE(c.missing.str());
        EXPECT_FALSE(t.proc().dtm_array().has_value());
        EXPECT_EQ(t.log().texts(LogLevel::Fatal), c.fatal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.fatal});
        // The slope band is checked only when it exists; pixel 0 becomes 0 once the slope
        // write-back has run.
        if (c.missing != BandId::SLP) {
            EXPECT_EQ(t.band<uint8_t>(BandId::SLP).vec(), (std::vector<uint8_t>{static_cast<uint8_t>(c.slopeWritten ? 0 : 9), 9}));
        }
        EXPECT_EQ(t.proc()._liback == PixelList{0} && t.proc()._cntback == 1, c.listsBuilt);
        if (c.missing != BandId::SDW) {
            EXPECT_EQ(t.band<uint8_t>(BandId::SDW)[0], c.shadowWritten ? 0 : 9);
        }
    }
    // A band not of the tile's shape: a fatal line naming it, nothing written back.
    TerrainTile t(1, 2);
    t.set<uint8_t>(BandId::SCL, {0, 4});
    t.flatTerrain(100, 9);
    t.tab->setBand(BandId::SDW, NdArray<uint8_t>(Shape{2, 2}, uint8_t{9}));
    EXPECT_FALSE(t.proc().dtm_array().has_value());
    EXPECT_EQ(t.log().texts(LogLevel::Fatal),
              std::vector<std::string>{"SDW raster of shape (2, 2) does not match the tile of shape (1, 2)"});
    EXPECT_EQ(t.band<uint8_t>(BandId::SDW).vec(), std::vector<uint8_t>(4, 9));
}

// A NaN or an infinity at a valid pixel gives result 1 and one error line naming the band. The
// same value at the background pixel is zeroed, and the tile comes out quasi-flat with result 3.
TEST(DtmArray, NonFiniteValuesAtValidPixelsGiveResultOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        BandId id;
        std::vector<float> values;
        std::string error;
    };
    const std::vector<Case> cases = {
        {BandId::DEM, {0.0f, 100.0f, nan}, "DEM holds NaN or infinite elevations at valid pixels"},
        {BandId::DEM, {0.0f, 100.0f, inf}, "DEM holds NaN or infinite elevations at valid pixels"},
        {BandId::SLP, {0.0f, 0.0f, nan}, "slope map holds NaN or infinite values at valid pixels"},
        {BandId::SDW, {0.0f, inf, 10.0f}, "shadow map holds NaN or infinite values at valid pixels"},
        {BandId::DEM, {nan, 100.0f, 100.0f}, ""},  // at the background pixel: zeroed
    };
    for (const Case& c : cases) {
        TerrainTile t(1, 3);
        t.set<uint8_t>(BandId::SCL, {0, 4, 4});
        t.flatTerrain(100);
        t.set<float>(c.id, c.values);
        SCOPED_TRACE(c.error);
        const std::optional<int64_t> r = t.proc().dtm_array();
        if (c.error.empty()) {
            EXPECT_EQ(r, 3);
            EXPECT_TRUE(t.log().texts(LogLevel::Error).empty());
        } else {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(t.log().texts(LogLevel::Error), std::vector<std::string>{c.error});
        }
    }
}

// The quasi-flat test and the classes, on float32 metres and float32 slopes in degrees.
struct Relief {
    // An empty slope list means every pixel has slope 0.
    std::vector<float> dem, slope;
    std::vector<uint8_t> scl;  // empty: every pixel valid
    // Written into the configuration as "altit" and "AC_Topo_Corr_Th" before the run.
    double altit = 0.1, topo = 0.05;
};

// Holds the tile through a unique_ptr, so the processor that p() returns stays with the tile when
// the Outcome is returned by value.
struct Outcome {
    std::optional<int64_t> result;
    std::unique_ptr<TerrainTile> tile;
    VQR_Retrieval& p() { return tile->proc(); }
};

// Builds a 1-by-n tile at flat terrain 0, then replaces the SCL (only if one is given), DEM and
// slope bands and sets two configuration items. It runs dtm_array once and keeps its result.
Outcome run(const Relief& r) {
    const int64_t n = static_cast<int64_t>(r.dem.size());
    Outcome o{std::nullopt, std::make_unique<TerrainTile>(1, n)};
    TerrainTile& t = *o.tile;
    t.flatTerrain(0);
    if (!r.scl.empty()) t.set<uint8_t>(BandId::SCL, r.scl);
    t.set<float>(BandId::DEM, r.dem);
    t.set<float>(BandId::SLP, r.slope.empty() ? std::vector<float>(r.dem.size(), 0.0f) : r.slope);
    t.cfg->setReal("altit", r.altit);
    t.cfg->setReal("AC_Topo_Corr_Th", r.topo);
    o.result = t.proc().dtm_array();
    return o;
}

// Expands (value, count) pairs in order: {{100, 2}, {0, 1}} gives 100, 100, 0.
std::vector<float> repeat(std::vector<std::pair<float, int>> parts) {
    std::vector<float> v;
    for (auto [x, k] : parts) v.insert(v.end(), static_cast<size_t>(k), x);
    return v;
}

// The tile is quasi-flat when the elevation range is below 300 m and the steep share is below the
// threshold (1 of 20 = 0.05 is not below). A flat tile's _altit is the mean elevation above 0 m in
// kilometres: 250 m gives 0.25, 100 and 300 m give 0.2, and no such elevation gives 0. With no
// valid pixel the configured 0.1 remains.
TEST(DtmArray, QuasiFlatTest) {
    struct Case {
        const char* what;
        Relief relief;
        bool flat;
        double altit;  // when flat
    };
    const std::vector<Case> cases = {
        {"range exactly 300 m", {{100.0f, 400.0f}}, false, 0},
        {"range 299.9 m", {{100.0f, 399.9f}}, true, 0.001 * ((100.0 + static_cast<double>(399.9f)) / 2)},
        {"share equal to the threshold", {repeat({{100, 20}}), repeat({{30, 1}, {0, 19}})}, false, 0},
        {"40 of 1000 steep", {repeat({{100, 1000}}), repeat({{30, 40}, {0, 960}})}, true, 0.1},
        {"60 of 1000 steep", {repeat({{100, 1000}}), repeat({{30, 60}, {0, 940}})}, false, 0},
        {"one positive elevation", {{0.0f, -4.0f, 250.0f}}, true, 0.25},
        {"100 and 300 m", {repeat({{100, 5}, {300, 5}})}, true, 0.2},
        {"nothing above 0 m", {{0.0f, -7.0f}}, true, 0.0},
        {"no valid pixel", {{100.0f, 900.0f}, {}, {0, 0}}, true, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run(c.relief);
        EXPECT_EQ(o.result, c.flat ? std::optional<int64_t>(3) : std::optional<int64_t>(0));
        if (c.flat) {
            EXPECT_DOUBLE_EQ(o.p()._altit, c.altit);
            // The classes stay a placeholder for dtm_flat to fill.
            EXPECT_TRUE(isPlaceholder(o.p()._eclass));  // left for dtm_flat
        }
    }
    // A slope equal to the threshold is not steep: 1 of 20 would reach the share.
    Relief r{repeat({{100, 20}}), repeat({{6, 1}, {0, 19}})};
    TerrainTile probe(1, 1);
    // The radian value is formed in float precision, like the float slope band, so a 6-degree
    // slope sits on the threshold.
    probe.cfg->setReal("AC_Slope_Th", static_cast<double>(6.0f * static_cast<float>(3.14159265358979323846 / 180.0)));
    Outcome o{std::nullopt, std::make_unique<TerrainTile>(1, 20)};
    // The tile uses the probe's configuration, and with it the slope threshold.
    o.tile->cfg = probe.cfg;
    o.tile->flatTerrain(0);
    o.tile->set<float>(BandId::DEM, r.dem);
    o.tile->set<float>(BandId::SLP, r.slope);
    EXPECT_EQ(o.p().dtm_array(), 3);
}

TEST(DtmArray, ElevationClassesLevelsAndAverage) {
    struct Case {
        const char* what;
        Relief relief;
        std::vector<uint8_t> classes;  // empty: not checked
        int64_t n_alti, elmax, iav_ele;
        double altit;
    };
    // _n_alti is 126 up to 2500 m, 151 up to 3000 m and 176 above that. _elmax is capped at 3500
    // m, but _altit uses the uncapped mean: 100 and 4200 m give 2.15. The average class is the
    // mean in metres over 20, cut down and capped at 175: 519 m gives 25 and 3600 m gives 175.
    const std::vector<Case> cases = {
        {"whole metres", {{9.5f, 9.49f, -3.0f, 400.0f}, {}, {}, 0.0}, {1, 0, 0, 20}, 126, 400, 5, 0.10475},
        {"2500 m", {{100.0f, 2500.0f}}, {5, 125}, 126, 2500, 65, 1.3},
        {"2501 m", {{100.0f, 2501.0f}}, {5, 125}, 151, 2501, 65, 1.3005},
        {"3000 m", {{100.0f, 3000.0f}}, {5, 150}, 151, 3000, 77, 1.55},
        {"3001 m", {{100.0f, 3001.0f}}, {5, 150}, 176, 3001, 77, 1.5505},
        {"4200 m", {{100.0f, 4200.0f}}, {5, 175}, 176, 3500, 107, 2.15},
        {"altit 0.4", {{390.0f, 389.0f, 300.0f, 800.0f}, {}, {}, 0.4}, {20, 0, 0, 40}, 126, 800, 23, 0.46975},
        {"altit 3.0", {{2489.0f, 2490.0f, 100.0f}, {}, {}, 3.0}, {0, 125, 0}, 126, 2490, 84, 1.693},
        {"elmin 409", {{390.0f, 1000.0f}, {}, {}, 0.409}, {20, 50}, 126, 1000, 34, 0.695},
        {"elmin 410", {{390.0f, 1000.0f}, {}, {}, 0.410}, {0, 50}, 126, 1000, 34, 0.695},
        {"average 519 m", {{319.0f, 719.0f}}, {}, 126, 719, 25, 0.519},
        {"average 3600 m", {{3400.0f, 3800.0f}}, {}, 176, 3500, 175, 3.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run(c.relief);
        ASSERT_EQ(o.result, 0);
        if (!c.classes.empty()) {
            EXPECT_EQ(o.p()._eclass.vec(), c.classes);
        }
        EXPECT_EQ(o.p()._n_alti, c.n_alti);
        // _n_alti1 is 126 in every case, whatever the elevations.
        EXPECT_EQ(o.p()._n_alti1, 126);
        EXPECT_EQ(o.p()._elmax, c.elmax);
        EXPECT_EQ(o.p()._iav_ele, c.iav_ele);
        EXPECT_NEAR(o.p()._altit, c.altit, 1e-12);
    }
    // Two valid pixels among 98 background pixels: the mean over the whole tile; three: over those.
    for (const int valid : {2, 3}) {
        // Only the first `valid` pixels have SCL 4 and slope 30; the rest are background.
        Relief r{repeat({{100, valid}, {0, 100 - valid}}), repeat({{30, valid}, {0, 100 - valid}})};
        r.scl.assign(100, 0);
        for (int i = 0; i < valid; ++i) r.scl[static_cast<size_t>(i)] = 4;
        Outcome o = run(r);
        ASSERT_EQ(o.result, 0);
        // With two valid pixels the mean is taken over the whole tile, 200 m / 100 = 2 m; with
        // three it is the 100 m of the valid pixels.
        EXPECT_DOUBLE_EQ(o.p()._altit, valid == 2 ? 0.002 : 0.1);
        EXPECT_EQ(o.p()._iav_ele, valid == 2 ? 0 : 5);
    }
}

// Every fault of the terrain set-up ends in flat terrain through process().
class TerrainRun : public RecordingProcessor {
public:
    using RecordingProcessor::RecordingProcessor;
    // Calls the real check directly, bypassing the recording override, so the terrain check really
    // runs during process().
    void checkDem() override { VQR_Retrieval::checkDem(); }
    // Keeps the result of the real set-up so the test can compare it with the expected fault.
    std::optional<int64_t> dtm_array() override { return seen = VQR_Retrieval::dtm_array(); }
    // Counts the dtm_flat calls before running the real one; each faulty tile must reach it
    // exactly once.
    void dtm_flat() override {
        ++flat;
        VQR_Retrieval::dtm_flat();
    }
    std::optional<int64_t> seen;
    int flat = 0;
};

TEST(DtmArray, EveryFaultEndsInFlatTerrain) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(host::MemoryRasterTable&)> spoil;
        std::optional<int64_t> result;
    };
    // Missing or misshapen bands give no result, while a NaN elevation or an elevation of 9000 m
    // gives result 1.
    const std::vector<Case> cases = {
        {"no slope", [](auto& t) { t.removeBand(BandId::SLP); }, std::nullopt},
        {"no shadow", [](auto& t) { t.removeBand(BandId::SDW); }, std::nullopt},
        {"misshapen aspect", [](auto& t) { t.setBand(BandId::ASP, NdArray<int16_t>(Shape{3, 3}, int16_t{0})); }, std::nullopt},
        {"NaN elevation", [&](auto& t) {
             NdArray<float> d(Shape{6, 5}, 300.0f);
             // Puts a single NaN into an otherwise uniform 300 m DEM.
             d[7] = nan;
             t.setBand(BandId::DEM, d);
         }, 1},
        {"too high", [](auto& t) { t.setBand(BandId::DEM, NdArray<int16_t>(Shape{6, 5}, int16_t{9000})); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tab = host::makeDefaultTables(6, 5, 20);
        NdArray<float> dem(Shape{6, 5});
        // Elevations rise from 100 to 1260 m, a range above 300 m, so the unspoilt tile would not
        // be quasi-flat.
        for (int64_t i = 0; i < dem.size(); ++i) dem[i] = 100.0f + 40.0f * static_cast<float>(i);
        tab->setBand(BandId::DEM, dem);
        tab->setBand(BandId::SLP, NdArray<uint8_t>(Shape{6, 5}, uint8_t{20}));
        tab->setBand(BandId::ASP, NdArray<int16_t>(Shape{6, 5}, int16_t{90}));
        tab->setBand(BandId::SDW, NdArray<uint8_t>(Shape{6, 5}, uint8_t{180}));
        c.spoil(*tab);
        TerrainRun p(host::makeDefaultConfig(20), tab);
        p.process();
        EXPECT_EQ(p.seen, c.result);
        EXPECT_EQ(p.flat, 1);
        // Every pixel of the flat fallback gets full sky view (100) and class 5, and terrain
        // iteration is switched off.
        EXPECT_EQ(p._vsky.vec(), std::vector<uint8_t>(30, 100));
        EXPECT_EQ(p._iter_terrain, 0);
        EXPECT_EQ(p._eclass.vec(), std::vector<uint8_t>(30, 5));  // altit 0.1
    }
}

}  // namespace
}  // namespace vqr::testing
