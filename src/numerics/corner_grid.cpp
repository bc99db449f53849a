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

double CornerGrid::value(const Node& r, const Node& c) const {
    const int64_t C = grid_.cols();
    const double* g = grid_.data();
    // (1 - f) * a + f * b keeps the node values exact at f = 0 and f = 1.
    const double top = (1.0 - c.f) * g[r.i0 * C + c.i0] + c.f * g[r.i0 * C + c.i1];
    const double bottom = (1.0 - c.f) * g[r.i1 * C + c.i0] + c.f * g[r.i1 * C + c.i1];
    return (1.0 - r.f) * top + r.f * bottom;
}

double CornerGrid::at(int64_t row, int64_t col) const {
    if (row < 0 || row >= nRows_ || col < 0 || col >= nCols_)
        throw IndexError("pixel (" + std::to_string(row) + ", " + std::to_string(col) + ") outside the tile");
    return value(node(rowPosition(row), grid_.rows()), node(colPosition(col), grid_.cols()));
}

NdArray<float> CornerGrid::window(int64_t r0, int64_t r1, int64_t c0, int64_t c1) const {
    if (r0 < 0 || c0 < 0 || r1 >= nRows_ || c1 >= nCols_ || r1 < r0 || c1 < c0)
        throw IndexError("window rows " + std::to_string(r0) + ".." + std::to_string(r1) + ", columns " +
                         std::to_string(c0) + ".." + std::to_string(c1) + " outside the tile");
    const int64_t h = r1 - r0 + 1, w = c1 - c0 + 1;
    std::vector<Node> cols(static_cast<size_t>(w));
    for (int64_t c = 0; c < w; ++c) cols[static_cast<size_t>(c)] = node(colPosition(c0 + c), grid_.cols());
    NdArray<float> out(Shape{h, w});
    float* o = out.data();
    for (int64_t r = 0; r < h; ++r) {
        const Node rn = node(rowPosition(r0 + r), grid_.rows());
        for (int64_t c = 0; c < w; ++c) *o++ = static_cast<float>(value(rn, cols[static_cast<size_t>(c)]));
    }
    return out;
}

std::vector<double> CornerGrid::rowValues(int64_t row) const {
    if (row < 0 || row >= nRows_) throw IndexError("row " + std::to_string(row) + " outside the tile");
    const Node rn = node(rowPosition(row), grid_.rows());
    std::vector<double> out(static_cast<size_t>(nCols_));
    for (int64_t c = 0; c < nCols_; ++c) out[static_cast<size_t>(c)] = value(rn, node(colPosition(c), grid_.cols()));
    return out;
}

}  // namespace vqr
