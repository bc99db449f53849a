#include "numerics/corner_grid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "interfaces/errors.h"

namespace vqr {

CornerGrid::CornerGrid(const NdArray<double>& grid, int64_t nRows, int64_t nCols)
    : grid_(grid), nRows_(nRows), nCols_(nCols) {
    if (grid.rank() != 2 || grid.rows() < 1 || grid.cols() < 1)
        throw ShapeError("corner grid must be a 2-D array with at least one node, got shape " + grid.shape().str());
    if (nRows < 1 || nCols < 1)
        throw ShapeError("tile of " + std::to_string(nRows) + " x " + std::to_string(nCols) + " pixels has no pixel");
    rowNodes_.reserve(static_cast<size_t>(nRows));
    for (int64_t r = 0; r < nRows; ++r) rowNodes_.push_back(node(rowPosition(r), grid_.rows()));
    colNodes_.reserve(static_cast<size_t>(nCols));
    for (int64_t c = 0; c < nCols; ++c) colNodes_.push_back(node(colPosition(c), grid_.cols()));
}

double CornerGrid::rowPosition(int64_t row) const {
    if (nRows_ == 1) return 0.0;
    // Numerator first: the last row lands exactly on the last node.
    return static_cast<double>(row * (grid_.rows() - 1)) / static_cast<double>(nRows_ - 1);
}

double CornerGrid::colPosition(int64_t col) const {
    if (nCols_ == 1) return 0.0;
    return static_cast<double>(col * (grid_.cols() - 1)) / static_cast<double>(nCols_ - 1);
}

CornerGrid::Node CornerGrid::node(double pos, int64_t count) const {
    if (count == 1) return {0, 0, 0.0};
    const int64_t i0 = std::min(static_cast<int64_t>(std::floor(pos)), count - 2);
    return {i0, i0 + 1, pos - static_cast<double>(i0)};
}

void CornerGrid::outside(int64_t row, int64_t col) const {
    throw IndexError("pixel (" + std::to_string(row) + ", " + std::to_string(col) + ") outside the tile");
}

NdArray<float> CornerGrid::window(int64_t r0, int64_t r1, int64_t c0, int64_t c1) const {
    if (r0 < 0 || c0 < 0 || r1 >= nRows_ || c1 >= nCols_ || r1 < r0 || c1 < c0)
        throw IndexError("window rows " + std::to_string(r0) + ".." + std::to_string(r1) + ", columns " +
                         std::to_string(c0) + ".." + std::to_string(c1) + " outside the tile");
    const int64_t h = r1 - r0 + 1, w = c1 - c0 + 1;
    const Node* cols = colNodes_.data() + c0;
    NdArray<float> out(Shape{h, w}, kUninit);  // written in full
    float* o = out.data();
    // Rows between the same two grid rows share the top and bottom values of each column.
    std::vector<double> top(static_cast<size_t>(w)), bottom(static_cast<size_t>(w));
    const int64_t C = grid_.cols();
    const double* g = grid_.data();
    int64_t heldI0 = -1, heldI1 = -1;
    for (int64_t r = 0; r < h; ++r) {
        const Node& rn = rowNodes_[static_cast<size_t>(r0 + r)];
        if (rn.i0 != heldI0 || rn.i1 != heldI1) {
            for (int64_t c = 0; c < w; ++c) {
                const Node& cn = cols[c];
                top[static_cast<size_t>(c)] = (1.0 - cn.f) * g[rn.i0 * C + cn.i0] + cn.f * g[rn.i0 * C + cn.i1];
                bottom[static_cast<size_t>(c)] = (1.0 - cn.f) * g[rn.i1 * C + cn.i0] + cn.f * g[rn.i1 * C + cn.i1];
            }
            heldI0 = rn.i0, heldI1 = rn.i1;
        }
        const double* t = top.data();
        const double* b = bottom.data();
        const double fr = rn.f;
        for (int64_t c = 0; c < w; ++c) *o++ = static_cast<float>((1.0 - fr) * t[c] + fr * b[c]);
    }
    return out;
}

std::vector<double> CornerGrid::rowValues(int64_t row) const {
    if (row < 0 || row >= nRows_) throw IndexError("row " + std::to_string(row) + " outside the tile");
    const Node& rn = rowNodes_[static_cast<size_t>(row)];
    std::vector<double> out;
    out.reserve(static_cast<size_t>(nCols_));
    for (const Node& cn : colNodes_) out.push_back(value(rn, cn));
    return out;
}

}  // namespace vqr
