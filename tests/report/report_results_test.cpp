/*
 * Tests the results part of the report: the measurement channel lists, wavelengthOfChannel, the
 * interpolation windows, the water fraction that selects the de-shadowing threshold line, and the
 * saturation criterion line. Each test builds a ProfileRun from a named profile, changes processor
 * or configuration fields, runs log_file3 once and inspects the texts or the raw log records.
 * measurementLines() returns the two lines under the measurement-channel title.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "interfaces/errors.h"
#include "report/profile.h"
#include "report/report.h"

namespace vqr::testing {
namespace {

std::vector<std::string> report(ProfileRun& run) {
    run.p->log_file3();
    return run.log->texts();
}

// The lines after the measurement-channel title.
std::vector<std::string> measurementLines(ProfileRun& run) {
    // Runs the report once on the prepared run and returns every logged text in logging order.
    const auto t = report(run);
    const auto at = std::find(t.begin(), t.end(), "Measurement channel(s) used for water vapor retrieval");
    // EXPECT rather than ASSERT, so a missing title is reported but the function still goes on to
    // build its result.
    EXPECT_NE(at, t.end());
    // The two lines are the channel numbers and their wavelengths in micron.
    return {at + 1, at + 3};
}

// Each channel adds one value and one placeholder to the record. An empty list gives the bare
// words "channel" and "(micron)", logged as unformatted records. Channel 0 is the last band.
TEST(ChannelLists, OnePlaceholderPerElement) {
    struct Case {
        std::vector<double> channels;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{9}, {"channel        9", "(micron)   0.9450"}},
        {{9, 10}, {"channel        9       10", "(micron)   0.9450   1.3750"}},
        {{0}, {"channel        0", "(micron)   2.1900"}},  // channel 0 is the last band
        {{}, {"channel", "(micron)"}},
    };
    for (const Case& c : cases) {
        ProfileRun run("p1_20m");
        run.p->_measure_c = NdArray<double>::fromVector(c.channels);
        EXPECT_EQ(measurementLines(run), c.lines) << c.channels.size();
        const auto& records = run.log->records();
        // The first record whose text starts with "channel" is the channel-number record.
        const auto rec = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.text().rfind("channel", 0) == 0; });
        ASSERT_NE(rec, records.end());
        EXPECT_EQ(rec->values.size(), c.channels.size());
        EXPECT_EQ(rec->formatted, !c.channels.empty());
    }
}

// Channel c selects index c-1, counting from the end when negative. With three entries, 1 gives
// 0.4, 0 gives index -1 (0.6) and -2 gives index -3 (0.4). Channel 4 (index 3), -3 (index -4) and
// the fraction 1.5 throw IndexError.
TEST(ChannelLists, WavelengthLookupsAreBoundsChecked) {
    const NdArray<double> w{0.4, 0.5, 0.6};
    EXPECT_EQ(report::wavelengthOfChannel(w, 1), 0.4);
    EXPECT_EQ(report::wavelengthOfChannel(w, 3), 0.6);
    EXPECT_EQ(report::wavelengthOfChannel(w, 0), 0.6);
    EXPECT_EQ(report::wavelengthOfChannel(w, -2), 0.4);
    for (double bad : {4.0, -3.0, 1.5}) EXPECT_THROW(report::wavelengthOfChannel(w, bad), IndexError) << bad;

    ProfileRun run("p1_20m");
    // Channel 13 lies past the band list. Its number line is logged before the wavelength lookup
    // throws.
    run.p->_measure_c = NdArray<double>{13};
    EXPECT_THROW(run.p->log_file3(), IndexError);
    EXPECT_EQ(run.log->texts().back(), "channel       13");
}

TEST(Results, WindowsInNanometresWhileTheirInterpolationIsOn) {
    struct Case {
        int64_t i940, i1400;
        std::vector<const char*> regions;
    };
    // Enabling 940/1130 gives the 940 and 1130 windows and enabling 1400 gives 1400 and 1900. When
    // both are on, only 940 and 1130 are printed.
    const Case cases[] = {{1, 1, {"940", "1130"}}, {0, 1, {"1400", "1900"}}, {1, 0, {"940", "1130"}}, {0, 0, {}}};
    for (const Case& c : cases) {
        ProfileRun run("p1_20m");
        run.cfg->setInt("intpol940_1130", c.i940);
        run.cfg->setInt("intpol1400", c.i1400);
        std::vector<std::string> got;
        for (const auto& s : report(run))
            if (s.rfind("Start/Stop for interpolation in ", 0) == 0) got.push_back(s.substr(32, s.find(' ', 32) - 32));
        EXPECT_EQ(got, std::vector<std::string>(c.regions.begin(), c.regions.end())) << c.i940 << c.i1400;
    }
}

TEST(Results, WaterFractionOfDeShadowing) {
    const std::string thresholds =
        "De-shadowing: shadow mask uses \"water reflectance thresholds thr(NIR) and thr(SWIR1)\" ";
    struct Case {
        int64_t water, back;
        bool above;
    };
    // 100 x 200 pixels; an all-background tile has fraction 0.
    const Case cases[] = {{3000, 0, false}, {3001, 0, true}, {2000, 10000, true}, {0, 20000, false}, {5, 20000, false}};
    for (const Case& c : cases) {
        ProfileRun run("p5_nothing_found");
        run.p->_np_water = c.water;
        run.p->_cntback = c.back;
        const auto t = report(run);
        EXPECT_EQ(std::find(t.begin(), t.end(), thresholds) != t.end(), c.above) << c.water << " " << c.back;
    }
}

TEST(Results, SaturationCriterionIsOneFormat) {
    // The data type sets the saturation level written into the format: 1 gives 255, 2 gives 32767
    // and 12 gives 65535. Type 0 gives no line.
    for (const auto& [datyp, level] : {std::pair{1, "255"}, std::pair{2, "32767"}, std::pair{12, "65535"}, std::pair{0, ""}}) {
        ProfileRun run("p1_20m");
        run.p->_datyp = datyp;
        run.p->_rel_saturation = 0.95;
        run.p->log_file3();
        const auto& records = run.log->records();
        const auto rec = std::find_if(records.begin(), records.end(),
                                      [](const auto& r) { return r.format.rfind("rel. saturation", 0) == 0; });
        if (datyp == 0) {
            EXPECT_EQ(rec, records.end());
            continue;
        }
        ASSERT_NE(rec, records.end());
        // The level is part of the format text itself; only b is a placeholder, printed as %4.2f.
        EXPECT_EQ(rec->format, std::string("rel. saturation DN(sat) higher or equal to b*") + level + " with b = %4.2f");
        EXPECT_EQ(rec->text(), std::string("rel. saturation DN(sat) higher or equal to b*") + level + " with b = 0.95");
    }
}

}  // namespace
}  // namespace vqr::testing
