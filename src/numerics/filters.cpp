#include "numerics/filters.h"
#include "numerics/npy_types.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace vqr {
namespace {

// Store a mean in the element type of the data: reals round to their precision, integers
// truncate toward zero (the mean of in-range values can only leave the range by rounding).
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

// Index of the sample that stands at position `idx` of an axis of length n.
int64_t extend(int64_t idx, int64_t n, bool nearest) {
    if (idx >= 0 && idx < n) return idx;
    if (nearest) return idx < 0 ? 0 : n - 1;
    const int64_t period = 2 * n;  // mirrored about each edge, the edge sample repeated
    int64_t m = idx % period;
    if (m < 0) m += period;
    return m < n ? m : period - 1 - m;
}

// One pass of the moving mean along an axis seen as [outer, len, inner]. A running sum in
// double, (new − old) added per step and divided by w for each output, as the reference
// filter does.
template <class T>
void boxPass(const T* in, T* out, int64_t outer, int64_t len, int64_t inner, int64_t w, bool nearest) {
    const int64_t h = w / 2;
    const double wd = static_cast<double>(w);
    std::vector<int64_t> first(static_cast<size_t>(w)), enter(static_cast<size_t>(len)), leave(static_cast<size_t>(len));
    for (int64_t t = 0; t < w; ++t) first[static_cast<size_t>(t)] = extend(t - h, len, nearest) * inner;
    for (int64_t i = 1; i < len; ++i) {
        enter[static_cast<size_t>(i)] = extend(i - h + w - 1, len, nearest) * inner;
        leave[static_cast<size_t>(i)] = extend(i - h - 1, len, nearest) * inner;
    }
    std::vector<double> acc(static_cast<size_t>(inner));
    double* a = acc.data();
    for (int64_t o = 0; o < outer; ++o) {
        const T* src = in + o * len * inner;
        T* dst = out + o * len * inner;
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int64_t t = 0; t < w; ++t) {
            const T* s = src + first[static_cast<size_t>(t)];
            for (int64_t j = 0; j < inner; ++j) a[j] += static_cast<double>(s[j]);
        }
        for (int64_t j = 0; j < inner; ++j) dst[j] = store<T>(a[j] / wd);
        for (int64_t i = 1; i < len; ++i) {
            const T* sin = src + enter[static_cast<size_t>(i)];
            const T* sout = src + leave[static_cast<size_t>(i)];
            T* d = dst + i * inner;
            for (int64_t j = 0; j < inner; ++j) {
                a[j] += static_cast<double>(sin[j]) - static_cast<double>(sout[j]);
                d[j] = store<T>(a[j] / wd);
            }
        }
    }
}

template <class T>
NdArray<float> toFloat32(const NdArray<T>& a) {
    NdArray<float> out(a.shape());
    for (int64_t i = 0; i < a.size(); ++i) out[i] = static_cast<float>(a[i]);
    return out;
}

}  // namespace

template <class T>
NdArray<float> smooth(const NdArray<T>& data, const std::vector<double>& filt, bool edge_truncate) {
    const int rank = data.rank();
    if (static_cast<int>(filt.size()) != rank)
        throw ShapeError("smooth: " + std::to_string(filt.size()) + " widths for an array of rank " + std::to_string(rank));
    std::vector<int64_t> widths(static_cast<size_t>(rank), 1);
    for (int k = 0; k < rank; ++k) {
        const double f = filt[static_cast<size_t>(k)];
        if (!(f > 1.0)) continue;  // not filtered
        if (!std::isfinite(f) || f > 1e15) throw DomainError("smooth: the box width is not a finite size");
        widths[static_cast<size_t>(k)] = static_cast<int64_t>(f);
    }
    bool any = false;
    for (int64_t w : widths) any = any || w > 1;
    if (!any || data.empty()) return toFloat32(data);

    NdArray<T> cur = data, next(data.shape());
    for (int k = 0; k < rank; ++k) {
        const int64_t w = widths[static_cast<size_t>(k)];
        if (w <= 1) continue;
        int64_t outer = 1, inner = 1;
        for (int d = 0; d < k; ++d) outer *= data.dim(d);
        for (int d = k + 1; d < rank; ++d) inner *= data.dim(d);
        boxPass(cur.data(), next.data(), outer, data.dim(k), inner, w, edge_truncate);
        std::swap(cur, next);
    }
    if constexpr (std::is_same_v<T, float>) return cur;
    else return toFloat32(cur);
}

NdArray<float> smooth(const Raster& data, const std::vector<double>& filt, bool edge_truncate) {
    return std::visit([&](const auto& a) { return smooth(a, filt, edge_truncate); }, data.variant());
}

NdArray<float> smooth(const Raster& data, double filt, bool edge_truncate) {
    return std::visit([&](const auto& a) { return smooth(a, filt, edge_truncate); }, data.variant());
}

template <class T>
void smoothRows(int64_t rows, int64_t cols, double filt, bool edge_truncate,
                const std::function<void(int64_t, T*)>& produce,
                const std::function<void(int64_t, const float*)>& consume) {
    if (rows < 0 || cols < 0) throw ShapeError("smoothRows: negative raster size");
    int64_t w = 1;
    if (filt > 1.0) {
        if (!std::isfinite(filt) || filt > 1e15) throw DomainError("smooth: the box width is not a finite size");
        w = static_cast<int64_t>(filt);
    }
    std::vector<T> line(static_cast<size_t>(cols));
    std::vector<float> outf(static_cast<size_t>(cols));
    if (w <= 1 || rows == 0 || cols == 0) {
        for (int64_t r = 0; r < rows; ++r) {
            produce(r, line.data());
            for (int64_t c = 0; c < cols; ++c) outf[static_cast<size_t>(c)] = static_cast<float>(line[static_cast<size_t>(c)]);
            consume(r, outf.data());
        }
        return;
    }
    // Ring of the input rows the vertical pass still needs: with w + 1 rows held, every row
    // that enters or leaves a window (mirrored rows included) is among them.
    const int64_t cap = std::min(rows, w + 1);
    std::vector<T> ring(static_cast<size_t>(cap * cols));
    int64_t produced = 0;
    auto rowPtr = [&](int64_t r) -> const T* {
        while (produced <= r) {
            produce(produced, ring.data() + (produced % cap) * cols);
            ++produced;
        }
        return ring.data() + (r % cap) * cols;
    };
    const int64_t h = w / 2;
    const double wd = static_cast<double>(w);
    // The horizontal pass as boxPass runs it along a row.
    std::vector<int64_t> cfirst(static_cast<size_t>(w)), center(static_cast<size_t>(cols)), cleave(static_cast<size_t>(cols));
    for (int64_t t = 0; t < w; ++t) cfirst[static_cast<size_t>(t)] = extend(t - h, cols, edge_truncate);
    for (int64_t i = 1; i < cols; ++i) {
        center[static_cast<size_t>(i)] = extend(i - h + w - 1, cols, edge_truncate);
        cleave[static_cast<size_t>(i)] = extend(i - h - 1, cols, edge_truncate);
    }
    std::vector<double> acc(static_cast<size_t>(cols), 0.0);
    double* a = acc.data();
    T* v = line.data();
    auto emit = [&](int64_t r) {
        for (int64_t c = 0; c < cols; ++c) v[c] = store<T>(a[c] / wd);
        double s = 0.0;
        for (int64_t t = 0; t < w; ++t) s += static_cast<double>(v[cfirst[static_cast<size_t>(t)]]);
        outf[0] = static_cast<float>(store<T>(s / wd));
        for (int64_t i = 1; i < cols; ++i) {
            s += static_cast<double>(v[center[static_cast<size_t>(i)]]) - static_cast<double>(v[cleave[static_cast<size_t>(i)]]);
            outf[static_cast<size_t>(i)] = static_cast<float>(store<T>(s / wd));
        }
        consume(r, outf.data());
    };
    for (int64_t t = 0; t < w; ++t) {
        const T* src = rowPtr(extend(t - h, rows, edge_truncate));
        for (int64_t c = 0; c < cols; ++c) a[c] += static_cast<double>(src[c]);
    }
    emit(0);
    for (int64_t i = 1; i < rows; ++i) {
        const int64_t ein = extend(i - h + w - 1, rows, edge_truncate);
        const int64_t eout = extend(i - h - 1, rows, edge_truncate);
        const T* sin = rowPtr(ein);
        const T* sout = rowPtr(eout);
        for (int64_t c = 0; c < cols; ++c) a[c] += static_cast<double>(sin[c]) - static_cast<double>(sout[c]);
        emit(i);
    }
}

namespace {

// Compare-exchange pairs of Batcher's odd-even merge sort for n elements, pruned to those
// that decide the element at position `keep` of the sorted order.
std::vector<std::pair<int, int>> selectionNetwork(int n, int keep) {
    std::vector<std::pair<int, int>> all;
    for (int p = 1; p < n; p <<= 1)
        for (int k = p; k >= 1; k >>= 1)
            for (int j = k % p; j + k < n; j += 2 * k)
                for (int i = 0; i < std::min(k, n - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) all.emplace_back(i + j, i + j + k);
    std::vector<bool> needed(static_cast<size_t>(n), false);
    needed[static_cast<size_t>(keep)] = true;
    std::vector<std::pair<int, int>> kept;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (needed[static_cast<size_t>(it->first)] || needed[static_cast<size_t>(it->second)]) {
            kept.push_back(*it);
            needed[static_cast<size_t>(it->first)] = needed[static_cast<size_t>(it->second)] = true;
        }
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// Order in which NaN sorts above every number.
template <class W>
bool before(W a, W b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// Median of each interior pixel by a sorting network run on a batch of pixels at once.
template <class T, class W>
void medianNetwork(const NdArray<T>& arr, NdArray<float>& out, int64_t width) {
    constexpr int64_t B = 32;
    const int64_t rows = arr.rows(), cols = arr.cols(), h = (width - 1) / 2;
    const int n = static_cast<int>(width * width);
    const auto net = selectionNetwork(n, n / 2);
    std::vector<W> buf(static_cast<size_t>(n * B));
    W* v = buf.data();
    for (int64_t r = h; r < rows - h; ++r) {
        for (int64_t c0 = h; c0 < cols - h; c0 += B) {
            const int64_t nb = std::min(B, cols - h - c0);
            for (int64_t dr = 0; dr < width; ++dr) {
                const T* line = arr.data() + (r - h + dr) * cols + c0 - h;
                for (int64_t dc = 0; dc < width; ++dc) {
                    W* e = v + (dr * width + dc) * B;
                    for (int64_t b = 0; b < nb; ++b) e[b] = static_cast<W>(line[b + dc]);
                    for (int64_t b = nb; b < B; ++b) e[b] = W{0};
                }
            }
            for (const auto& [i, j] : net) {
                W* x = v + i * B;
                W* y = v + j * B;
#pragma GCC ivdep
                for (int64_t b = 0; b < B; ++b) {
                    const W p = x[b], q = y[b];
                    const bool swap = (q < p) | (p != p);
                    x[b] = swap ? q : p;
                    y[b] = swap ? p : q;
                }
            }
            const W* med = v + (n / 2) * B;
            for (int64_t b = 0; b < nb; ++b) out(r, c0 + b) = static_cast<float>(med[b]);
        }
    }
}

template <class W>
W median3(W a, W b, W c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// 3 × 3 median from columns sorted once per row: the median of the nine values is the
// median of (largest column minimum, median of column medians, smallest column maximum).
// Plain minimum and maximum: for rasters without NaN.
template <class T, class W>
void median3x3(const NdArray<T>& arr, NdArray<float>& out) {
    const int64_t rows = arr.rows(), cols = arr.cols();
    std::vector<W> lo(static_cast<size_t>(cols)), mid(static_cast<size_t>(cols)), hi(static_cast<size_t>(cols));
    W* l = lo.data();
    W* m = mid.data();
    W* u = hi.data();
    for (int64_t r = 1; r < rows - 1; ++r) {
        const T* a = arr.data() + (r - 1) * cols;
        const T* b = a + cols;
        const T* c = b + cols;
        for (int64_t j = 0; j < cols; ++j) {
            const W x = static_cast<W>(a[j]), y = static_cast<W>(b[j]), z = static_cast<W>(c[j]);
            const W xy0 = std::min(x, y), xy1 = std::max(x, y);
            l[j] = std::min(xy0, z);
            const W t = std::max(xy0, z);
            m[j] = std::min(xy1, t);
            u[j] = std::max(xy1, t);
        }
        float* o = out.data() + r * cols;
        for (int64_t j = 1; j < cols - 1; ++j) {
            const W maxLo = std::max(std::max(l[j - 1], l[j]), l[j + 1]);
            const W minHi = std::min(std::min(u[j - 1], u[j]), u[j + 1]);
            const W medMid = median3(m[j - 1], m[j], m[j + 1]);
            o[j] = static_cast<float>(median3(maxLo, medMid, minHi));
        }
    }
}

template <class T, class W>
void medianSelect(const NdArray<T>& arr, NdArray<float>& out, int64_t width) {
    const int64_t rows = arr.rows(), cols = arr.cols(), h = (width - 1) / 2;
    std::vector<W> win(static_cast<size_t>(width * width));
    const auto mid = win.begin() + static_cast<std::ptrdiff_t>(win.size() / 2);
    for (int64_t r = h; r < rows - h; ++r)
        for (int64_t c = h; c < cols - h; ++c) {
            size_t k = 0;
            for (int64_t dr = -h; dr <= h; ++dr)
                for (int64_t dc = -h; dc <= h; ++dc) win[k++] = static_cast<W>(arr(r + dr, c + dc));
            std::nth_element(win.begin(), mid, win.end(), before<W>);
            out(r, c) = static_cast<float>(*mid);
        }
}

}  // namespace

template <class T>
NdArray<float> median_filter_2d(const NdArray<T>& arr, int64_t width) {
    if (arr.rank() != 2) throw ShapeError("median_filter_2d: the raster must be two-dimensional");
    if (width < 1 || width % 2 == 0) throw DomainError("median_filter_2d: the width must be odd and positive");
    NdArray<float> out = toFloat32(arr);  // border pixels keep their input value
    if (width == 1) return out;
    const int64_t h = (width - 1) / 2;
    if (arr.rows() <= 2 * h || arr.cols() <= 2 * h) return out;  // no interior pixel
    // float32 orders exactly as its double values do; everything else is compared as double.
    using W = std::conditional_t<std::is_same_v<T, float>, float, double>;
    bool finite = true;
    if constexpr (std::is_floating_point_v<T>)
        for (T v : arr) finite = finite && !std::isnan(v);
    if (width == 3 && finite) median3x3<T, W>(arr, out);
    else if (width <= 7) medianNetwork<T, W>(arr, out, width);
    else medianSelect<T, W>(arr, out, width);
    return out;
}

NdArray<float> median_filter_2d(const Raster& arr, int64_t width) {
    return std::visit([&](const auto& a) { return median_filter_2d(a, width); }, arr.variant());
}

#define VQR_INSTANTIATE(T)                                                                  \
    template NdArray<float> smooth<T>(const NdArray<T>&, const std::vector<double>&, bool); \
    template NdArray<float> median_filter_2d<T>(const NdArray<T>&, int64_t);                \
    template void smoothRows<T>(int64_t, int64_t, double, bool, const std::function<void(int64_t, T*)>&, \
                                const std::function<void(int64_t, const float*)>&);
VQR_FOR_EACH_ELEMENT_TYPE(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE

}  // namespace vqr
