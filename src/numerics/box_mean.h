#pragma once
// Square box mean of a 2-D raster by running sums: the same sums, in the same order, as
// `smooth` with edge_truncate (first down the columns, then along the rows, each pass stored
// in the element type, integers truncated), so the two agree element by element; but the
// result keeps the input's element type, and the input is read row by row through one row
// of column sums, so no full-size copy of it is made and the mean can be consumed row by row.
// The cost does not grow with the width.
#include <algorithm>
#include <cstdint>
#include <cstring>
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

// out[j] = store(num[j] / d), two quotients at a time: each lane is the scalar quotient.
template <class T>
void divideStore(const double* num, double d, T* out, size_t n) {
    using v2d = double __attribute__((vector_size(16)));
    const v2d dv = {d, d};
    size_t j = 0;
    for (; j + 2 <= n; j += 2) {
        v2d x;
        std::memcpy(&x, num + j, sizeof x);
        const v2d q = x / dv;
        out[j] = store<T>(q[0]);
        out[j + 1] = store<T>(q[1]);
    }
    for (; j < n; ++j) out[j] = store<T>(num[j] / d);
}

}  // namespace box_detail

// Box mean of width `width` over a rows × cols raster, streamed row by row. `row(r, scratch)`
// returns a pointer to the cols values of source row r, either into its own storage or into
// `scratch` (cols elements) after filling it; `sink(r, mean)` receives the mean of row r, rows
// in increasing order. The routine keeps its own copy of every source row it still has to
// subtract, so the sink may overwrite source row r in place. Widths up to 1 pass the rows on.
template <class T, class RowSource, class RowSink>
void box_mean_stream(int64_t rows, int64_t cols, int64_t width, RowSource&& row, RowSink&& sink) {
    using box_detail::nearest;
    using box_detail::divideStore;
    using box_detail::store;
    if (rows <= 0 || cols <= 0) return;
    const size_t nc = static_cast<size_t>(cols);
    std::vector<T> vrow(nc), orow(nc);
    if (width <= 1) {
        for (int64_t r = 0; r < rows; ++r) {
            const T* p = row(r, orow.data());
            if (p != orow.data()) std::copy(p, p + cols, orow.data());
            sink(r, static_cast<const T*>(orow.data()));
        }
        return;
    }
    const int64_t w = width, h = w / 2;
    const double wd = static_cast<double>(w);
    // Source rows from the one leaving to the one entering: w + 1 slots, or one per row.
    const int64_t nSlots = std::min<int64_t>(w + 1, rows);
    std::vector<T> ring(static_cast<size_t>(nSlots) * nc);
    auto slot = [&](int64_t j) { return ring.data() + (j % nSlots) * cols; };
    auto enter = [&](int64_t j) -> const T* {
        const T* p = row(j, slot(j));  // a row made in the scratch is made in its slot
        T* s = slot(j);
        if (p != s) std::copy(p, p + cols, s);
        return s;
    };
    std::vector<double> acc(nc, 0.0);
    double* a = acc.data();
    for (int64_t t = 0; t < w; ++t) {
        const T* p = enter(nearest(t - h, rows));
        for (int64_t j = 0; j < cols; ++j) a[j] += static_cast<double>(p[j]);
    }
    std::vector<double> hsum(nc);
    std::vector<int64_t> enterCol(nc), leaveCol(nc);
    for (int64_t i = 1; i < cols; ++i) {
        enterCol[static_cast<size_t>(i)] = nearest(i - h + w - 1, cols);
        leaveCol[static_cast<size_t>(i)] = nearest(i - h - 1, cols);
    }
    for (int64_t r = 0; r < rows; ++r) {
        if (r > 0) {
            const T* pout = slot(nearest(r - h - 1, rows));
            const T* pin = enter(nearest(r - h + w - 1, rows));
            for (int64_t j = 0; j < cols; ++j) a[j] += static_cast<double>(pin[j]) - static_cast<double>(pout[j]);
        }
        T* v = vrow.data();
        divideStore(a, wd, v, nc);
        T* o = orow.data();
        double* hs = hsum.data();
        double s = 0.0;
        for (int64_t t = 0; t < w; ++t) s += static_cast<double>(v[nearest(t - h, cols)]);
        hs[0] = s;
        for (int64_t i = 1; i < cols; ++i) {
            s += static_cast<double>(v[enterCol[static_cast<size_t>(i)]]) - static_cast<double>(v[leaveCol[static_cast<size_t>(i)]]);
            hs[i] = s;
        }
        divideStore(hs, wd, o, nc);
        sink(r, static_cast<const T*>(o));
    }
}

// The same into a new array.
template <class T, class RowSource>
NdArray<T> box_mean_rows(int64_t rows, int64_t cols, int64_t width, RowSource&& row) {
    NdArray<T> out(Shape{std::max<int64_t>(rows, 0), std::max<int64_t>(cols, 0)}, kUninit);  // every row is sunk
    box_mean_stream<T>(rows, cols, width, row, [&](int64_t r, const T* m) { std::copy(m, m + cols, out.data() + r * cols); });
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
