/*
 * Tests the report as a whole and several helpers of the report namespace. The Golden suite runs
 * log_file3 on five named profiles and compares each log record with the hand-written lines from
 * goldenLines. It then checks the profile's "expect" fields against the processor state, fetching
 * each field by name through findField. Other tests cover the values that formatted records carry,
 * aerosolWord, hazeReason and the haze-status block, the processing-option array and the snow
 * line. The last test uses ReportingProcessor to show that a throwing report line stops process()
 * before postprocess runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "driver/recording_processor.h"
#include "interfaces/errors.h"
#include "report/profile.h"
#include "report/report.h"

namespace vqr::testing {
namespace {

// ---- Golden reports of five state profiles, line by line.

bool sameField(const FieldValue& got, const Json& want) {
    // A JSON null only matches the None alternative, and an integer only matches an int64
    // alternative with the same value.
    if (want.kind == Json::Null) return std::holds_alternative<None>(got);
    if (want.kind == Json::Int) return std::holds_alternative<int64_t>(got) && std::get<int64_t>(got) == want.i;
    if (want.kind == Json::Array) {
        const auto* r = std::get_if<Raster>(&got);
        if (!r) return false;
        std::vector<double> w;
        // Integer items are widened to double so that a mixed JSON array can be compared with a
        // raster read as doubles.
        for (const Json& e : want.items) w.push_back(e.kind == Json::Int ? static_cast<double>(e.i) : e.x);
        // The raster must be one-dimensional with exactly as many elements as the array, so a 2x2
        // raster holding four matching values does not match.
        return r->shape() == Shape{static_cast<int64_t>(w.size())} && r->as<double>().vec() == w;
    }
    // Any other JSON kind, such as a real scalar, never matches.
    return false;
}

class Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Golden, ReportMatchesTheHandWrittenText) {
    ProfileRun run(GetParam());
    run.p->log_file3();
    const std::vector<std::string> golden = goldenLines(GetParam(), run.dir.path.string());
    const auto& records = run.log->records();
    // The loop compares only the lines both sides have; a difference in length is reported once by
    // the count check after the loop.
    const size_t n = std::min(records.size(), golden.size());
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + golden[i]);
        const host::LogRecord& r = records[i];
        EXPECT_EQ(r.level, LogLevel::Info);
        EXPECT_EQ(r.text(), golden[i]);
        // Records that are not formatted hold prepared text, so only formatted records get the
        // value and percent-sign checks.
        if (!r.formatted) continue;
        EXPECT_FALSE(r.values.empty()) << "a line without values is never formatted";
        // A percent sign in a formatted line can only come from "%%": literal texts that hold
        // one (reset texts, "(0.5%)", "%% of saturated pixels") arrive as prepared text.
        if (golden[i].find('%') != std::string::npos) {
            EXPECT_NE(r.format.find("%%"), std::string::npos) << r.format;
        }
    }
    EXPECT_EQ(records.size(), golden.size());
    // Each expected field is read from the processor by name and compared with its JSON value.
    for (const auto& [name, want] : run.profile.fields["expect"].fields) {
        EXPECT_TRUE(sameField(findField(name)->get(*run.p), want)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, Golden,
                         ::testing::Values("p1_20m", "p2_10m_calibration", "p3_haze_withdrawn", "p4_negative_path_radiance",
                                           "p5_nothing_found"));

TEST(Report, ValuesArriveAsHeld) {
    ProfileRun run("p2_10m_calibration");
    run.p->log_file3();
    const auto& records = run.log->records();
    // Returns a copy of the first record whose format starts with the prefix. With no match it
    // records a failure that does not stop the test and returns an empty record, so the checks
    // that follow fail instead of crashing.
    const auto find = [&](const std::string& prefix) {
        for (const auto& r : records)
            if (r.format.rfind(prefix, 0) == 0) return r;
        ADD_FAILURE() << prefix;
        return host::LogRecord{};
    };
    // A float32 field widens exactly; integers stay integers; configuration items go as the
    // configuration returns them.
    EXPECT_EQ(find("Scale factor").values, std::vector<Value>{Value(10000.0)});
    // The "%6d" line carries three values: one integer and two reals.
    EXPECT_EQ(find("%6d").values, (std::vector<Value>{Value(int64_t{0}), Value(0.0), Value(0.00357)}));
    EXPECT_EQ(find("Pixel size").values, std::vector<Value>{Value(int64_t{10})});
    EXPECT_EQ(find("Cell size").values, (std::vector<Value>{Value(1.5), Value(3.0)}));
    EXPECT_EQ(find("NIR band").values, (std::vector<Value>{Value(int64_t{4}), Value(0.842)}));
}

// ---- The aerosol word and the haze status.

TEST(AerosolWord, FirstSubstringOfAnExistingRegularFile) {
    // The directory holds regular files only; a directory with a matching name is added next.
    TempDir dir;
    for (const char* f : {"lut_mari_rura.atm", "lut_urba_mari.atm", "lut_MARI.atm", "lut_mari.atm", "lut_dese.atm", "x.atm"})
        dir.touch(f);
    // A directory is not a regular file, so "lut_dese_dir" gives the default word.
    std::filesystem::create_directory(dir.path / "lut_dese_dir");
    // "mari_rura" and "urba_mari" give Rural and Urban even though "mari" is also in them.
    // Matching is case-sensitive ("MARI" gives Rural). A missing file, a directory or an empty
    // path gives Rural.
    const std::pair<const char*, const char*> cases[] = {
        {"lut_mari_rura.atm", "Rural"},  {"lut_urba_mari.atm", "Urban"}, {"lut_MARI.atm", "Rural"},
        {"lut_mari.atm", "Maritime"},    {"lut_dese.atm", "Desert"},     {"x.atm", "Rural"},
        {"lut_dese_gone.atm", "Rural"},  {"lut_dese_dir", "Rural"},
    };
    for (const auto& [file, word] : cases) EXPECT_EQ(report::aerosolWord((dir.path / file).string()), word) << file;
    EXPECT_EQ(report::aerosolWord(""), "Rural");
}

// The haze-status lines: from the final-visibility line up to the BRDF status line.
std::vector<std::string> hazeStatus(int64_t ihazeField, int64_t ihazeConfig, double corrhaze) {
    // The p1_20m profile with cirrus off; the haze settings come from the field and from the
    // configuration separately.
    ProfileRun run("p1_20m");
    run.cfg->setInt("icirrus", 0);
    run.cfg->setInt("ihaze", ihazeConfig);
    run.p->_ihaze = ihazeField;
    run.p->_corrhaze = corrhaze;
    run.p->log_file3();
    const auto t = run.log->texts();
    // The block runs from the line after the first "Final visibility" line up to, but not
    // including, the first "BRDF correction: no" after it.
    auto from = std::find_if(t.begin(), t.end(), [](const std::string& s) { return s.rfind("Final visibility", 0) == 0; });
    auto to = std::find(from, t.end(), "BRDF correction: no");
    return {from + 1, to};
}

// With field _ihaze 0, configured ihaze 0 gives one line, 1 adds the land lines with a reason, and
// -1 also adds "yes". A field value of 2 gives the withdrawn block whatever is configured. For the
// reason, corrhaze 0 gives "not performed", 0.69 gives "below 0.70", 0.7 gives "not recorded" and
// 7 gives the vegetation text.
TEST(HazeStatus, ThreeIndependentTests) {
    const std::string off = "Haze removal land was switched off: ";
    const std::pair<double, std::string> reasons[] = {
        {0.0, "haze-over-land analysis not performed"},
        {0.69, "correlation(self._visible bands) below 0.70"},
        {0.7, "reason not recorded"},
        {7.0, "reflectance rho(veg,green) below rho(veg,red band)"},
    };
    for (const auto& [corr, reason] : reasons) {
        SCOPED_TRACE("corrhaze " + std::to_string(corr));
        EXPECT_EQ(hazeStatus(0, 0, corr), (std::vector<std::string>{"Haze removal: no "}));
        EXPECT_EQ(hazeStatus(0, 1, corr), (std::vector<std::string>{"Haze removal: no ", "Haze removal over land: ", off + reason}));
        EXPECT_EQ(hazeStatus(0, -1, corr), (std::vector<std::string>{"Haze removal: no ", "Haze removal: yes ",
                                                                      "Haze removal over land: ", off + reason}));
        char corrLine[80];
        // The correlation is printed as %5.2f, so 0.69 becomes " 0.69" and 7.0 becomes " 7.00".
        std::snprintf(corrLine, sizeof corrLine, "correlation self._coefficient for self._visible bands = %5.2f", corr);
        const std::vector<std::string> withdrawn = {
            "Haze removal: yes ",
            "Haze Over Land Processing Parameters: ",
            corrLine,
            "(low if correlation below 0.80 )",
            "self._ihot_mask (1=compact, 2=larger area mask) = None",
            "self._ihot_dynr (1=small, 2=large dynamic range) = None",
            "haze HOT level range = 1to 1",
        };
        for (int64_t cfgHaze : {0, 1, -1}) EXPECT_EQ(hazeStatus(2, cfgHaze, corr), withdrawn) << cfgHaze;
    }
}

// Codes are matched by equality: 3.5 lies between two codes and -1 matches none, and both give
// "reason not recorded". A small positive value such as 0.0001 gives the correlation reason.
TEST(HazeStatus, ReasonCodesByEquality) {
    const std::pair<double, const char*> cases[] = {
        {3.0, "percentage of clear scene pixels below 4%"}, {4.0, "percentage of haze pixels below 2%"},
        {5.0, "strange haze transform histogram"},          {8.0, "no significant haze/land found"},
        {0.0001, "correlation(self._visible bands) below 0.70"}, {3.5, "reason not recorded"},
        {-1.0, "reason not recorded"},
    };
    for (const auto& [c, text] : cases) EXPECT_EQ(report::hazeReason(c), text) << c;
}

TEST(Report, OptionsReplaceTheEightConstructionZeros) {
    ProfileRun run("p5_nothing_found");
    // The array holds eight zeros after construction; the report replaces it with a five-element
    // array.
    ASSERT_EQ(run.p->_iproc_opt.size(), 8);
    run.p->_np_clshad = 1;
    // A negative _ihaze of -2 still sets its option to 1.
    run.p->_ihaze = -2;  // its magnitude counts
    run.p->log_file3();
    EXPECT_EQ(run.p->_iproc_opt.shape(), Shape{5});
    EXPECT_EQ(run.p->_iproc_opt.vec(), (std::vector<double>{0, 1, 1, 1, 1}));
}

// The snow line appears only when _ibrdf_ini is 1. It contains a literal percent sign and is
// logged as prepared text, never as a format.
TEST(Report, SnowLineNeedsTheConfiguredBrdf) {
    const std::string snow = "BRDF correction switched off: scene contains more than 50% snow/ice cover";
    for (int64_t ini : {0, 1}) {
        ProfileRun run("p1_20m");
        run.p->_ibrdf_ini = ini;
        run.p->log_file3();
        EXPECT_EQ(run.log->contains(LogLevel::Info, snow), ini == 1);
        for (const auto& r : run.log->records()) {
            if (r.format == snow) {
                EXPECT_FALSE(r.formatted);
            }
        }
    }
}

// ---- A failing line ends the report; the run skips postprocess.

class ReportingProcessor : public RecordingProcessor {
public:
    using RecordingProcessor::RecordingProcessor;
    // Records the call through the base recorder and then runs the real report, so a throwing line
    // shows up as the last recorded call.
    void log_file3() override {
        RecordingProcessor::log_file3();
        VQR_Retrieval::log_file3();
    }
};

TEST(Report, FailingLineKeepsEarlierLinesAndSkipsPostprocess) {
    // Default configuration and tables with no configuration check, so _wvlsen stays empty.
    ReportingProcessor p(host::makeDefaultConfig(20), host::makeDefaultTables(12, 10, 20));
    ASSERT_FALSE(p._wvlsen.has_value());  // the configuration check does not run here
    // The first channel wavelength lookup needs _wvlsen and throws TypeError, which ends
    // process().
    EXPECT_THROW(p.process(), TypeError);
    ASSERT_FALSE(p.calls.empty());
    // log_file3 being the last recorded call shows that postprocess never ran.
    EXPECT_EQ(p.calls.back(), "log_file3");
    const auto t = p.log().texts(LogLevel::Info);
    // The report got as far as the channel numbers; their wavelengths need _wvlsen.
    ASSERT_FALSE(t.empty());
    // The last line kept is the channel-number line, which is logged before its wavelengths fail.
    EXPECT_EQ(t.back().rfind("channel        0", 0), 0u) << t.back();
    EXPECT_NE(std::find(t.begin(), t.end(), "Scale factor reflectance = 10000.0"), t.end());
    // The closing "see:" line is never reached.
    EXPECT_EQ(std::find(t.begin(), t.end(), "see: VQR_Config.xml"), t.end());
}

}  // namespace
}  // namespace vqr::testing
