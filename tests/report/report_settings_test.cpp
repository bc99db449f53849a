/*
 * Tests the settings part of the report: the smoothing box size from report::smoothingBox, the
 * text of the cirrus water vapour threshold, the sub-scene branch, the calibration table for fewer
 * than nine bands and the water vapour option lines. Apart from the direct smoothingBox checks,
 * each test builds a ProfileRun from a named profile, changes a field or configuration item and
 * searches the texts from one log_file3 run with has().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "interfaces/errors.h"
#include "report/profile.h"
#include "report/report.h"

namespace vqr::testing {
namespace {

// The box is smooth/pixel truncated, made odd by adding 1 to even results, and clamped to 1..51.
// 120/20 = 6 gives 7, 1000/60 = 16.7 gives 16 and then 17, 1010/20 = 50.5 gives 50 and then 51,
// and -100/20 is raised to 1. A pixel size of 0 or an infinite smoothing gives the maximum of 51.
TEST(SmoothingBox, ClampedTruncatedAndOdd) {
    struct Case {
        double smooth, pixel;
        int64_t n;
    };
    const Case cases[] = {
        {100, 20, 5}, {120, 20, 7}, {70, 20, 3}, {10, 20, 1}, {0, 20, 1}, {1000, 60, 17}, {1010, 20, 51}, {2000, 20, 51},
        {58, 20, 3},      // 2.9 truncates to 2, then odd
        {-100, 20, 1},    // below 1
        {100, 0, 51},     // no division by a pixel size of 0
        {0, 0, 51},
        {INFINITY, 20, 51},
    };
    for (const Case& c : cases) EXPECT_EQ(report::smoothingBox(c.smooth, c.pixel), c.n) << c.smooth << " / " << c.pixel;
    // A NaN in either argument throws DomainError instead of giving a size.
    EXPECT_THROW(report::smoothingBox(std::nan(""), 20), DomainError);
    EXPECT_THROW(report::smoothingBox(100, std::nan("")), DomainError);
}

// Runs the report once on the prepared run and returns every logged text in logging order.
std::vector<std::string> report(ProfileRun& run) {
    run.p->log_file3();
    return run.log->texts();
}

// True when some logged line equals the text exactly.
bool has(const std::vector<std::string>& t, const std::string& line) { return std::find(t.begin(), t.end(), line) != t.end(); }

TEST(CirrusNotice, ThresholdIsTheTextOfTheCentimetres) {
    // The threshold is printed divided by 1000 with one decimal: 600 gives "0.6" and 25000 gives
    // "25.0".
    for (const auto& [thr, text] : {std::pair{600.0, "0.6"}, std::pair{1000.0, "1.0"}, std::pair{25000.0, "25.0"}}) {
        ProfileRun run("p1_20m");
        run.p->_wv_thr_cirrus = thr;
        const auto t = report(run);
        EXPECT_TRUE(has(t, std::string("or average water vapor column of scene below threshold = ") + text + " [cm]")) << thr;
    }
}

// In tiling mode 2 with nine tiles, a sub-scene line and the input and final visibility lines
// follow the aerosol type. The terrain, haze and cirrus lines of the whole-scene status are
// absent.
TEST(Settings, SubSceneBranchReplacesTheSceneStatus) {
    ProfileRun run("p3_haze_withdrawn");
    run.p->_mode_tiling = 2;
    run.p->_ntx_nty = 9;
    const auto t = report(run);
    const auto at = std::find(t.begin(), t.end(), "Aerosol Type: Rural");
    ASSERT_NE(at, t.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, at + 5),
              (std::vector<std::string>{"Sub-scene 2of 9", "Input self._visibility [km] =   40.0",
                                        "Final self._visibility [km] =   30.0", "Pixel size [m] =   20.00"}));
    EXPECT_FALSE(has(t, "Fennrock (rugged terrain)"));
    EXPECT_FALSE(has(t, "Haze removal: yes "));
    EXPECT_FALSE(has(t, "Cirrus Detection and Removal "));
}

TEST(Settings, CalibrationTableForFewerThanNineBands) {
    // With 8 bands a calibration table with rows 0 to 7 is printed and _n_bands1 is set to 8. With
    // 9 bands there is no table and _n_bands1 stays empty.
    for (int64_t bands : {8, 9}) {
        ProfileRun run("p1_20m");
        run.p->_n_bands = bands;
        const auto t = report(run);
        const auto head = std::find(t.begin(), t.end(), "band _c0 c1 [mW/cm2 sr micron]");
        if (bands == 9) {
            EXPECT_EQ(head, t.end());
            EXPECT_FALSE(run.p->_n_bands1.has_value());
            continue;
        }
        ASSERT_NE(head, t.end());
        // Each row gives the band index in six columns and the two coefficients in %16.5e style.
        EXPECT_EQ(*(head + 1), "     0     0.00000e+00     1.00000e-02");
        EXPECT_EQ(*(head + 8), "     7     0.00000e+00     1.00000e-02");
        EXPECT_EQ(*(head + 9), "iwv_watermask (water vapor for water pixels) = 1");
        EXPECT_EQ(run.p->_n_bands1, 8);
    }
}

TEST(Settings, NoWaterVapourOptionsOutsideOneToThree) {
    // Only iwaterwv 3 gives the water mask and map lines, and only 4 gives the SWCVR line; 0 and 5
    // give neither.
    for (int64_t iwaterwv : {0, 3, 4, 5}) {
        ProfileRun run("p1_20m");
        run.cfg->setInt("iwaterwv", iwaterwv);
        const auto t = report(run);
        EXPECT_EQ(has(t, "iwv_watermask (water vapor for water pixels) = 1"), iwaterwv == 3) << iwaterwv;
        EXPECT_EQ(has(t, "see water vapor map"), iwaterwv == 3) << iwaterwv;
        EXPECT_EQ(has(t, "Thermal Split-Window Covariance-Variance Ratio SWCVR "), iwaterwv == 4) << iwaterwv;
    }
}

}  // namespace
}  // namespace vqr::testing
