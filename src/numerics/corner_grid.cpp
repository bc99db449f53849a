/*
 * Samples a coarse angle grid at tile pixels by bilinear interpolation, in three ways that give
 * the same values. window fills a float raster, rowValues builds one double row from scratch, and
 * RowReader yields double rows with the column nodes computed once. Each path maps a pixel to two
 * grid nodes and a weight through the position helpers and node. The cached paths keep the column
 * blends of the current pair of grid rows until a row falls between a different pair.
 */
#include "numerics/corner_grid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "interfaces/errors.h"

namespace vqr {

CornerGrid::CornerGrid(const NdArray<double>& grid, int64_t nRows, int64_t nCols)
    : grid_(grid), nRows_(nRows), nCols_(nCols) {
    // Both checks throw ShapeError before any sampling, so the methods can rely on at least one
    // node and one pixel per axis.
    if (grid.rank() != 2 || grid.rows() < 1 || grid.cols() < 1)
        throw ShapeError("corner grid must be a 2-D array with at least one node, got shape " + grid.shape().str());
    if (nRows < 1 || nCols < 1)
        throw ShapeError("tile of " + std::to_string(nRows) + " x " + std::to_string(nCols) + " pixels has no pixel");
}

void CornerGrid::outside(int64_t row, int64_t col) const {
    throw IndexError("pixel (" + std::to_string(row) + ", " + std::to_string(col) + ") outside the tile");
}

NdArray<float> CornerGrid::window(int64_t r0, int64_t r1, int64_t c0, int64_t c1) const {
    // Both ends of the range are inclusive. A reversed or out-of-tile range throws IndexError
    // before anything is allocated.
    if (r0 < 0 || c0 < 0 || r1 >= nRows_ || c1 >= nCols_ || r1 < r0 || c1 < c0)
        throw IndexError("window rows " + std::to_string(r0) + ".." + std::to_string(r1) + ", columns " +
                         std::to_string(c0) + ".." + std::to_string(c1) + " outside the tile");
    const int64_t h = r1 - r0 + 1, w = c1 - c0 + 1;
    std::vector<Node> colNodes(static_cast<size_t>(w));
    // Column nodes depend only on the column, so they are found once per window instead of once
    // per row.
    for (int64_t c = 0; c < w; ++c) colNodes[static_cast<size_t>(c)] = node(colPosition(c0 + c), grid_.cols());
    const Node* cols = colNodes.data();
    NdArray<float> out(Shape{h, w}, kUninit);  // written in full
    float* o = out.data();
    // Rows between the same two grid rows share the top and bottom values of each column.
    std::vector<double> top(static_cast<size_t>(w)), bottom(static_cast<size_t>(w));
    const int64_t C = grid_.cols();
    const double* g = grid_.data();
    int64_t heldI0 = -1, heldI1 = -1;
    for (int64_t r = 0; r < h; ++r) {
        const Node rn = node(rowPosition(r0 + r), grid_.rows());
        // For a 2 × 2 grid every row maps to nodes 0 and 1. For example, row 4 of 5 pixels has
        // position 1.0 and gives i0 = 0, f = 1. So top and bottom are computed once for the whole
        // window.
        if (rn.i0 != heldI0 || rn.i1 != heldI1) {
            for (int64_t c = 0; c < w; ++c) {
                const Node& cn = cols[c];
                // These are the same expressions in the same order as value(), so each element is
                // at(r, c) rounded to float.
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
    // Computes node and value afresh for every column. RowReader gives the same numbers with less
    // work over many rows.
    if (row < 0 || row >= nRows_) throw IndexError("row " + std::to_string(row) + " outside the tile");
    const Node rn = node(rowPosition(row), grid_.rows());
    std::vector<double> out;
    out.reserve(static_cast<size_t>(nCols_));
    for (int64_t c = 0; c < nCols_; ++c) out.push_back(value(rn, node(colPosition(c), grid_.cols())));
    return out;
}

CornerGrid::RowReader::RowReader(const CornerGrid& grid)
    : g_(grid), top_(static_cast<size_t>(grid.nCols_)), bottom_(top_.size()), out_(top_.size()) {
    cols_.reserve(top_.size());
    for (int64_t c = 0; c < grid.nCols_; ++c) {
        const Node n = node(grid.colPosition(c), grid.grid_.cols());
        cols_.push_back({n.i0, n.i1, n.f});
    }
}

const double* CornerGrid::RowReader::operator()(int64_t row) {
    if (row < 0 || row >= g_.nRows_) throw IndexError("row " + std::to_string(row) + " outside the tile");
    const Node rn = node(g_.rowPosition(row), g_.grid_.rows());
    const int64_t C = g_.grid_.cols();
    const double* g = g_.grid_.data();
    const size_t n = cols_.size();
    // heldI0_ starts at -1, so the first call always fills top_ and bottom_.
    if (rn.i0 != heldI0_ || rn.i1 != heldI1_) {
        // The terms of value(), in its order.
        for (size_t c = 0; c < n; ++c) {
            const ColNode& cn = cols_[c];
            top_[c] = (1.0 - cn.f) * g[rn.i0 * C + cn.i0] + cn.f * g[rn.i0 * C + cn.i1];
            bottom_[c] = (1.0 - cn.f) * g[rn.i1 * C + cn.i0] + cn.f * g[rn.i1 * C + cn.i1];
        }
        heldI0_ = rn.i0, heldI1_ = rn.i1;
    }
    const double fr = rn.f;
    for (size_t c = 0; c < n; ++c) out_[c] = (1.0 - fr) * top_[c] + fr * bottom_[c];
    // The returned pointer points into out_, which the next call overwrites.
    return out_.data();
}

}  // namespace vqr
