#pragma once
// Square box mean of a 2-D raster by running sums: the same sums, in the same order, as
// `smooth` with edge_truncate (first down the columns, then along the rows, each pass stored
// in the element type, integers truncated), so the two agree element by element; but the
// result keeps the input's element type, and the input is read row by row through one row
// of column sums, so no full-size copy of it is made. The cost does not grow with the width.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "interfaces/errors.h"
#include "numerics/ndarray.h"

namespace vqr {

namespace box_detail {

template <class T>
T store(double v) {
    if constexpr (std::is_integral_v<T>) {
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
        constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
        if (!(v >= lo)) return std::numeric_limits<T>::lowest();
        if (!(v <= hi)) return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    } else {
        return static_cast<T>(v);
    }
}

inline int64_t nearest(int64_t i, int64_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

}  // namespace box_detail

// Box mean of width `width` over a rows × cols raster whose row r the source gives:
// `row(r, scratch)` returns a pointer to the cols values of row r, either into its own
// storage or into `scratch` (cols elements) after filling it. Widths up to 1 copy the rows.
template <class T, class RowSource>
NdArray<T> box_mean_rows(int64_t rows, int64_t cols, int64_t width, RowSource&& row) {
    using box_detail::nearest;
    using box_detail::store;
    NdArray<T> out(Shape{rows, cols});
    if (rows <= 0 || cols <= 0) return out;
    const size_t nc = static_cast<size_t>(cols);
    std::vector<T> s1(nc), s2(nc), vrow(nc);
    if (width <= 1) {
        for (int64_t r = 0; r < rows; ++r) {
            const T* p = row(r, s1.data());
            std::copy(p, p + cols, out.data() + r * cols);
        }
        return out;
    }
    const int64_t w = width, h = w / 2;
    const double wd = static_cast<double>(w);
    std::vector<double> acc(nc, 0.0);
    double* a = acc.data();
    for (int64_t t = 0; t < w; ++t) {
        const T* p = row(nearest(t - h, rows), s1.data());
        for (int64_t j = 0; j < cols; ++j) a[j] += static_cast<double>(p[j]);
    }
    // Column offsets of the horizontal pass.
    std::vector<int64_t> enter(nc), leave(nc);
    for (int64_t i = 1; i < cols; ++i) {
        enter[static_cast<size_t>(i)] = nearest(i - h + w - 1, cols);
        leave[static_cast<size_t>(i)] = nearest(i - h - 1, cols);
    }
    for (int64_t r = 0; r < rows; ++r) {
        if (r > 0) {
            const T* pin = row(nearest(r - h + w - 1, rows), s1.data());
            const T* pout = row(nearest(r - h - 1, rows), s2.data());
            for (int64_t j = 0; j < cols; ++j) a[j] += static_cast<double>(pin[j]) - static_cast<double>(pout[j]);
        }
        T* v = vrow.data();
        for (int64_t j = 0; j < cols; ++j) v[j] = store<T>(a[j] / wd);
        T* o = out.data() + r * cols;
        double s = 0.0;
        for (int64_t t = 0; t < w; ++t) s += static_cast<double>(v[nearest(t - h, cols)]);
        o[0] = store<T>(s / wd);
        for (int64_t i = 1; i < cols; ++i) {
            s += static_cast<double>(v[enter[static_cast<size_t>(i)]]) - static_cast<double>(v[leave[static_cast<size_t>(i)]]);
            o[i] = store<T>(s / wd);
        }
    }
    return out;
}

// Box mean of a 2-D array, in its own element type.
template <class T>
NdArray<T> box_mean(const NdArray<T>& in, int64_t width) {
    if (in.rank() != 2) throw ShapeError("box mean of an array of shape " + in.shape().str() + ", expected 2-D");
    const int64_t rows = in.dim(0), cols = in.dim(1);
    return box_mean_rows<T>(rows, cols, width, [&](int64_t r, T*) { return in.data() + r * cols; });
}

}  // namespace vqr
