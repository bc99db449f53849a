/*
 * Tests the closing part of the report that log_file3 writes: the path-radiance factor lines and
 * blue summary, the BRDF option block, the negative-reflectance reset table and the saturation
 * table. Each test builds a ProfileRun from a named state profile, changes a few fields of its
 * processor `p`, runs log_file3 and compares the texts the run's logger holds. The two helpers are
 * report(), which runs the report and returns the texts, and linesFrom(), which cuts out a window
 * of lines that starts at a given prefix. Some cases also check processor fields that log_file3
 * sets as it writes, such as _bxx_band.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "interfaces/errors.h"
#include "report/profile.h"
#include "report/report.h"

namespace vqr::testing {
namespace {

// Runs the report once on the prepared run and returns every logged text in logging order.
std::vector<std::string> report(ProfileRun& run) {
    run.p->log_file3();
    return run.log->texts();
}

// The lines from the first one that starts with `from`, `count` of them (fewer at the end).
std::vector<std::string> linesFrom(const std::vector<std::string>& t, const std::string& from, size_t count) {
    // rfind(from, 0) only looks for a match that starts at position 0, so this is a prefix test on
    // each line.
    const auto at = std::find_if(t.begin(), t.end(), [&](const std::string& s) { return s.rfind(from, 0) == 0; });
    // An empty result means no line starts with the prefix; the tests rely on this to show that a
    // block is absent.
    if (at == t.end()) return {};
    // The end of the window is clamped to the lines that are left: with 3 lines after the match
    // and count 12, the result holds those 3.
    return {at, at + static_cast<std::ptrdiff_t>(std::min<size_t>(count, static_cast<size_t>(t.end() - at)))};
}

// Factors of 0.97 and 1.03 are the bounds that still count as "less than 3%", while 0.969 and
// 1.031 fall just outside. With _blue_band 0 the text names the green band instead, and a factor
// of 1.2 leaves no line at all between the factor line and the red line.
TEST(PathRadiance, FactorLinesByBandAndFactor) {
    const std::string more = "sc deviates from standard aerosol more than 3%. Lpath(";
    const std::string less = "sc deviates from standard aerosol less than 3%. Lpath(blue -red) not modified";
    struct Case {
        int64_t blue;
        double sc;
        std::vector<std::string> lines;  // between the factor line and the red path-radiance line
    };
    // The lines field holds exactly what appears between the first factor line and the red LUT
    // line.
    const Case cases[] = {
        {1, 0.969, {more + "blue -red) modified"}},
        {1, 0.97, {less}},
        {1, 1.03, {less}},
        {1, 1.031, {more + "blue -red) modified"}},
        {0, 1.2, {}},
        {0, 0.96, {more + "green-red) modified"}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the band flag and the factor of the case in progress.
        SCOPED_TRACE(std::to_string(c.blue) + " " + std::to_string(c.sc));
        ProfileRun run("p4_negative_path_radiance");
        run.p->_blue_band = c.blue;
        run.p->_sc_lp_blu = c.sc;
        const auto t = report(run);
        // The factor line is the first one that starts with "Lp( " and also contains "sc ="; other
        // "Lp( " lines without a factor are skipped.
        const auto factor = std::find_if(t.begin(), t.end(), [](const auto& s) { return s.rfind("Lp( ", 0) == 0 && s.find("sc =") != std::string::npos; });
        const auto red = std::find_if(t.begin(), t.end(), [](const auto& s) { return s.rfind("Lp(red,LUT)", 0) == 0; });
        // ASSERT leaves the whole test body, so a broken case also skips the cases that follow it.
        ASSERT_TRUE(factor != t.end() && red != t.end() && factor < red);
        EXPECT_EQ(std::vector<std::string>(factor + 1, red), c.lines);
        // log_file3 sets _bxx_band as a side effect: 1 when a blue band is set, 2 otherwise.
        EXPECT_EQ(run.p->_bxx_band, c.blue ? 1 : 2);
    }
}

// With no reference pixels the summary reports a calibration problem and a negative path radiance,
// with both blue Lp values at -0.750; the dratio line prints the field itself, so 1.25 appears as
// " 1.250".
TEST(PathRadiance, BlueSummaryWithoutReferencePixels) {
    ProfileRun run("p4_negative_path_radiance");
    run.p->_blue_band = 1;
    run.p->_npref = 0;
    run.p->_dratio_aeros = 1.25;
    const auto t = report(run);
    // Twelve lines from the title cover the whole blue/red summary block down to the dratio line.
    EXPECT_EQ(linesFrom(t, "Information about Lpath", 12),
              (std::vector<std::string>{
                  "Information about Lpath in blue /red channels:",
                  "Blue band 1 at  0.4900 micron",
                  "Red band 3 at  0.6650 micron",
                  "Calibration problem in blue (and possibly red) band",
                  "Aerosol path radiance negative ",
                  "Lpath(blue ,scene)= Lp = L(total) - L(reflected) employing the",
                  "correlation rho(blue ) = x * rho(red) for vegetation for L(reflected)",
                  "where x = 0.600 blue  to red correlation coefficient.",
                  "Aerosol dratio = Lp(blue ,scene)/Lp(red,scene) / Lp(blue ,LUT)/Lp(red,LUT)",
                  "Lp( blue , LUT) = -0.750 [mW cm-2 sr-1 um-1]",
                  "Lp( blue , scene) = -0.750 [mW cm-2 sr-1 um-1]",
                  "Aerosol behavior dratio( blue  /red) =  1.250",
              }));
}

TEST(PathRadiance, BandWavelengthAtTheBandPosition) {
    // At 10 m band number 1 (blue) is position 0 and band 3 (red) position 2.
    ProfileRun run("p2_10m_calibration");
    // A positive _iscale_path status turns the path-radiance summary on, which this profile needs
    // for the band lines to appear.
    run.p->_iscale_path = 1;
    const auto t = report(run);
    EXPECT_EQ(linesFrom(t, "Blue band", 2),
              (std::vector<std::string>{"Blue band 1 at  0.4900 micron", "Red band 3 at  0.6650 micron"}));
}

// For statuses 0 and -1 the visibility summary is absent and _bxx_band stays 0, while the BRDF
// block is still written, so only the summary depends on the status.
TEST(PathRadiance, NoSummaryUnlessTheStatusIsPositive) {
    for (int64_t status : {0, -1}) {
        ProfileRun run("p4_negative_path_radiance");
        run.p->_iscale_path = status;
        const auto t = report(run);
        EXPECT_TRUE(linesFrom(t, "Summary of visibility", 1).empty());
        EXPECT_EQ(run.p->_bxx_band, 0);
        EXPECT_FALSE(linesFrom(t, "option for empirical BRDF", 1).empty());
    }
}

// Each _ibrdf code has one description line. Code 3 prints a threshold line instead, and its
// percentage line comes one row earlier (t[3]) than for the other codes (t[4]). In this profile a
// _cnt_brdf of 20000 comes out as 100.0 percent.
TEST(Brdf, OneDescriptionPerCode) {
    const std::pair<int64_t, std::string> cases[] = {
        {1, "Cover independent BRDF correction, linear function { cos(i) / cos(t) }"},
        {2, "Cover independent BRDF correction, sqrt function sqrt{ cos(i) / cos(t) }"},
        {11, "Cover dependent BRDF corr., non-veg: linear { cos(i) / cos(t) }, veget.: { cos(i) / cos(t) }^b, with b=3/4 and b=1/3 for lambda below 720 nm and lambda above 720 nm, respectively"},
        {12, "Cover dependent BRDF corr., non-veg: linear { cos(i) / cos(t) }, veget.: { cos(i) / cos(t) }^b, with b=3/4 and b=1.0 for lambda below 720 nm and lambda above 720 nm, respectively"},
        {22, "Cover dependent BRDF corr., non-veg: sqrt { cos(i) / cos(t) }, veget.: { cos(i) / cos(t) }^b, with b=3/4 and b=1.0 for lambda below 720 nm and lambda above 720 nm, respectively"},
        {3, "Threshold incidence angle t=beta_T [degr.] = 60.300"},
    };
    for (const auto& [code, line] : cases) {
        ProfileRun run("p4_negative_path_radiance");
        run.p->_ibrdf = code;
        run.p->_cnt_brdf = 20000;
        const auto t = linesFrom(report(run), "option for empirical BRDF", 5);
        // Stops the whole test if the block is shorter than five lines, so the t[4] access below
        // cannot run past the end.
        ASSERT_GE(t.size(), 5u);
        EXPECT_EQ(t[0], "option for empirical BRDF correction self._ibrdf = " + std::to_string(code));
        EXPECT_EQ(t[1], line);
        EXPECT_EQ(code == 3 ? t[3] : t[4], "PER CENT of image pixels modified = 100.0");
    }
    // With _iter_terrain 0 the BRDF block is missing altogether, whatever the code.
    ProfileRun flat("p4_negative_path_radiance");
    flat.p->_iter_terrain = 0;
    EXPECT_TRUE(linesFrom(report(flat), "option for empirical BRDF", 1).empty());
}

TEST(NegativeTable, ResetTextsByWavelength) {
    struct Case {
        double lambda;
        float scale;
        const char* text;
    };
    const Case cases[] = {
        {0.45, 10000.f, "reset to 0.25% reflectance"}, {0.5, 10000.f, "reset to 0.25% reflectance"},
        {0.58, 10000.f, "reset to 0.50% reflectance"}, {0.7, 10000.f, "reset to 0.25% reflectance"},
        {0.865, 10000.f, "reset to 0.00% reflectance"}, {0.45, 0.f, ""}, {0.865, -1.f, ""},
    };
    for (const Case& c : cases) {
        ProfileRun run("p4_negative_path_radiance");
        // The row that starts " 1.0, " prints _wvlsen[1], so changing that entry moves the
        // wavelength shown in the row.
        run.p->_wvlsen->at(1) = c.lambda;
        run.p->_dnScale = c.scale;
        const auto rows = linesFrom(report(run), " 1.0, ", 1);
        ASSERT_EQ(rows.size(), 1u);
        char expect[200];
        // The expected row prints the wavelength in nanometres as %10.1f (0.58 gives "     580.0")
        // and the text right-aligned in 43 columns; an empty text gives 43 spaces.
        std::snprintf(expect, sizeof expect, " 1.0, %10.1f,          2.5, %43s", c.lambda * 1000, c.text);
        EXPECT_EQ(rows[0], expect) << c.lambda;
        // Checks directly that a nonpositive scale leaves the final 43 characters blank.
        if (c.scale <= 0) {
            EXPECT_EQ(rows[0].substr(rows[0].size() - 43), std::string(43, ' '));
        }
    }
}

// A band position that is not whole (1.5), lies past the list (12.0) or is negative (-1.0) throws
// IndexError. The first row that was already logged stays in the log, and nothing is logged after
// it.
TEST(NegativeTable, BandPositionMustBeAWholeNumberInsideTheList) {
    for (double nj : {1.5, 12.0, -1.0}) {
        ProfileRun run("p4_negative_path_radiance");
        run.p->_neg_pixels_channels[1] = nj;
        EXPECT_THROW(run.p->log_file3(), IndexError) << nj;
        const auto t = run.log->texts();
        EXPECT_EQ(t.back().rfind(" 1.0, ", 0), 0u) << "the first row stays, nothing after it";
    }
    ProfileRun run("p4_negative_path_radiance");
    // A channel count of 31 also makes the table throw IndexError.
    run.p->_neg_channels = 31;
    EXPECT_THROW(run.p->log_file3(), IndexError);
}

// After these two changes the expected last line of the report is the seventh reset row, which
// means no saturation table follows it.
TEST(SaturationTable, BandsAtOnePercentOrMore) {
    ProfileRun run("p4_negative_path_radiance");
    auto& sat = *run.p->_band_saturated;
    sat[3] = 0.999f;
    sat[8] = 0.0f;
    const auto t = report(run);
    EXPECT_EQ(t.back(), " 7.0,      865.0,         12.0,                  reset to 0.00% reflectance") << "no saturation table";
}

TEST(SaturationTable, NoStatisticsWithoutTheReflectanceStep) {
    // Until the reflectance preparation has run the field holds no value: no table, no error.
    ProfileRun run("p4_negative_path_radiance");
    // Empties the optional, as it is before the reflectance preparation has run.
    run.p->_band_saturated.reset();
    const auto t = report(run);
    EXPECT_EQ(t.back(), " 7.0,      865.0,         12.0,                  reset to 0.00% reflectance");
}

}  // namespace
}  // namespace vqr::testing
