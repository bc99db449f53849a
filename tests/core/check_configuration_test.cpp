/*
 * Tests the configuration check in two layers: first the rule helpers brdfCode, betaThreshold,
 * completeChannelSet and applyBandWindows on plain values, then checkConfiguration on a processor
 * whose inputs open_input3 set up. A range violation logs one Fatal line, leaves the value as
 * configured, and the check still reaches its success line. A value that later steps cannot use
 * logs a Fatal line and throws ConfigError. Besides checking, the run writes the BRDF code,
 * threshold angle, adjacency radii and window channels onto the processor, and stores a completed
 * 940 nm channel set back into the configuration.
 */
#include "core/check_configuration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

namespace vqr {
namespace {

// Band centres in µm of the twelve-band and four-band sets, the wavelength lists that
// applyBandWindows walks.
const std::vector<double> kTwelve{0.443, 0.49, 0.56, 0.665, 0.705, 0.74, 0.783, 0.865, 0.945, 1.375, 1.61, 2.19};
const std::vector<double> kFour{0.49, 0.56, 0.665, 0.842};

TEST(CheckRules, BrdfCodeMap) {
    // Codes 3 and 4 map to 1 and 2, and 5 to 10 map to two-digit codes. 0 to 2, 11, 15 and 22 pass
    // unchanged, while 23 or above turns BRDF correction off with 0.
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0},   {1, 1},   {2, 2},   {3, 1},   {4, 2},   {5, 11},  {6, 21},  {7, 11},
        {8, 21},  {9, 12},  {10, 22}, {11, 11}, {15, 15}, {22, 22}, {23, 0},  {100, 0},
    };
    for (auto [configured, code] : cases) EXPECT_EQ(brdfCode(configured), code) << configured;
}

TEST(CheckRules, BetaThresholdIsNotMonotonic) {
    // The angle is solze + 25 up to just below 35°, then drops: 34.9 gives 59.9 but 35 gives 55,
    // and 45 and 50 both give 60.
    const std::pair<double, double> cases[] = {
        {20.0, 45.0}, {34.9, 59.9}, {35.0, 55.0}, {45.0, 60.0}, {50.0, 60.0},
        {60.0, 70.0}, {65.0, 70.0}, {68.0, 73.0},
    };
    for (auto [solze, beta] : cases) EXPECT_DOUBLE_EQ(betaThreshold(solze), beta) << solze;
}

TEST(CheckRules, ChannelSetCompletion) {
    // Items pair up as 0-1, 2-3 and 4-5, and a zero takes its partner's number. In the second case
    // the pair 10, 9 becomes 10, 10, while a set with rising pairs and no zeros stays as it is.
    EXPECT_EQ(completeChannelSet({0, 8, 9, 9, 10, 0}), (ChannelSet{8, 8, 9, 9, 10, 10}));
    EXPECT_EQ(completeChannelSet({8, 8, 10, 9, 0, 0}), (ChannelSet{8, 8, 10, 10, 0, 0}));
    EXPECT_EQ(completeChannelSet({7, 8, 9, 11, 12, 13}), (ChannelSet{7, 8, 9, 11, 12, 13}));
}

TEST(CheckRules, BandWindowsOfTheTwelveBandSet) {
    WvChannels ch{.ch940w1 = 8, .ch940a1 = 9, .ch940a2 = 9, .ch940w2 = 9,
                  .ch1130w1 = 3, .ch1130a1 = 4, .ch1130a2 = 5, .ch1130w2 = 6};
    double w995 = 0.5;
    applyBandWindows(kTwelve, 0, 12, ch, w995);
    // 0.945 um lies in the 940 nm absorption; window 2 at 0.945 um is below 0.99 um.
    EXPECT_EQ(ch, (WvChannels{.ch940w1 = 8, .ch940a1 = 9, .ch940a2 = 9, .ch940w2 = 0}));
    // No band of kTwelve lies near 1 µm, so w995 keeps its input.
    EXPECT_EQ(w995, 0.5);

    // A window 2 at channel 10, the 1.375 µm band, is kept.
    WvChannels far{.ch940w1 = 8, .ch940a1 = 9, .ch940a2 = 9, .ch940w2 = 10};
    applyBandWindows(kTwelve, 0, 12, far, w995);
    EXPECT_EQ(far.ch940w2, 10) << "1.375 um window 2 stays";
}

TEST(CheckRules, BandWindowsOfTheFourBandSet) {
    WvChannels ch{.ch940w1 = 3, .ch940a1 = 4, .ch940a2 = 4, .ch940w2 = 4};
    double w995 = 0.995;
    applyBandWindows(kFour, 0, 4, ch, w995);
    // In the four-band set no band reaches the 940 nm region, so every channel is cleared.
    EXPECT_EQ(ch, WvChannels{});
}

TEST(CheckRules, WindowLimitNear1um) {
    // A band at 0.995 or 1.09 µm sets 0.995, one at 0.992 sets 0.99, and one at 1.1 leaves the
    // input 0.7.
    const std::pair<double, double> cases[] = {{0.995, 0.995}, {0.992, 0.99}, {1.09, 0.995}, {1.1, 0.7}};
    for (auto [band, expected] : cases) {
        WvChannels ch;
        double w995 = 0.7;
        applyBandWindows({0.865, band}, 0, 2, ch, w995);
        EXPECT_EQ(w995, expected) << band;
    }
}

// ---- The check on the processor object

struct Checked {
    std::shared_ptr<host::MemoryConfig> cfg;
    std::unique_ptr<VQR_Retrieval> p;
    std::shared_ptr<host::RecordingLogger> log;
    std::vector<std::string> fatal() const { return log->texts(LogLevel::Fatal); }
    std::vector<int64_t> ch940() const { return cfg->getInts("ch940"); }
};

// A processor after the input set-up, with `tweak` applied to its configuration before the check.
Checked checked(double resolution, const std::function<void(host::MemoryConfig&)>& tweak = {}, bool run = true) {
    Checked c;
    c.cfg = host::makeDefaultConfig(resolution);
    c.log = host::recordingLogger(*c.cfg);
    c.p = std::make_unique<VQR_Retrieval>(c.cfg, host::makeDefaultTables(4, 4, resolution));
    c.p->open_input3();
    // The input set-up logs lines of its own; clearing them leaves only the check's records to
    // compare.
    c.log->clear();
    if (tweak) tweak(*c.cfg);
    // With run false the test calls the check itself, after first setting processor fields such as
    // _beta_thr or _w995.
    if (run) c.p->checkConfiguration();
    return c;
}

TEST(CheckConfiguration, DefaultSceneLogsNoViolation) {
    const Checked c = checked(20);
    EXPECT_TRUE(c.fatal().empty());
    const auto& records = c.log->records();
    ASSERT_GE(records.size(), 3u);
    // The first two records name the step and the configuration file, and the last is the Debug
    // success line.
    EXPECT_EQ(records.front().format, "checking configuration");
    EXPECT_EQ(records[1].format, "config filename: VQR_Config.xml");
    EXPECT_EQ(records.back().level, LogLevel::Debug);
    EXPECT_EQ(records.back().format, "configuration check terminated successful");
    // Every record of a passing check has its formatted flag false.
    for (const auto& r : records) EXPECT_FALSE(r.formatted) << r.format;
}

TEST(CheckConfiguration, RangeViolationsLogOneFatalLineAndGoOn) {
    struct Case {
        const char* key;
        Value value;
        const char* fatal;  // nullptr: passes
    };
    // A 2 × 2 angle grid given as a list of two rows.
    const auto grid = [](double a, double b, double c, double d) {
        return Value(Value::List{Value(std::vector<double>{a, b}), Value(std::vector<double>{c, d})});
    };
    // The pairs show the limits: pixelsize must exceed 0.01, cellsize may equal 1.0, dem_unit lies
    // in 0 to 2, solze may equal 70 and solaz 360. iwaterwv 2 fails the channel test because no
    // 1130 nm set is configured.
    const Case cases[] = {
        {"pixelsize", Value(0.01), "configuration: pixelsize must be greater than 0.01"},
        {"pixelsize", Value(0.011), nullptr},
        {"cellsize", Value(1.0), nullptr},
        {"cellsize", Value(0.99), "configuration: cellsize must be greater or equal 1.0"},
        {"libDir", Value(""), "lib directory  not configured or present"},
        {"libDir", Value("/no/such/dir"), "lib directory /no/such/dir not configured or present"},
        {"dem_unit", Value(2), nullptr},
        {"dem_unit", Value(3), "configuration: DEM units out of bounds [0|2]"},
        {"dem_unit", Value(-1), "configuration: DEM units out of bounds [0|2]"},
        {"visibility", Value(-0.5), "configuration: visibility cannot be negative"},
        {"altit", Value(-0.1), "configuration: altitude cannot be negative"},
        {"solze", Value(70.0), nullptr},
        {"solze", Value(70.5), "configuration: solar zenith angle not in range 0-70 deg"},
        {"solaz", Value(360.0), nullptr},
        {"solaz", Value(-1.0), "configuration: solar azimuth angle not in range 0-360 deg"},
        {"thv", Value(70.5), "configuration: sensor tilt angle not in range 0-70 deg"},
        {"phiv", Value(360.5), "configuration: sensor view azimuth angle not in range 0-360 deg"},
        {"thr_g", Value(-0.1), "configuration: BRDF_Lower_Bound cannot be negative"},
        {"ibrdf", Value(-1), "configuration: BRDF_Correction cannot be negative"},
        {"iwaterwv", Value(-1), "configuration: parameter iwaterwvout of bounds [0|1]"},
        {"iwaterwv", Value(2), "configuration: water vapor channels not correctly specified"},  // no 1130 nm set
        {"iwaterwv", Value(3), nullptr},
        {"icirrus", Value(-1), "configuration: parameter icirrusout of bounds [0|1]"},
        {"solze_arr", grid(35, 35, 35, 70.1), "configuration: solar zenith angle array out of bounds [0-70] deg"},
        {"solze_arr", grid(0, 35, 35, 70), nullptr},
        {"solaz_arr", grid(-0.1, 35, 35, 70), "configuration: solar azimuth angle array out of bounds [0-360] deg"},
        {"vza_arr", grid(-40.5, 0, 0, 0), "configuration: view zenith angle array vza above 40 deg"},
        {"vza_arr", grid(-40, 0, 0, 40), nullptr},
        {"vaa_arr", grid(0, 0, 0, 360.5), "configuration: view azimuth angle array out of bounds [0-360] deg"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.key) + " = " + pyrepr(k.value));
        const Checked c = checked(20, [&](host::MemoryConfig& cfg) { cfg.set(k.key, k.value); });
        // A violation gives exactly one Fatal line, a passing value none.
        EXPECT_EQ(c.fatal(), k.fatal ? std::vector<std::string>{k.fatal} : std::vector<std::string>{});
        EXPECT_EQ(c.log->records().back().format, "configuration check terminated successful");
        EXPECT_EQ(c.cfg->get(k.key), k.value) << "the check never changes a violating value";
    }
}

TEST(CheckConfiguration, SeveralViolationsInStepOrder) {
    const Checked c = checked(20, [](host::MemoryConfig& cfg) {
        cfg.setReal("thr_g", -1.0);
        cfg.setReal("solze", 80.0);
        cfg.setReal("cellsize", 0.5);
    });
    // The lines follow the order of the check's steps (cellsize, solar zenith, BRDF bound), not
    // the order in which the values were set.
    EXPECT_EQ(c.fatal(), (std::vector<std::string>{"configuration: cellsize must be greater or equal 1.0",
                                                   "configuration: solar zenith angle not in range 0-70 deg",
                                                   "configuration: BRDF_Lower_Bound cannot be negative"}));
}

// These values stop the check: a Fatal line, then ConfigError, and no success line.
TEST(CheckConfiguration, ValuesLaterStepsCannotUseEndTheRun) {
    const auto grid = Value(Value::List{});
    struct Case {
        const char* key;
        Value value;
        const char* fatal;
    };
    const Case cases[] = {
        {"pixelsize", Value(0), "configuration: pixelsize must be greater than 0.01"},
        {"pixelsize", Value(-20.0), "configuration: pixelsize must be greater than 0.01"},
        {"smooth_wvmap", Value(std::nan("")), "configuration: smooth_wvmap is not a number"},
        {"ch940", Value(std::vector<int64_t>{8, 8, 9, 9, 13, 13}), "configuration: ch940 item 4 (13) out of bounds [0|12]"},
        {"ch940", Value(std::vector<int64_t>{-1, 8, 9, 9, 0, 0}), "configuration: ch940 item 0 (-1) out of bounds [0|12]"},
        {"ch940", Value(std::vector<int64_t>{8, 8, 9}), "configuration: ch940 must hold 6 channel numbers, got 3"},
        {"vza_arr", grid, "configuration: vza_arr is empty"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fatal);
        Checked c = checked(20, [&](host::MemoryConfig& cfg) { cfg.set(k.key, k.value); }, false);
        EXPECT_THROW(c.p->checkConfiguration(), ConfigError);
        ASSERT_FALSE(c.fatal().empty());
        EXPECT_EQ(c.fatal().back(), k.fatal);
        EXPECT_FALSE(c.log->contains(LogLevel::Debug, "configuration check terminated successful"));
        // A bad pixelsize stops the check before _wvlsen is filled.
        if (std::string(k.key) == "pixelsize") {
            EXPECT_FALSE(c.p->_wvlsen.has_value()) << "stopped before the sensor parameters";
        }
    }
}

TEST(CheckConfiguration, ChannelNumbersOfAnotherResolutionPassAt10m) {
    // A configuration shared with the 20 m run: the 940 nm region has no band at 10 m.
    const Checked c = checked(10, [](host::MemoryConfig& cfg) {
        cfg.set("ch940", Value(std::vector<int64_t>{8, 8, 9, 9, 10, 10}));
    });
    EXPECT_TRUE(c.fatal().empty());
    // The 940 nm fields end at 0 without a Fatal line.
    EXPECT_EQ(c.p->_ch940w1, 0);
    EXPECT_EQ(c.p->_ch940a1, 0);
    EXPECT_EQ(c.p->_ch940w2, 0);
}

TEST(CheckConfiguration, AdjacencyRange) {
    struct Case {
        double adj_km, adj, nadj_pix;
    };
    // 0.02 km is raised to 0.06 km, which at 20 m is 3 pixels; 1 km stays and gives 50.
    for (const Case& k : {Case{0.02, 0.06, 3}, Case{1.0, 1.0, 50}}) {
        const Checked c = checked(20, [&](host::MemoryConfig& cfg) { cfg.setReal("adj_km", k.adj_km); });
        EXPECT_DOUBLE_EQ(c.p->_adj_km, k.adj);
        EXPECT_EQ(c.p->_nadj_pix.vec(), std::vector<int64_t>{static_cast<int64_t>(k.nadj_pix)});
    }
}

TEST(CheckConfiguration, TenMetresSwitchesTheWaterVapourRetrievalOff) {
    const Checked c = checked(10, [](host::MemoryConfig& cfg) {
        cfg.setInt("iwaterwv", 1);
        cfg.setInt("icirrus", -1);
    });
    // At 10 m the check writes iwaterwv 0 back into the configuration.
    EXPECT_EQ(c.cfg->getInt("iwaterwv"), 0);
    const std::string line = "water vapour retrieval is disabled for 10m resolution";
    std::vector<std::pair<LogLevel, std::string>> lines;
    for (const auto& r : c.log->records())
        if (r.format == line) lines.emplace_back(r.level, r.format);
    // The same line is logged twice, once at Info and once at Debug.
    EXPECT_EQ(lines, (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::Info, line}, {LogLevel::Debug, line}}));
    // The switch check still reports icirrus; the 10 m band set has no cirrus band.
    EXPECT_EQ(c.fatal(), std::vector<std::string>{"configuration: parameter icirrusout of bounds [0|1]"});
    // _icirrus ends at 0 after the out-of-range -1.
    EXPECT_EQ(c.p->_icirrus, 0);
}

TEST(CheckConfiguration, BrdfCodeAndThresholdAngle) {
    struct Case {
        int64_t ibrdf;
        double beta_before;
        int64_t code;
        double beta;
    };
    // ibrdf 3 gives code 1 and, from the default scene's solze of 35.3, the angle 55.3. Code 0 or
    // -1 leaves the angle untouched, and an angle that is already nonzero is kept.
    const Case cases[] = {
        {3, 0.0, 1, 55.3},    // solze 35.3 of the default scene
        {10, 0.0, 22, 55.3},
        {23, 0.0, 0, 0.0},    // off: no angle
        {-1, 0.0, -1, 0.0},
        {3, 50.0, 1, 50.0},   // an angle left by an earlier run stays
    };
    for (const Case& k : cases) {
        Checked c = checked(20, [&](host::MemoryConfig& cfg) { cfg.setInt("ibrdf", k.ibrdf); }, false);
        c.p->_beta_thr = k.beta_before;
        c.p->checkConfiguration();
        EXPECT_EQ(c.p->_ibrdf, k.code) << k.ibrdf;
        EXPECT_DOUBLE_EQ(c.p->_beta_thr, k.beta) << k.ibrdf;
    }
}

TEST(CheckConfiguration, ChannelSetIsCompletedInTheConfiguration) {
    struct Case {
        std::vector<int64_t> configured, stored;
        int64_t a2;
    };
    const Case cases[] = {
        {{0, 8, 9, 9, 10, 0}, {8, 8, 9, 9, 10, 10}, 9},
        {{8, 8, 10, 9, 0, 0}, {8, 8, 10, 10, 0, 0}, 10},
    };
    for (const Case& k : cases) {
        const Checked c = checked(20, [&](host::MemoryConfig& cfg) { cfg.set("ch940", Value(k.configured)); });
        // The completed set is stored back under ch940, and _ch940a2 takes its value from it.
        EXPECT_EQ(c.ch940(), k.stored);
        EXPECT_EQ(c.p->_ch940a2, k.a2);
        // The 1130 nm set stays six zeros.
        EXPECT_EQ(c.p->_ch1130, NdArray<double>::zeros(Shape{6}));
        // A second check leaves the completed set as it is.
        c.p->checkConfiguration();
        EXPECT_EQ(c.ch940(), k.stored);
    }
}

TEST(CheckConfiguration, CompletedChannelItemsKeepTheFormOfTheItemTheyCopy) {
    // Reals in the configured set stay reals; integers written elsewhere stay integers.
    const Value configured(Value::List{Value(0.0), Value(8.0), Value(10.0), Value(9.0), Value(11), Value(0)});
    const Checked c = checked(20, [&](host::MemoryConfig& cfg) { cfg.set("ch940", configured); });
    const Value expected(Value::List{Value(8.0), Value(8.0), Value(10.0), Value(10.0), Value(11), Value(11)});
    // Copied items take the form of their source: the first 0.0 becomes the real 8.0, and the last
    // 0 becomes the integer 11.
    EXPECT_EQ(c.cfg->get("ch940"), expected);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(c.cfg->get("ch940").asList()[i].isReal(), expected.asList()[i].isReal()) << i;
}

TEST(CheckConfiguration, WaterVapourChannelTest) {
    const std::string line = "configuration: water vapor channels not correctly specified";
    struct Case {
        int64_t iwaterwv;
        std::vector<int64_t> ch940;
        bool fails;
    };
    // iwaterwv 1 fails with every channel zero but passes with just the absorption pair set.
    // iwaterwv 2 fails here even with a full 940 nm set, and iwaterwv 0 lets an all-zero set pass.
    const Case cases[] = {
        {1, {0, 0, 0, 0, 0, 0}, true},
        {1, {0, 0, 9, 9, 0, 0}, false},  // the window band is chosen later
        {3, {8, 8, 9, 9, 0, 0}, false},
        {2, {8, 8, 9, 9, 0, 0}, true},   // the 1130 nm set is never configured
        {0, {0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& k : cases) {
        const Checked c = checked(20, [&](host::MemoryConfig& cfg) {
            cfg.setInt("iwaterwv", k.iwaterwv);
            cfg.set("ch940", Value(k.ch940));
        });
        EXPECT_EQ(c.fatal(), k.fails ? std::vector<std::string>{line} : std::vector<std::string>{}) << k.iwaterwv;
    }
}

TEST(CheckConfiguration, SwitchesAndHazeDefaults) {
    Checked c = checked(20, [](host::MemoryConfig& cfg) { cfg.setInt("icirrus", 1); }, false);
    // _ihaze is set before the check to show that cirrus on turns it off.
    c.p->_ihaze = 1;
    c.p->checkConfiguration();
    EXPECT_EQ(c.p->_icirrus, 1);
    EXPECT_EQ(c.p->_ihaze, 0) << "cirrus correction wins over haze removal";
    // With the default configuration the haze list is the single pixel 1; npref 2 logs an Info
    // hint and empties it to kZeroList.
    EXPECT_EQ(c.p->_np_haze, 1);
    EXPECT_EQ(c.p->_mlist_haze, PixelList{1});

    const Checked two = checked(20, [](host::MemoryConfig& cfg) { cfg.setInt("npref", 2); });
    EXPECT_EQ(two.p->_npref, 2);
    EXPECT_TRUE(two.log->contains(LogLevel::Info, "configuration: npref, recommended default value is 1"));
    EXPECT_EQ(two.p->_np_haze, 0);
    EXPECT_EQ(two.p->_mlist_haze, kZeroList);
}

TEST(CheckConfiguration, BandWindowsOfBothBandSets) {
    Checked twelve = checked(20, [](host::MemoryConfig& cfg) {
        cfg.set("ch940", Value(std::vector<int64_t>{8, 8, 9, 9, 9, 9}));
    }, false);
    // _w995 is set beforehand; with no band near 1 µm the check keeps it.
    twelve.p->_w995 = 0.7;
    twelve.p->checkConfiguration();
    EXPECT_EQ(twelve.p->_ch940w1, 8);
    EXPECT_EQ(twelve.p->_ch940a1, 9);
    EXPECT_EQ(twelve.p->_ch940w2, 0) << "0.945 um is no upper window";
    EXPECT_EQ(twelve.p->_w995, 0.7) << "no band near 1 um";

    const Checked four = checked(10, [](host::MemoryConfig& cfg) {
        cfg.set("ch940", Value(std::vector<int64_t>{1, 2, 3, 3, 4, 4}));
    });
    // At 10 m every window channel is cleared, while ch940 in the configuration keeps its items.
    EXPECT_EQ(four.p->_ch940w1, 0);
    EXPECT_EQ(four.p->_ch940a1, 0);
    EXPECT_EQ(four.p->_ch940a2, 0);
    EXPECT_EQ(four.p->_ch940w2, 0);
    EXPECT_EQ(four.ch940(), (std::vector<int64_t>{1, 2, 3, 3, 4, 4})) << "the configuration keeps its items";
}

}  // namespace
}  // namespace vqr
