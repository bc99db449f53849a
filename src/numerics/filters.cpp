#include "numerics/filters.h"
#include "numerics/box_mean.h"
#include "numerics/npy_types.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace vqr {
namespace {

// Store a mean in the element type of the data: reals round to their precision, integers
// truncate toward zero (the mean of in-range values can only leave the range by rounding).
using box_detail::store;

// Index of the sample that stands at position `idx` of an axis of length n.
int64_t extend(int64_t idx, int64_t n, bool nearest) {
    if (idx >= 0 && idx < n) return idx;
    if (nearest) return idx < 0 ? 0 : n - 1;
    const int64_t period = 2 * n;  // mirrored about each edge, the edge sample repeated
    int64_t m = idx % period;
    if (m < 0) m += period;
    return m < n ? m : period - 1 - m;
}

// Positions along an axis of length len for a box of width w: the samples summed for the
// first output, and the sample entering and leaving for each further one.
struct BoxTaps {
    std::vector<int64_t> first, enter, leave;
    BoxTaps(int64_t len, int64_t w, bool nearest)
        : first(static_cast<size_t>(w)), enter(static_cast<size_t>(len)), leave(static_cast<size_t>(len)) {
        const int64_t h = w / 2;
        for (int64_t t = 0; t < w; ++t) first[static_cast<size_t>(t)] = extend(t - h, len, nearest);
        for (int64_t i = 1; i < len; ++i) {
            enter[static_cast<size_t>(i)] = extend(i - h + w - 1, len, nearest);
            leave[static_cast<size_t>(i)] = extend(i - h - 1, len, nearest);
        }
    }
};

// The moving mean along one axis of `width` parallel lines: sample i of line j at
// src[i * srcStride + j], written to dst[i * dstStride + j]. A running sum in double,
// (new − old) added per step and divided by w for each output, as the reference filter does.
template <class T>
void boxLines(const T* src, int64_t srcStride, T* dst, int64_t dstStride, int64_t len, int64_t width, int64_t w,
              const BoxTaps& tp, double* a) {
    const double wd = static_cast<double>(w);
    std::fill(a, a + width, 0.0);
    for (int64_t t = 0; t < w; ++t) {
        const T* s = src + tp.first[static_cast<size_t>(t)] * srcStride;
        for (int64_t j = 0; j < width; ++j) a[j] += static_cast<double>(s[j]);
    }
    for (int64_t j = 0; j < width; ++j) dst[j] = store<T>(a[j] / wd);
    if (width == 1) {  // one line: the sum stays in a register
        double acc = a[0];
        for (int64_t i = 1; i < len; ++i) {
            acc += static_cast<double>(src[tp.enter[static_cast<size_t>(i)] * srcStride]) -
                   static_cast<double>(src[tp.leave[static_cast<size_t>(i)] * srcStride]);
            dst[i * dstStride] = store<T>(acc / wd);
        }
        return;
    }
    const int64_t w4 = width - width % 4;
    for (int64_t i = 1; i < len; ++i) {
        const T* __restrict sin = src + tp.enter[static_cast<size_t>(i)] * srcStride;
        const T* __restrict sout = src + tp.leave[static_cast<size_t>(i)] * srcStride;
        T* __restrict d = dst + i * dstStride;
        double* __restrict acc = a;
        // Four lines at a time, written out so the compiler pairs them into vector operations.
        for (int64_t j = 0; j < w4; j += 4) {
            const double s0 = acc[j] + (static_cast<double>(sin[j]) - static_cast<double>(sout[j]));
            const double s1 = acc[j + 1] + (static_cast<double>(sin[j + 1]) - static_cast<double>(sout[j + 1]));
            const double s2 = acc[j + 2] + (static_cast<double>(sin[j + 2]) - static_cast<double>(sout[j + 2]));
            const double s3 = acc[j + 3] + (static_cast<double>(sin[j + 3]) - static_cast<double>(sout[j + 3]));
            acc[j] = s0, acc[j + 1] = s1, acc[j + 2] = s2, acc[j + 3] = s3;
            d[j] = store<T>(s0 / wd), d[j + 1] = store<T>(s1 / wd), d[j + 2] = store<T>(s2 / wd), d[j + 3] = store<T>(s3 / wd);
        }
        for (int64_t j = w4; j < width; ++j) {
            acc[j] += static_cast<double>(sin[j]) - static_cast<double>(sout[j]);
            d[j] = store<T>(acc[j] / wd);
        }
    }
}

// One pass along an axis of data seen as [outer, len, inner], from `in` to `out`; `in` may
// be `out`: the lines are then copied a strip at a time to a small buffer first.
template <class T>
void boxPass(const T* in, T* out, int64_t outer, int64_t len, int64_t inner, int64_t w, bool nearest) {
    const BoxTaps tp(len, w, nearest);
    if (in != out) {
        std::vector<double> acc(static_cast<size_t>(inner));
        for (int64_t o = 0; o < outer; ++o)
            boxLines(in + o * len * inner, inner, out + o * len * inner, inner, len, inner, w, tp, acc.data());
        return;
    }
    const int64_t strip = std::max<int64_t>(1, std::min<int64_t>(inner, 262144 / std::max<int64_t>(len, 1)));
    std::vector<double> acc(static_cast<size_t>(strip));
    const std::unique_ptr<T[]> bufMem(new T[static_cast<size_t>(len * strip)]);  // filled before it is read
    T* const bufp = bufMem.get();
    for (int64_t o = 0; o < outer; ++o) {
        T* base = out + o * len * inner;
        for (int64_t j0 = 0; j0 < inner; j0 += strip) {
            const int64_t n = std::min(strip, inner - j0);
            for (int64_t i = 0; i < len; ++i) std::copy_n(base + i * inner + j0, n, bufp + i * n);
            boxLines(bufp, n, base + j0, inner, len, n, w, tp, acc.data());
        }
    }
}

template <class T>
void toFloat32(const T* in, int64_t n, float* out) {
    if constexpr (std::is_same_v<T, float>) {
        if (n > 0) std::memcpy(out, in, static_cast<size_t>(n) * sizeof(float));
    } else {
        for (int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
    }
}


}  // namespace

template <class T>
void smooth_into(const T* data, const Shape& shape, const std::vector<double>& filt, bool edge_truncate, float* out) {
    const int rank = shape.rank();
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
    const int64_t size = shape.size();
    if (!any || size == 0) {
        toFloat32(data, size, out);
        return;
    }

    // Each pass is stored in the element type of the data: float32 data is filtered from the
    // input into `out` and then in place; other types in one work copy.
    std::unique_ptr<T[]> work;  // each pass writes it in full
    T* buf = nullptr;
    const T* cur = data;
    if constexpr (std::is_same_v<T, float>) {
        buf = out;
    } else {
        work.reset(new T[static_cast<size_t>(size)]);
        buf = work.get();
    }
    for (int k = 0; k < rank; ++k) {
        const int64_t w = widths[static_cast<size_t>(k)];
        if (w <= 1) continue;
        int64_t outer = 1, inner = 1;
        for (int d = 0; d < k; ++d) outer *= shape[d];
        for (int d = k + 1; d < rank; ++d) inner *= shape[d];
        boxPass(cur, buf, outer, shape[k], inner, w, edge_truncate);
        cur = buf;
    }
    if constexpr (!std::is_same_v<T, float>) toFloat32(buf, size, out);
}

template <class T>
NdArray<float> smooth(const NdArray<T>& data, const std::vector<double>& filt, bool edge_truncate) {
    NdArray<float> out(data.shape(), kUninit);  // written in full
    smooth_into(data.data(), data.shape(), filt, edge_truncate, out.data());
    return out;
}

NdArray<float> smooth(const Raster& data, const std::vector<double>& filt, bool edge_truncate) {
    return std::visit([&](const auto& a) { return smooth(a, filt, edge_truncate); }, data.variant());
}

NdArray<float> smooth(const Raster& data, double filt, bool edge_truncate) {
    return std::visit([&](const auto& a) { return smooth(a, filt, edge_truncate); }, data.variant());
}

template <class T>
NdArray<float> smoothMasked(NdArray<T> data, const NdArray<uint8_t>& valid, double filt, bool edge_truncate) {
    if (data.rank() != 2) throw ShapeError("smoothMasked: the raster must be two-dimensional");
    if (!(valid.shape() == data.shape()))
        throw ShapeError("smoothMasked: data mask of shape " + valid.shape().str() + " for a raster of shape " + data.shape().str());
    const int64_t rows = data.rows(), cols = data.cols();
    // Pixels without data per row; they hold 0 from here on.
    std::vector<int64_t> gapsInRow(static_cast<size_t>(rows), 0);
    bool gaps = false;
    for (int64_t r = 0; r < rows; ++r) {
        T* d = data.data() + r * cols;
        const uint8_t* m = valid.data() + r * cols;
        int64_t g = 0;
        for (int64_t c = 0; c < cols; ++c)
            if (m[c] == 0) d[c] = T(0), ++g;
        gapsInRow[static_cast<size_t>(r)] = g;
        gaps = gaps || g > 0;
    }
    // Windows without gaps keep exactly this value.
    NdArray<float> out = smooth(data, filt, edge_truncate);
    if (!gaps || !(filt > 1.0)) return out;  // without filtering `out` is `data`, 0 at the gaps
    const int64_t w = static_cast<int64_t>(filt);  // smooth has checked it
    if (w <= 1) return out;

    // Windows with gaps: sums and data counts down the columns (the rows entering and
    // leaving as smooth's vertical pass takes them), then along the row where the vertical
    // window holds a gap. Counts are integers; the sums are exact for integer data.
    const BoxTaps vt(rows, w, edge_truncate), ht(cols, w, edge_truncate);
    const int64_t full = w * w;
    std::vector<double> colSum(static_cast<size_t>(cols), 0.0);
    std::vector<int64_t> colCnt(static_cast<size_t>(cols), 0);
    double* __restrict cs = colSum.data();
    int64_t* __restrict cn = colCnt.data();
    int64_t windowGaps = 0;
    for (int64_t r = 0; r < rows; ++r) {
        if (r == 0) {
            for (int64_t rr : vt.first) {
                const T* d = data.data() + rr * cols;
                const uint8_t* m = valid.data() + rr * cols;
                for (int64_t c = 0; c < cols; ++c) cs[c] += static_cast<double>(d[c]), cn[c] += m[c] != 0;
                windowGaps += gapsInRow[static_cast<size_t>(rr)];
            }
        } else if (const int64_t ri = vt.enter[static_cast<size_t>(r)], ro = vt.leave[static_cast<size_t>(r)]; ri != ro) {
            const T* di = data.data() + ri * cols;
            const T* dout = data.data() + ro * cols;
            const uint8_t* mi = valid.data() + ri * cols;
            const uint8_t* mo = valid.data() + ro * cols;
            for (int64_t c = 0; c < cols; ++c) {
                cs[c] += static_cast<double>(di[c]) - static_cast<double>(dout[c]);
                cn[c] += static_cast<int64_t>(mi[c] != 0) - static_cast<int64_t>(mo[c] != 0);
            }
            windowGaps += gapsInRow[static_cast<size_t>(ri)] - gapsInRow[static_cast<size_t>(ro)];
        }
        if (windowGaps == 0) continue;  // every window of this row is full
        const uint8_t* m = valid.data() + r * cols;
        float* o = out.data() + r * cols;
        double s = 0.0;
        int64_t n = 0;
        for (int64_t cc : ht.first) s += cs[cc], n += cn[cc];
        // A pixel with data lies in its own window, so n > 0 there.
        for (int64_t c = 0;;) {
            if (m[c] == 0) o[c] = 0.0f;
            else if (n != full) o[c] = static_cast<float>(store<T>(s / static_cast<double>(n)));
            if (++c == cols) break;
            const int64_t in = ht.enter[static_cast<size_t>(c)], lv = ht.leave[static_cast<size_t>(c)];
            s += cs[in] - cs[lv];
            n += cn[in] - cn[lv];
        }
    }
    return out;
}

NdArray<float> smoothMasked(Raster data, const NdArray<uint8_t>& valid, double filt, bool edge_truncate) {
    return std::visit([&](auto& a) { return smoothMasked(std::move(a), valid, filt, edge_truncate); }, data.variant());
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
void medianNetwork(const T* arr, int64_t rows, int64_t cols, float* out, int64_t width) {
    constexpr int64_t B = 32;
    const int64_t h = (width - 1) / 2;
    const int n = static_cast<int>(width * width);
    const auto net = selectionNetwork(n, n / 2);
    std::vector<W> buf(static_cast<size_t>(n * B));
    W* v = buf.data();
    for (int64_t r = h; r < rows - h; ++r) {
        for (int64_t c0 = h; c0 < cols - h; c0 += B) {
            const int64_t nb = std::min(B, cols - h - c0);
            for (int64_t dr = 0; dr < width; ++dr) {
                const T* line = arr + (r - h + dr) * cols + c0 - h;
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
            for (int64_t b = 0; b < nb; ++b) out[r * cols + c0 + b] = static_cast<float>(med[b]);
        }
    }
}

template <class W>
W median3(W a, W b, W c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// 3 × 3 median from columns sorted once per row: the median of the nine values is the
// median of (largest column minimum, median of column medians, smallest column maximum).
// Plain minimum and maximum: for rasters without NaN.
template <class T, class W>
void median3x3(const T* arr, int64_t rows, int64_t cols, float* out) {
    std::vector<W> lo(static_cast<size_t>(cols)), mid(static_cast<size_t>(cols)), hi(static_cast<size_t>(cols));
    W* l = lo.data();
    W* m = mid.data();
    W* u = hi.data();
    for (int64_t r = 1; r < rows - 1; ++r) {
        const T* a = arr + (r - 1) * cols;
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
        float* o = out + r * cols;
        for (int64_t j = 1; j < cols - 1; ++j) {
            const W maxLo = std::max(std::max(l[j - 1], l[j]), l[j + 1]);
            const W minHi = std::min(std::min(u[j - 1], u[j]), u[j + 1]);
            const W medMid = median3(m[j - 1], m[j], m[j + 1]);
            o[j] = static_cast<float>(median3(maxLo, medMid, minHi));
        }
    }
}

// Wider windows: the window kept sorted along each row. A step to the right removes the
// leaving column and merges in the entering one (both sorted, `width` values each) in one
// linear pass, instead of selecting among width² values anew at every pixel.
template <class W, bool kNaN>
struct WindowOrder {
    static bool less(W a, W b) {
        if constexpr (kNaN) return before(a, b);
        else return a < b;
    }
    static bool same(W a, W b) { return !less(a, b) && !less(b, a); }
};

template <class T, class W, bool kNaN>
void medianSorted(const T* arr, int64_t rows, int64_t cols, float* out, int64_t width) {
    using O = WindowOrder<W, kNaN>;
    const int64_t h = (width - 1) / 2, n = width * width;
    std::vector<W> win(static_cast<size_t>(n)), next(static_cast<size_t>(n)), gone(static_cast<size_t>(width)),
        come(static_cast<size_t>(width));
    auto column = [&](int64_t r, int64_t c, std::vector<W>& v) {
        for (int64_t dr = -h; dr <= h; ++dr) v[static_cast<size_t>(dr + h)] = static_cast<W>(arr[(r + dr) * cols + c]);
        std::sort(v.begin(), v.end(), O::less);
    };
    for (int64_t r = h; r < rows - h; ++r) {
        size_t k = 0;
        for (int64_t dr = -h; dr <= h; ++dr)
            for (int64_t dc = -h; dc <= h; ++dc) win[k++] = static_cast<W>(arr[(r + dr) * cols + h + dc]);
        std::sort(win.begin(), win.end(), O::less);
        for (int64_t c = h;; ++c) {
            out[r * cols + c] = static_cast<float>(win[static_cast<size_t>(n / 2)]);
            if (c + 1 >= cols - h) break;
            column(r, c - h, gone);
            column(r, c + h + 1, come);
            size_t i = 0, g = 0, j = 0, o = 0;
            const size_t nn = static_cast<size_t>(n), nw = static_cast<size_t>(width);
            while (i < nn) {
                if (g < nw && O::same(win[i], gone[g])) {
                    ++i, ++g;
                    continue;
                }
                while (j < nw && O::less(come[j], win[i])) next[o++] = come[j++];
                next[o++] = win[i++];
            }
            while (j < nw) next[o++] = come[j++];
            win.swap(next);
        }
    }
}

}  // namespace

template <class T>
void median_filter_2d_into(const T* arr, int64_t rows, int64_t cols, int64_t width, float* out) {
    if (width < 1 || width % 2 == 0) throw DomainError("median_filter_2d: the width must be odd and positive");
    toFloat32(arr, rows * cols, out);  // border pixels keep their input value
    if (width == 1) return;
    const int64_t h = (width - 1) / 2;
    if (rows <= 2 * h || cols <= 2 * h) return;  // no interior pixel
    // float32 orders exactly as its double values do; everything else is compared as double.
    using W = std::conditional_t<std::is_same_v<T, float>, float, double>;
    bool finite = true;
    if constexpr (std::is_floating_point_v<T>)
        for (int64_t i = 0; i < rows * cols; ++i) finite = finite && !std::isnan(arr[i]);
    if (width == 3 && finite) median3x3<T, W>(arr, rows, cols, out);
    else if (width <= 7) medianNetwork<T, W>(arr, rows, cols, out, width);
    else if (finite) medianSorted<T, W, false>(arr, rows, cols, out, width);
    else medianSorted<T, W, true>(arr, rows, cols, out, width);
}

template <class T>
NdArray<float> median_filter_2d(const NdArray<T>& arr, int64_t width) {
    if (arr.rank() != 2) throw ShapeError("median_filter_2d: the raster must be two-dimensional");
    NdArray<float> out(arr.shape(), kUninit);  // written in full
    median_filter_2d_into(arr.data(), arr.rows(), arr.cols(), width, out.data());
    return out;
}

NdArray<float> median_filter_2d(const Raster& arr, int64_t width) {
    return std::visit([&](const auto& a) { return median_filter_2d(a, width); }, arr.variant());
}

#define VQR_INSTANTIATE(T)                                                                               \
    template NdArray<float> smooth<T>(const NdArray<T>&, const std::vector<double>&, bool);              \
    template NdArray<float> smoothMasked<T>(NdArray<T>, const NdArray<uint8_t>&, double, bool);          \
    template void smooth_into<T>(const T*, const Shape&, const std::vector<double>&, bool, float*);     \
    template NdArray<float> median_filter_2d<T>(const NdArray<T>&, int64_t);                             \
    template void median_filter_2d_into<T>(const T*, int64_t, int64_t, int64_t, float*);                \
    template void smoothRows<T>(int64_t, int64_t, double, bool, const std::function<void(int64_t, T*)>&, \
                                const std::function<void(int64_t, const float*)>&);
VQR_FOR_EACH_ELEMENT_TYPE(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE

}  // namespace vqr
