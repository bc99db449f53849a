// The aerosol-model choice over trial runs whose double ratios the test plays.
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/errors.h"
#include "recording_processor.h"

namespace vqr::testing {
namespace {

using Texts = std::vector<std::string>;

// process() plays one double ratio per run (no value: the run never reaches the
// path-radiance step) and notes what each run saw.
class TrialProcessor : public RecordingProcessor {
public:
    using RecordingProcessor::RecordingProcessor;
    // One ratio per trial run, consumed from the front; an empty entry leaves _dratio_aeros unset.
    // Each case supplies as many entries as the detection makes runs.
    std::deque<std::optional<double>> ratios;
    std::vector<std::string> types;        // aerosolType of each run
    std::vector<bool> ratioAtStart;        // whether a ratio was held when the run began
    bool failNext = false;

    void process() override {
        // The aerosol type is read at the start of each run, which shows the order in which the
        // models are tried.
        types.push_back(get_config()->getText("aerosolType"));
        // Records whether a ratio was already held when the run began; detection must clear it
        // before each trial.
        ratioAtStart.push_back(_dratio_aeros.has_value());
        EXPECT_EQ(get_aerosol_detection(), "STARTED");
        // Fails before a ratio is consumed, so an error is seen on the first trial.
        if (failNext) throw FileError("lut.atm", "cannot open");
        const auto r = ratios.front();
        ratios.pop_front();
        // Only a present entry is stored; an absent one simulates a run that never reaches the
        // path-radiance step.
        if (r) _dratio_aeros = *r;
    }
};

class AerosolChoice : public ::testing::Test {
protected:
    TrialProcessor& make() {
        // A fresh processor for each case; the hook names the atmosphere file after the current
        // aerosol type.
        p = std::make_unique<TrialProcessor>(host::makeDefaultConfig(20), host::makeDefaultTables(4, 4, 20));
        // A file name that names the type, so the test sees which table was chosen.
        p->cfg->atmDataFilenameHook = [](host::MemoryConfig& c) {
            c.setText("atmDataFn", "lut_" + c.getText("aerosolType") + ".atm");
        };
        // Cleared so the construction record does not count in the info-line checks.
        p->log().clear();
        return *p;
    }
    const Texts& stamps() const { return p->cfg->timestamps(); }
    std::unique_ptr<TrialProcessor> p;
};

TEST_F(AerosolChoice, TheRatioClosestToOneWins) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double rural, maritime;
        std::string chosen, lastStamp;
    };
    // The winner is the ratio nearest to one. 1.08 is 0.08 away and 0.95 is 0.05 away, so MARITIME
    // wins; 1.25 and 0.75 are both 0.25 away, and the first is kept. 999 is 998 away and -997.5 is
    // 998.5 away, so RURAL wins. A NaN ratio loses to a real one in either position.
    const std::vector<Case> cases = {
        {1.08, 0.95, "MARITIME", "VQR_Retrieval: with aerosol double ratio: 0.950000"},
        {1.25, 0.75, "RURAL", "VQR_Retrieval: with aerosol double ratio: 1.250000"},  // a tie keeps the first
        {999.0, -997.5, "RURAL", "VQR_Retrieval: with aerosol double ratio: 999.000000"},
        {nan, 1.5, "MARITIME", "VQR_Retrieval: with aerosol double ratio: 1.500000"},
        {0.9, nan, "RURAL", "VQR_Retrieval: with aerosol double ratio: 0.900000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen + " " + std::to_string(c.rural) + " " + std::to_string(c.maritime));
        auto& r = make();
        r.ratios = {c.rural, c.maritime};
        // A detection that found a ratio returns no value; only a failed first trial returns
        // false.
        EXPECT_EQ(r.automaticAerosolDetection(), std::nullopt);
        EXPECT_EQ(r.types, (Texts{"RURAL", "MARITIME"}));
        EXPECT_EQ(r.cfg->getText("aerosolType"), c.chosen);
        EXPECT_EQ(r.cfg->getText("atmDataFn"), "lut_" + c.chosen + ".atm");
        EXPECT_EQ(r._aerosolTypeBest, c.chosen);
        EXPECT_EQ(r.get_aerosol_detection(), "STOPPED");
        // Two "testing" stamps, one per model, then the best fit and the chosen model's ratio
        // printed with six decimals.
        EXPECT_EQ(stamps(), (Texts{"VQR_Retrieval: testing mid latitude: SUMMER, aerosol type: RURAL",
                                   "VQR_Retrieval: testing mid latitude: SUMMER, aerosol type: MARITIME",
                                   "VQR_Retrieval: best fit is: SUMMER/" + c.chosen, c.lastStamp}));
        EXPECT_EQ(r.log().texts(LogLevel::Info).size(), 2u);
    }
    auto& r = make();
    r.ratios = {1.08, 0.95};
    r.automaticAerosolDetection();
    // One info line per trial, in trial order, whichever model wins.
    EXPECT_EQ(r.log().texts(LogLevel::Info), (Texts{"aerosol double ratio: 1.080000", "aerosol double ratio: 0.950000"}));
    EXPECT_EQ(r._atmDataFn, "lut_MARITIME.atm");
}

TEST_F(AerosolChoice, FirstTrialWithoutRatioFails) {
    auto& r = make();
    r.ratios = {std::nullopt, 1.0};
    // Without a ratio on the first trial the detection gives up at once, tries no second model and
    // keeps the standard RURAL model.
    EXPECT_EQ(r.automaticAerosolDetection(), std::optional<bool>(false));
    EXPECT_EQ(r.types, Texts{"RURAL"});
    EXPECT_EQ(r.cfg->getText("aerosolType"), "RURAL");
    EXPECT_EQ(r.get_aerosol_detection(), "STOPPED");
    EXPECT_EQ(stamps(), (Texts{"VQR_Retrieval: testing mid latitude: SUMMER, aerosol type: RURAL",
                               "VQR_Retrieval: not enough DDV pixel present, aerosol double ratio could not be determined",
                               "VQR_Retrieval: standard model is: SUMMER RURAL"}));
}

TEST_F(AerosolChoice, EveryTrialStartsWithoutARatioAndALaterMissingOneKeepsTheChoice) {
    auto& r = make();
    r.ratios = {1.08, std::nullopt};
    EXPECT_EQ(r.automaticAerosolDetection(), std::nullopt);
    // Both trials began without a ratio, so the first trial's 1.08 was cleared before the second
    // ran.
    EXPECT_EQ(r.ratioAtStart, (std::vector<bool>{false, false}));
    EXPECT_EQ(r.cfg->getText("aerosolType"), "RURAL");
    EXPECT_EQ(r.cfg->getText("atmDataFn"), "lut_RURAL.atm");
    // The second model's trial reports no ratio of its own.
    EXPECT_EQ(r.log().texts(LogLevel::Info), Texts{"aerosol double ratio: 1.080000"});
    EXPECT_EQ(stamps()[2], "VQR_Retrieval: not enough DDV pixel present, aerosol double ratio could not be determined");
    EXPECT_EQ(stamps().back(), "VQR_Retrieval: with aerosol double ratio: 1.080000");
    // The missing second ratio leaves the first trial's 1.08 in place after the detection.
    EXPECT_EQ(r._dratio_aeros, 1.08);
}

TEST_F(AerosolChoice, ASecondDetectionComparesWithTheFirstsBest) {
    auto& r = make();
    // First detection: 1.3 is 0.3 from one and 0.9 is 0.1, so MARITIME is chosen with best 0.9.
    // Second detection: 1.5 and 0.5 are each 0.5 away, and neither beats the kept 0.9.
    r.ratios = {1.3, 0.9, 1.5, 0.5};
    r.automaticAerosolDetection();
    r.automaticAerosolDetection();
    EXPECT_EQ(r.cfg->getText("aerosolType"), "MARITIME");
    EXPECT_EQ(r._dratio_aeros_best, 0.9);
    // The best ratio carries over between detections, while the current ratio holds the last run's
    // 0.5.
    EXPECT_EQ(r._dratio_aeros, 0.5);
}

TEST_F(AerosolChoice, AnErrorInATrialStopsTheDetection) {
    auto& r = make();
    r.failNext = true;
    // The trial's FileError propagates, yet detection is reset to STOPPED and the aerosol type is
    // back at RURAL.
    EXPECT_THROW(r.automaticAerosolDetection(), FileError);
    EXPECT_EQ(r.get_aerosol_detection(), "STOPPED");
    EXPECT_EQ(r.cfg->getText("aerosolType"), "RURAL");
}

}  // namespace
}  // namespace vqr::testing
