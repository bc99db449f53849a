/*
 * Checks set_nadir_geometry, which turns 2x2 sun and view angle grids into four floats. With a
 * zero tilt switch the result is 0, 0, a sun zenith and 0. The sun zenith is the mean of the grid
 * when the first-row view zeniths differ by less than 10. Otherwise it is the mean of each row's
 * sun zenith interpolated at a position clamped to the grid, with a non-finite position taken as
 * column 0. With a non-zero switch the four values are taken at the strip edge in the order of the
 * vza, vaa, sza and saa grids.
 */
#include "core/nadir_geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "interfaces/errors.h"

namespace vqr {
namespace {

NdArray<double> grid(double a, double b, double c, double d) { return NdArray<double>(Shape{2, 2}, {a, b, c, d}); }

const NdArray<double> kSza = grid(30, 32, 34, 36);
const NdArray<double> kSaa = grid(150, 152, 151, 153);
const NdArray<double> kVaa = grid(100, 104, 101, 105);

TEST(SetNadirGeometry, NadirViewTakesTheSunZenithMeanOrTheStripEdges) {
    struct Case {
        const char* what;
        NdArray<double> vza;
        float solze;
    };
    const std::vector<Case> cases = {
        {"difference below 10: mean", grid(3, 9, 3, 9), 33.0f},
        // 10 or more: first row at 1 - 2/12, last row at 1 - 2/12
        {"difference exactly 10: interpolation", grid(12, 2, 12, 2), 0.5f * (float(30 + 2 * (1 - 2.0 / 12)) + float(34 + 2 * (1 - 2.0 / 12)))},
        {"first row at 0.75, last row at 0.5", grid(20, 5, 10, 5), 0.5f * (31.5f + 35.0f)},
        {"positions clamped into the grid", grid(20, -20, 20, 40), 0.5f * (32.0f + 34.0f)},
        // A view zenith of 0 in a ratio's denominator gives no position on the grid: column 0.
        {"infinite positions", grid(0, -12, 0, -12), 0.5f * (30.0f + 34.0f)},
        {"NaN last-row position", grid(20, 5, 0, 0), 0.5f * (31.5f + 34.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = set_nadir_geometry(kSza, kSaa, c.vza, kVaa, 0);
        EXPECT_EQ(g[0], 0.0f);
        EXPECT_EQ(g[1], 0.0f);
        EXPECT_FLOAT_EQ(g[2], c.solze);
        EXPECT_EQ(g[3], 0.0f);
    }
}

TEST(SetNadirGeometry, TiltedViewAtTheStripEdge) {
    struct Case {
        const char* what;
        NdArray<double> vza;
        std::array<float, 4> expected;
    };
    const std::vector<Case> cases = {
        {"delt 6, fact 1, ind 0", grid(2, 8, 2, 8), {8, 105, 36, 153}},
        // fact 0.5: X[0, 0] + 0.5 |X[0, 0] - X[0, 1]| + 0.5 |X[1, 0] - X[0, 0]|
        {"delt 20, fact 0.5, ind 0", grid(2, 22, 2, 22), {12, 100 + 2 + 0.5f, 30 + 1 + 2, 150 + 1 + 0.5f}},
        // equal corners take the last column: X[0, 1] + |X[0, 0] - X[0, 1]| + |X[1, 1] - X[0, 1]|
        {"equal corners, ind 1", grid(5, 5, 5, 5), {5, 104 + 4 + 1, 32 + 2 + 4, 152 + 2 + 1}},
        {"nadir towards the last column", grid(22, 2, 22, 2), {12, 104 + 2 + 0.5f, 32 + 1 + 2, 152 + 1 + 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set_nadir_geometry(kSza, kSaa, c.vza, kVaa, 1), c.expected);
    }
}

TEST(SetNadirGeometry, RejectsGridsThatAreNot2x2) {
    EXPECT_THROW(set_nadir_geometry(kSza, kSaa, NdArray<double>(Shape{4}, 1.0), kVaa, 0), ShapeError);
    EXPECT_THROW(set_nadir_geometry(NdArray<double>(Shape{3, 2}, 1.0), kSaa, kSza, kVaa, 1), ShapeError);
}

}  // namespace
}  // namespace vqr
