#pragma once
// Angle rasters from a coarse grid of angles laid over the tile's corners (the configuration's
// 2 x 2 sun and view grids; [0, 0] upper left, [0, 1] upper right, [1, 0] lower left, [1, 1]
// lower right). The first and last pixel of each axis sit exactly on the outer grid nodes, so
// the four corner pixels take the corner values and everything between varies bilinearly.
// Every stage that needs per-pixel or per-cell angles samples through this one helper, so
// their geometries agree.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "numerics/ndarray.h"

namespace vqr {

class CornerGrid {
public:
    // `grid` is [R, C] with R, C >= 1; the tile has `nRows` x `nCols` pixels (both >= 1).
    // Throws ShapeError otherwise.
    CornerGrid(const NdArray<double>& grid, int64_t nRows, int64_t nCols);

    // Grid position of an image row, r * (R - 1) / (nRows - 1); 0 for a tile of one row.
    double rowPosition(int64_t row) const {
        if (nRows_ == 1) return 0.0;
        // Numerator first: the last row lands exactly on the last node.
        return static_cast<double>(row * (grid_.rows() - 1)) / static_cast<double>(nRows_ - 1);
    }
    double colPosition(int64_t col) const {
        if (nCols_ == 1) return 0.0;
        return static_cast<double>(col * (grid_.cols() - 1)) / static_cast<double>(nCols_ - 1);
    }

    // The angle at one pixel, in double precision.
    double at(int64_t row, int64_t col) const {
        if (row < 0 || row >= nRows_ || col < 0 || col >= nCols_) outside(row, col);
        return value(node(rowPosition(row), grid_.rows()), node(colPosition(col), grid_.cols()));
    }
    // The angles of rows r0..r1 and columns c0..c1 (inclusive, as the image cells hold them).
    // Throws IndexError for a window outside the tile.
    NdArray<float> window(int64_t r0, int64_t r1, int64_t c0, int64_t c1) const;
    // The whole tile.
    NdArray<float> raster() const { return window(0, nRows_ - 1, 0, nCols_ - 1); }
    // The angles of one image row in double precision, the values of at(row, c) for every
    // column. Throws IndexError for a row outside the tile.
    std::vector<double> rowValues(int64_t row) const;

    // rowValues of many rows of one grid, bit for bit, with the column nodes computed once and
    // the grid-row values of each column kept while the rows stay between the same grid rows.
    // The grid must outlive the reader; a row's values hold until the next call.
    class RowReader {
    public:
        explicit RowReader(const CornerGrid& grid);
        // Throws IndexError for a row outside the tile.
        const double* operator()(int64_t row);

    private:
        struct ColNode {
            int64_t i0, i1;
            double f;
        };
        const CornerGrid& g_;
        std::vector<ColNode> cols_;
        std::vector<double> top_, bottom_, out_;
        int64_t heldI0_ = -1, heldI1_ = -1;
    };

private:
    struct Node {
        int64_t i0, i1;  // neighbouring grid nodes
        double f;        // weight of i1
    };
    static Node node(double pos, int64_t count) {
        if (count == 1) return {0, 0, 0.0};
        const int64_t i0 = std::min(static_cast<int64_t>(std::floor(pos)), count - 2);
        return {i0, i0 + 1, pos - static_cast<double>(i0)};
    }
    double value(const Node& r, const Node& c) const {
        const int64_t C = grid_.cols();
        const double* g = grid_.data();
        // (1 - f) * a + f * b keeps the node values exact at f = 0 and f = 1.
        const double top = (1.0 - c.f) * g[r.i0 * C + c.i0] + c.f * g[r.i0 * C + c.i1];
        const double bottom = (1.0 - c.f) * g[r.i1 * C + c.i0] + c.f * g[r.i1 * C + c.i1];
        return (1.0 - r.f) * top + r.f * bottom;
    }
    [[noreturn]] void outside(int64_t row, int64_t col) const;

    NdArray<double> grid_;
    int64_t nRows_, nCols_;
};

}  // namespace vqr
