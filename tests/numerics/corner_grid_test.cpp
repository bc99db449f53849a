/*
 * Tests CornerGrid, which spreads a grid of node values bilinearly over a rows x cols raster, with
 * the first and last nodes on the first and last pixels of each axis. raster gives the whole image
 * as float, and window gives a sub-rectangle with inclusive bounds. at and rowValues give double
 * values, and RowReader gives a pointer to a row's values for rows asked for in any order. Bad
 * shapes and out-of-range indices throw.
 */
#include "numerics/corner_grid.h"

#include <gtest/gtest.h>

#include <vector>

#include "interfaces/errors.h"

namespace vqr {
namespace {

// Upper left 10, upper right 20, lower left 40, lower right 80: every corner and both axes
// distinguishable, so a transposition or a stretched axis shows.
const NdArray<double> kCorners(Shape{2, 2}, {10.0, 20.0, 40.0, 80.0});

// Closed form of the bilinear surface through the corners at fractions (u down, v across).
double surface(double u, double v) { return 10.0 + 10.0 * v + 30.0 * u + 30.0 * u * v; }

TEST(CornerGrid, CornerPixelsTakeTheCornerValuesAndTheRestIsBilinear) {
    // Sizes include the smallest 2 x 2 and a large 1830 x 1830 square.
    for (auto [rows, cols] : {std::pair<int64_t, int64_t>{5, 9}, {2, 2}, {7, 3}, {1830, 1830}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        const CornerGrid g(kCorners, rows, cols);
        const NdArray<float> r = g.raster();
        ASSERT_EQ(r.shape(), (Shape{rows, cols}));
        EXPECT_EQ(r(0, 0), 10.0f);
        EXPECT_EQ(r(0, cols - 1), 20.0f);
        EXPECT_EQ(r(rows - 1, 0), 40.0f);
        EXPECT_EQ(r(rows - 1, cols - 1), 80.0f);
        // Visits about seven rows and columns per axis; the stride of at least 1 stops small
        // rasters from looping forever on a zero step.
        for (int64_t i = 0; i < rows; i += std::max<int64_t>(1, rows / 7))
            for (int64_t j = 0; j < cols; j += std::max<int64_t>(1, cols / 7)) {
                // u and v run from 0 at the first pixel to 1 at the last pixel of their axis.
                const double u = double(i) / double(rows - 1), v = double(j) / double(cols - 1);
                EXPECT_NEAR(g.at(i, j), surface(u, v), 1e-12);
                // raster holds the double values of at rounded to float.
                EXPECT_EQ(r(i, j), static_cast<float>(g.at(i, j)));
            }
    }
}

// With a single row, u is 0, so only the top corners take part: 10, 15, 20.
TEST(CornerGrid, OneRowOrColumnSitsAtPositionZero) {
    const NdArray<float> row = CornerGrid(kCorners, 1, 3).raster();
    EXPECT_EQ(row.vec(), (std::vector<float>{10.0f, 15.0f, 20.0f}));
    const NdArray<float> col = CornerGrid(kCorners, 3, 1).raster();
    EXPECT_EQ(col.vec(), (std::vector<float>{10.0f, 25.0f, 40.0f}));
    EXPECT_EQ(CornerGrid(kCorners, 1, 1).raster().vec(), (std::vector<float>{10.0f}));
}

TEST(CornerGrid, LargerGridsPlaceTheirNodesEvenly) {
    // 3 x 3 nodes over 5 x 5 pixels: nodes at pixels 0, 2 and 4 of each axis.
    const NdArray<double> nodes(Shape{3, 3}, {0, 1, 2, 10, 11, 12, 20, 21, 22});
    const NdArray<float> r = CornerGrid(nodes, 5, 5).raster();
    EXPECT_EQ(r(2, 2), 11.0f);
    EXPECT_EQ(r(4, 2), 21.0f);
    // Pixel (1, 3) lies halfway between nodes (0, 1) = 1, (0, 2) = 2, (1, 1) = 11 and (1, 2) = 12,
    // whose mean is 6.5.
    EXPECT_EQ(r(1, 3), 6.5f);
    EXPECT_EQ(r(4, 4), 22.0f);
}

TEST(CornerGrid, WindowsMatchTheTileRaster) {
    const CornerGrid g(kCorners, 11, 13);
    const NdArray<float> all = g.raster();
    // Bounds are inclusive: rows 3 to 7 and columns 5 to 12 give 5 x 8.
    const NdArray<float> w = g.window(3, 7, 5, 12);
    ASSERT_EQ(w.shape(), (Shape{5, 8}));
    for (int64_t i = 0; i < 5; ++i)
        for (int64_t j = 0; j < 8; ++j) EXPECT_EQ(w(i, j), all(3 + i, 5 + j));
}

TEST(CornerGrid, RowValuesAreThePixelAngles) {
    for (const int64_t cols : {1, 13}) {
        const CornerGrid g(kCorners, 11, cols);
        for (const int64_t r : {0, 4, 10}) {
            const std::vector<double> row = g.rowValues(r);
            ASSERT_EQ(row.size(), static_cast<size_t>(cols));
            for (int64_t c = 0; c < cols; ++c) EXPECT_EQ(row[static_cast<size_t>(c)], g.at(r, c));
        }
        // Row 11 is one past the last of 11 rows.
        EXPECT_THROW(g.rowValues(11), IndexError);
    }
}

TEST(CornerGrid, RowReaderGivesTheRowValuesInAnyOrder) {
    NdArray<double> grid(Shape{3, 4}, 0.0);
    // i·i mod 7 gives node values with no linear pattern, so a wrong row or column shows.
    for (int64_t i = 0; i < grid.size(); ++i) grid.data()[i] = 10.0 + 3.7 * static_cast<double>(i * i % 7);
    for (const auto& [rows, cols] : {std::pair<int64_t, int64_t>{11, 13}, {1, 5}, {7, 1}}) {
        const CornerGrid g(grid, rows, cols);
        CornerGrid::RowReader read(g);
        // Rows are asked for out of order and row 0 twice; each pointer is read before the next
        // call.
        for (const int64_t r : {int64_t{0}, rows - 1, rows / 2, int64_t{0}, rows / 3}) {
            const double* v = read(r);
            const std::vector<double> want = g.rowValues(r);
            for (int64_t c = 0; c < cols; ++c) EXPECT_EQ(v[c], want[static_cast<size_t>(c)]) << r << ", " << c;
        }
        EXPECT_THROW(read(rows), IndexError);
    }
}

TEST(CornerGrid, RejectsBadShapesAndWindows) {
    EXPECT_THROW(CornerGrid(NdArray<double>(Shape{4}, 1.0), 3, 3), ShapeError);
    EXPECT_THROW(CornerGrid(kCorners, 0, 3), ShapeError);
    const CornerGrid g(kCorners, 4, 4);
    // Row 4 is past the last row of a 4 x 4 grid, and a first row after the last row is also
    // rejected.
    EXPECT_THROW(g.window(0, 4, 0, 3), IndexError);
    EXPECT_THROW(g.window(2, 1, 0, 3), IndexError);
    EXPECT_THROW(g.at(-1, 0), IndexError);
}

}  // namespace
}  // namespace vqr
