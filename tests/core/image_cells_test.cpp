/*
 * Checks image_cells, which splits a raster into inclusive [start, end] row and column bounds, and
 * column_subset, which picks a column strip from a 2x2 view-zenith grid. The cases show row cells
 * twice the given length and column cells of that length, with the last cell taking the remainder:
 * with 915, a 1000 x 1000 tile gives rows {0, 999} and columns {0, 914} and {915, 999}. Sizes or
 * lengths of zero or less throw DomainError.
 */
#include "core/image_cells.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "interfaces/errors.h"

namespace vqr {
namespace {

using Bounds = std::vector<std::pair<int64_t, int64_t>>;

Bounds rowsOf(const NdArray<int64_t>& a) {
    Bounds out;
    for (int64_t i = 0; i < a.rows(); ++i) out.emplace_back(a(i, 0), a(i, 1));
    return out;
}

TEST(ImageCells, CellGridsOfTypicalTiles) {
    struct Case {
        int64_t nrow, ncol;
        Bounds rows, cols;
    };
    const std::vector<Case> cases = {
        {5490, 5490, {{0, 1829}, {1830, 3659}, {3660, 5489}},
         {{0, 914}, {915, 1829}, {1830, 2744}, {2745, 3659}, {3660, 4574}, {4575, 5489}}},
        {1830, 1830, {{0, 1829}}, {{0, 914}, {915, 1829}}},
        {1000, 1000, {{0, 999}}, {{0, 914}, {915, 999}}},
        {2000, 500, {{0, 1829}, {1830, 1999}}, {{0, 499}}},
        {1, 1, {{0, 0}}, {{0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nrow << " x " << c.ncol);
        const ImageCells cells = image_cells(c.nrow, c.ncol, 915);
        EXPECT_EQ(cells.ny_cell, static_cast<int64_t>(c.rows.size()));
        EXPECT_EQ(cells.nx_cell, static_cast<int64_t>(c.cols.size()));
        EXPECT_EQ(cells.ycell.shape(), (Shape{cells.ny_cell, 2}));
        EXPECT_EQ(rowsOf(cells.ycell), c.rows);
        EXPECT_EQ(rowsOf(cells.xcell), c.cols);
    }
}

// For every small size and length tried, the first cell starts at 0, the last ends at n - 1, and
// each cell starts one past the end of the one before.
TEST(ImageCells, CellsTileTheRasterWithoutGapOrOverlap) {
    for (int64_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13}) {
        for (int64_t len : {1, 2, 3, 4}) {
            const ImageCells cells = image_cells(n, n, len);
            for (const auto* a : {&cells.xcell, &cells.ycell}) {
                EXPECT_EQ((*a)(0, 0), 0);
                EXPECT_EQ((*a)(a->rows() - 1, 1), n - 1);
                for (int64_t i = 1; i < a->rows(); ++i) EXPECT_EQ((*a)(i, 0), (*a)(i - 1, 1) + 1);
            }
        }
    }
}

TEST(ImageCells, RejectsSizesWithoutCells) {
    EXPECT_THROW(image_cells(10, 10, 0), DomainError);
    EXPECT_THROW(image_cells(0, 10, 915), DomainError);
    EXPECT_THROW(image_cells(10, -1, 915), DomainError);
}

// When the first-row corners differ by 10 or more, the strip width is ncol * 10 / difference,
// truncated: 1000 * 10 / 20 = 500 and 1000 * 10 / 30 = 333.
TEST(ColumnSubset, StripNearestToNadir) {
    struct Case {
        double left, right;
        int64_t itilt;
        std::array<int64_t, 2> strip;
    };
    const std::vector<Case> cases = {
        {22.0, 2.0, 0, {0, 999}},   // no restriction whatever the angles
        {12.0, 2.0, 1, {0, 999}},   // difference 10: fact 1
        {2.0, 22.0, 1, {0, 500}},   // nadir towards the first column
        {22.0, 2.0, 1, {500, 999}}, // nadir towards the last column
        {5.0, 5.0, 1, {0, 999}},    // equal corners
        {2.0, 42.0, -1, {0, 250}},  // any non-zero switch restricts
        {2.0, 32.0, 1, {0, 333}},   // truncation, not rounding (333.33)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " / " << c.right << " itilt " << c.itilt);
        // The second row holds 99 and -99, so any use of it would change the strip; only the
        // first-row corners decide it.
        const NdArray<double> vza(Shape{2, 2}, {c.left, c.right, 99.0, -99.0});
        EXPECT_EQ(column_subset(vza, 1000, c.itilt), c.strip);
    }
}

TEST(ColumnSubset, RejectsBadGrids) {
    // A grid that is not 2x2 throws ShapeError, and a NaN corner throws DomainError.
    EXPECT_THROW(column_subset(NdArray<double>(Shape{2, 3}, 1.0), 100, 1), ShapeError);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(column_subset(NdArray<double>(Shape{2, 2}, {nan, 3.0, 0.0, 0.0}), 100, 1), DomainError);
}

}  // namespace
}  // namespace vqr
