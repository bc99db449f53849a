#pragma once
// The image-cell grid the cell-by-cell stages loop over, and the strip of columns nearest
// to nadir that the scene-wide aerosol stages restrict their pixels to.
#include <array>
#include <cstdint>

#include "numerics/ndarray.h"

namespace vqr {

struct ImageCells {
    int64_t ny_cell = 0;    // cell rows
    int64_t nx_cell = 0;    // cell columns
    NdArray<int64_t> ycell; // [ny_cell, 2]: first and last image row of each cell row, inclusive
    NdArray<int64_t> xcell; // [nx_cell, 2]: first and last image column of each cell column, inclusive
};

// Cells `cell_length_x` columns wide and twice as high, tiling the raster without gap or
// overlap; only the last cell of each direction can be shorter. Throws DomainError unless
// all three arguments are positive.
ImageCells image_cells(int64_t nrow, int64_t ncol, int64_t cell_length_x);

// First and last column, inclusive, of the strip across which the view zenith changes by at
// most 10 degrees; the whole width when `itilt` is 0. Only the first row of the 2 x 2
// view-zenith corner grid `vza_arr` is used. Throws ShapeError for a grid that is not 2 x 2
// and DomainError for NaN corners.
std::array<int64_t, 2> column_subset(const NdArray<double>& vza_arr, int64_t ncol, int64_t itilt);

}  // namespace vqr
