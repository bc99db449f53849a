/*
 * Divides a raster into a grid of cells and picks the column strip used when the view is tilted.
 * image_cells sizes the grid with cellCount and fills the inclusive row and column ranges with
 * bounds. column_subset derives its strip from the view-zenith difference across the top row of
 * the corner grid.
 */
#include "core/image_cells.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "interfaces/errors.h"

namespace vqr {
namespace {

// For example, count 3, length 4 and total 10 give [0,3], [4,7] and [8,9]. Only the last range is
// clipped, to total - 1.
NdArray<int64_t> bounds(int64_t count, int64_t length, int64_t total) {
    NdArray<int64_t> out(Shape{count, 2});
    for (int64_t i = 0; i < count; ++i) {
        out(i, 0) = i * length;
        out(i, 1) = std::min((i + 1) * length - 1, total - 1);
    }
    return out;
}

// This is a ceiling division with at least one cell. Total 10 and length 4 give 2, plus 1 for the
// remainder, so 3. Total 3 and length 4 give a single cell holding all 3.
int64_t cellCount(int64_t total, int64_t length) {
    int64_t n = std::max<int64_t>(total / length, 1);
    if (total > length && total % length > 0) ++n;
    return n;
}

// The host truncates toward zero into a 32-bit integer; NaN has no integer.
int64_t truncate32(double x) {
    if (std::isnan(x)) throw DomainError("column strip of a NaN view zenith");
    const double t = std::trunc(x);
    return static_cast<int64_t>(std::clamp(t, double{std::numeric_limits<int32_t>::min()},
                                           double{std::numeric_limits<int32_t>::max()}));
}

}  // namespace

ImageCells image_cells(int64_t nrow, int64_t ncol, int64_t cell_length_x) {
    if (nrow <= 0 || ncol <= 0 || cell_length_x <= 0)
        throw DomainError("image cells need positive sizes, got nrow " + std::to_string(nrow) + ", ncol " +
                          std::to_string(ncol) + ", cell_length_x " + std::to_string(cell_length_x));
    // For example, nrow 100, ncol 50 and cell_length_x 20 give 3 cell columns and, with cells 40
    // rows high, 3 cell rows.
    const int64_t cell_length_y = 2 * cell_length_x;
    ImageCells cells;
    cells.nx_cell = cellCount(ncol, cell_length_x);
    cells.ny_cell = cellCount(nrow, cell_length_y);
    cells.xcell = bounds(cells.nx_cell, cell_length_x, ncol);
    cells.ycell = bounds(cells.ny_cell, cell_length_y, nrow);
    return cells;
}

std::array<int64_t, 2> column_subset(const NdArray<double>& vza_arr, int64_t ncol, int64_t itilt) {
    if (vza_arr.shape() != Shape{2, 2}) throw ShapeError("vza_arr must be 2 x 2, got " + vza_arr.shape().str());
    if (itilt == 0) return {0, ncol - 1};
    const double delta_vza = vza_arr(0, 0) - vza_arr(0, 1);
    if (std::isnan(delta_vza)) throw DomainError("column strip of a NaN view zenith");
    // Equal corners: the quotient is infinite, the strip the whole width.
    const double fact = delta_vza == 0.0 ? 1.0 : std::min(10.0 / std::fabs(delta_vza), 1.0);
    // The strip keeps the side with the lower view zenith. With corners 30 and 10 and ncol 1000,
    // the strip is [500, 999]; with corners 10 and 30, it is [0, 500].
    if (vza_arr(0, 0) > vza_arr(0, 1)) return {truncate32((1.0 - fact) * static_cast<double>(ncol)), ncol - 1};
    return {0, std::min(truncate32(static_cast<double>(ncol) * fact), ncol - 1)};
}

}  // namespace vqr
