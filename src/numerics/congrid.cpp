/*
 * Resamples an array of any rank to new sizes along every axis. plan checks the request and turns
 * each axis into a table of taps, and run applies those tables. A tap names two input samples and
 * the weight of the upper one, so every method reduces to lo + (hi − lo)·w; the methods differ
 * only in how the taps are built. Rank 2 goes through resample2d, which builds each output row
 * from two cached lines already resampled along the columns. Other ranks go axis by axis through
 * double intermediates. congridShape, congrid_into and both congrid overloads all go through plan,
 * so they accept and reject the same requests.
 */
#include "numerics/congrid.h"
#include "numerics/npy_types.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vqr {
namespace {

// These are the four method names plan accepts. They differ only in how taps picks lo, hi and w.
enum class Method { Neighbour, Nearest, Linear, Spline };

// How output sample k of one axis is taken from the input: lo + (hi − lo)·w.
struct Tap {
    // These are the indices of the two input samples along the axis. They are equal when a sample
    // is taken whole.
    int64_t lo, hi;
    // This is the weight of hi. Exactly 0 makes resampleAxis and resample2d convert lo directly,
    // with no arithmetic.
    double w;
};

// Builds one axis's tap table. The ratio uses the float size that plan checked. With minusone, one
// is subtracted from both sizes, so the first and last output samples land on the first and last
// input samples. Example with old 4, new 8 and no centre: the ratio is 0.5, so k = 3 sits at p =
// 1.5. That gives lo = hi = 2 for neighbour, 1 for nearest, and lo 1, hi 2, w 0.5 for linear and
// spline. k = 7 gives p = 3.5, which is clamped to 3, the edge sample.
std::vector<Tap> taps(Method method, int64_t oldSize, int64_t newSize, float newSizeF, bool centre, bool minusone) {
    const double m1 = minusone ? 1.0 : 0.0, ofs = centre ? 0.5 : 0.0;
    const double ratio = (static_cast<double>(oldSize) - m1) / (static_cast<double>(newSizeF) - m1);
    const double last = static_cast<double>(oldSize - 1);
    std::vector<Tap> out(static_cast<size_t>(newSize));
    for (int64_t k = 0; k < newSize; ++k) {
        // Positions beyond the input take the edge value.
        const double p = std::clamp(ratio * (static_cast<double>(k) + ofs) - ofs, 0.0, last);
        Tap t{0, 0, 0.0};
        // At or past the last sample, every method takes that sample whole. For an input of one
        // sample every p is clamped to 0 and lands here, so hi stays inside the axis.
        if (p >= last) {
            t.lo = t.hi = oldSize - 1;
            out[static_cast<size_t>(k)] = t;
            continue;
        }
        switch (method) {
            case Method::Neighbour: t.lo = t.hi = static_cast<int64_t>(std::nearbyint(p)); break;  // halves to even
            case Method::Nearest: t.lo = t.hi = static_cast<int64_t>(std::ceil(p - 0.5)); break;    // halves down
            // A whole p above 0 lands at the top of the lower interval with w = 1. For example, p
            // = 2 gives lo 1, hi 2, w 1.
            case Method::Linear: {
                // Interval whose upper end is the first sample at or above p.
                const int64_t j = p > 0.0 ? static_cast<int64_t>(std::ceil(p)) - 1 : 0;
                t.lo = j;
                t.hi = std::min(j + 1, oldSize - 1);
                t.w = p - static_cast<double>(j);
                break;
            }
            // Here p = 2 gives lo 2 with w 0, so the sample is copied without interpolation.
            case Method::Spline: {
                // Cell starting at the sample at or below p: a whole position takes its sample exactly.
                const int64_t j = static_cast<int64_t>(std::floor(p));
                t.lo = j;
                t.hi = std::min(j + 1, oldSize - 1);
                t.w = p - static_cast<double>(j);
                break;
            }
        }
        out[static_cast<size_t>(k)] = t;
    }
    return out;
}

// Resample the axis of length `len` in data seen as [outer, len, inner].
template <class S, class D>
void resampleAxis(const S* in, D* out, int64_t outer, int64_t len, int64_t inner, const std::vector<Tap>& tp) {
    // The output axis has one sample per tap. Each outer block therefore advances len·inner in the
    // input and n·inner in the output, and the inner consecutive elements share one tap.
    const int64_t n = static_cast<int64_t>(tp.size());
    for (int64_t o = 0; o < outer; ++o) {
        const S* src = in + o * len * inner;
        D* dst = out + o * n * inner;
        for (int64_t k = 0; k < n; ++k) {
            const Tap& t = tp[static_cast<size_t>(k)];
            const S* a = src + t.lo * inner;
            const S* b = src + t.hi * inner;
            D* d = dst + k * inner;
            if (t.w == 0.0) {
                for (int64_t q = 0; q < inner; ++q) d[q] = static_cast<D>(a[q]);
            } else {
                for (int64_t q = 0; q < inner; ++q) {
                    const double lo = static_cast<double>(a[q]);
                    // The blend is computed in double and converted to D once, so a pass into a
                    // double intermediate adds no rounding before the final float pass.
                    d[q] = static_cast<D>((static_cast<double>(b[q]) - lo) * t.w + lo);
                }
            }
        }
    }
}

// Applies the axis tables one after another. Each pass except the last writes a new double array
// with the current axis at its new length. The last pass writes float32. started tells whether the
// source is the input or the previous pass. For rank 1, the single pass reads the input straight
// into the float result.
template <class F>
NdArray<float> resample(const NdArray<F>& a, const std::vector<std::vector<Tap>>& tp) {
    const int rank = a.rank();
    std::vector<int64_t> dims = a.shape().dims();
    // Last axis first, then the others from the back, as the reference does.
    std::vector<int> order;
    order.push_back(rank - 1);
    for (int d = rank - 2; d >= 0; --d) order.push_back(d);
    NdArray<double> work;
    bool started = false;
    NdArray<float> result;
    for (size_t step = 0; step < order.size(); ++step) {
        const int d = order[step];
        const int64_t len = dims[static_cast<size_t>(d)];
        const int64_t n = static_cast<int64_t>(tp[static_cast<size_t>(d)].size());
        int64_t outer = 1, inner = 1;
        for (int i = 0; i < d; ++i) outer *= dims[static_cast<size_t>(i)];
        for (int i = d + 1; i < rank; ++i) inner *= dims[static_cast<size_t>(i)];
        // Only axis d changes length. dims follows each pass, so later passes compute outer and
        // inner from the already resampled shape.
        std::vector<int64_t> nd = dims;
        nd[static_cast<size_t>(d)] = n;
        const bool lastStep = step + 1 == order.size();
        if (lastStep) {
            result = NdArray<float>(Shape(nd), kUninit);  // every output sample is written
            if (started) resampleAxis(work.data(), result.data(), outer, len, inner, tp[static_cast<size_t>(d)]);
            else resampleAxis(a.data(), result.data(), outer, len, inner, tp[static_cast<size_t>(d)]);
        } else {
            NdArray<double> next(Shape(nd), kUninit);
            if (started) resampleAxis(work.data(), next.data(), outer, len, inner, tp[static_cast<size_t>(d)]);
            else resampleAxis(a.data(), next.data(), outer, len, inner, tp[static_cast<size_t>(d)]);
            work = std::move(next);
            started = true;
        }
        dims = nd;
    }
    return result;
}

// Rank 2 in one sweep: each output row from the two resampled input rows it needs, kept in
// two double lines, instead of a whole intermediate raster. The same operations in the same
// order as the axis-by-axis path (last axis first), so the same values. `Src` is what the
// input element is read as (float for integers, converted first as the general path does).
template <class Src, class T>
void resample2d(const T* a, int64_t cols, const std::vector<Tap>& rowTaps, const std::vector<Tap>& colTaps, float* out) {
    // Each held line is one input row resampled along the columns: n1 doubles, the same values the
    // general path's first pass gives for that row.
    const int64_t n1 = static_cast<int64_t>(colTaps.size());
    std::vector<double> lineA(static_cast<size_t>(n1)), lineB(static_cast<size_t>(n1));
    double* held[2] = {lineA.data(), lineB.data()};
    // -1 marks an empty slot. Otherwise heldRow records which input row each slot holds.
    int64_t heldRow[2] = {-1, -1};
    auto line = [&](int64_t r) -> const double* {
        for (int s = 0; s < 2; ++s)
            if (heldRow[s] == r) return held[s];
        // Replace the line not needed by the current pair (rows only ascend).
        const int s = heldRow[0] < heldRow[1] ? 0 : 1;
        // The slot holding the lower row is overwritten, or slot 1 while both slots are empty.
        // With both at -1, row 0 goes to slot 1 and the next new row goes to slot 0.
        double* d = held[s];
        const T* src = a + r * cols;
        for (int64_t q = 0; q < n1; ++q) {
            const Tap& t = colTaps[static_cast<size_t>(q)];
            // Each sample is converted to Src first, so integer samples pass through float exactly
            // as the general path's astype makes them.
            const Src x = static_cast<Src>(src[t.lo]);
            if (t.w == 0.0) {
                d[q] = static_cast<double>(x);
            } else {
                const double lo = static_cast<double>(x);
                d[q] = (static_cast<double>(static_cast<Src>(src[t.hi])) - lo) * t.w + lo;
            }
        }
        heldRow[s] = r;
        return d;
    };
    // Output row k blends input rows t.lo and t.hi. Taps ascend with k, so two held lines cover
    // each pair.
    for (size_t k = 0; k < rowTaps.size(); ++k) {
        const Tap& t = rowTaps[k];
        float* d = out + static_cast<int64_t>(k) * n1;
        const double* lo = line(t.lo);
        if (t.w == 0.0) {
            for (int64_t q = 0; q < n1; ++q) d[q] = static_cast<float>(lo[q]);
        } else {
            // Keep `lo` held while the upper line is made.
            const int64_t loRow = t.lo;
            const double* hi = line(t.hi);
            // Fetching the hi line may have overwritten the lo line. If so, lo is rebuilt before
            // blending.
            if (heldRow[0] != loRow && heldRow[1] != loRow) lo = line(loRow);
            for (int64_t q = 0; q < n1; ++q) d[q] = static_cast<float>((hi[q] - lo[q]) * t.w + lo[q]);
        }
    }
}

struct CongridPlan {
    Method method;
    std::vector<std::vector<Tap>> taps;
    std::vector<int64_t> newSize;
};

// Checks a request and builds its tap tables. A wrong number of sizes, rank 0, or an unknown
// method writes to stderr and returns no plan. Bad sizes and bad input axes throw DomainError.
// Sizes are checked before the method name, so a bad size throws even when the method is also
// unknown.
std::optional<CongridPlan> plan(const Shape& shape, const std::vector<double>& newdims, const std::string& method,
                                bool centre, bool minusone) {
    const int rank = shape.rank();
    if (static_cast<int>(newdims.size()) != rank || rank == 0) {
        std::fputs("[congrid] dimensions error. This routine currently only supports rebinning to the same number of "
                   "dimensions.\n", stderr);
        return std::nullopt;
    }
    std::vector<float> sizes;
    for (double d : newdims) {
        // Each size is rounded to float before the checks, and the checks and tables use that
        // rounded value. For example, 16777217 becomes 16777216 and passes as a whole number.
        const float f = static_cast<float>(d);
        // !(f >= 1.0f) also rejects NaN.
        if (!(f >= 1.0f) || !std::isfinite(f) || f != std::floor(f))
            throw DomainError("congrid: new sizes must be positive whole numbers");
        if (f > 2147483648.0f) throw DomainError("congrid: a new size is too large");
        // With minusone, a new size of 1 would make the ratio's divisor zero.
        if (minusone && f == 1.0f) throw DomainError("congrid: a new size of 1 has no end samples to align with minusone");
        sizes.push_back(f);
    }
    Method m;
    if (method == "neighbour") m = Method::Neighbour;
    else if (method == "nearest") m = Method::Nearest;
    else if (method == "linear") m = Method::Linear;
    else if (method == "spline") m = Method::Spline;
    else {
        std::fputs("Congrid error: Unrecognized interpolation type.\nCurrently only 'neighbour', 'nearest','linear'\n"
                   "and 'spline' are supported.\n", stderr);
        return std::nullopt;
    }
    CongridPlan p{m, {}, {}};
    for (int d = 0; d < rank; ++d) {
        const int64_t old = shape[d];
        if (old == 0) throw DomainError("congrid: an axis of the input is empty");
        if (old < 2 && (m == Method::Nearest || m == Method::Linear))
            throw DomainError("congrid: '" + method + "' needs at least two samples along every axis");
        const float nf = sizes[static_cast<size_t>(d)];
        // The table length is the float size converted back to an integer, which the checks above
        // guarantee is exact.
        p.taps.push_back(taps(m, old, static_cast<int64_t>(nf), nf, centre, minusone));
        p.newSize.push_back(static_cast<int64_t>(nf));
    }
    return p;
}

// Runs a plan into out, which must hold the product of the new sizes as float. Rank 2 reads the
// input where it lies. Other ranks first copy the input into an NdArray, resample it, and copy the
// result into out.
template <class T>
void run(const T* a, const Shape& shape, const CongridPlan& p, float* out) {
    if (shape.rank() == 2) {
        // Floating-point input is read as its own type. Integer input is read as float.
        if constexpr (std::is_floating_point_v<T>) resample2d<T>(a, shape[1], p.taps[0], p.taps[1], out);
        else resample2d<float>(a, shape[1], p.taps[0], p.taps[1], out);
        return;
    }
    const NdArray<T> in(shape, std::vector<T>(a, a + shape.size()));
    NdArray<float> r;
    if constexpr (std::is_floating_point_v<T>) r = resample(in, p.taps);
    else r = resample(in.template astype<float>(), p.taps);
    std::copy(r.data(), r.data() + r.size(), out);
}

}  // namespace

// Builds the whole plan, tap tables included. It therefore throws the same DomainErrors and writes
// the same stderr text as congrid.
std::optional<Shape> congridShape(const Shape& shape, const std::vector<double>& newdims, const std::string& method,
                                  bool centre, bool minusone) {
    const auto p = plan(shape, newdims, method, centre, minusone);
    if (!p) return std::nullopt;
    return Shape(p->newSize);
}

template <class T>
void congrid_into(const T* a, const Shape& shape, const std::vector<double>& newdims, const std::string& method, bool centre,
                  bool minusone, float* out) {
    const auto p = plan(shape, newdims, method, centre, minusone);
    // Unlike congrid, a request without a plan throws here, after plan has written its message.
    if (!p) throw DomainError("congrid: no resampling for these sizes or this method");
    run(a, shape, *p, out);
}

template <class T>
std::optional<NdArray<float>> congrid(const NdArray<T>& a, const std::vector<double>& newdims, const std::string& method,
                                      bool centre, bool minusone) {
    const auto p = plan(a.shape(), newdims, method, centre, minusone);
    if (!p) return std::nullopt;
    // Leaving the array uninitialised is enough because run writes every output sample.
    NdArray<float> out(Shape(p->newSize), kUninit);
    run(a.data(), a.shape(), *p, out.data());
    return out;
}

std::optional<NdArray<float>> congrid(const Raster& a, const std::vector<double>& newdims, const std::string& method,
                                      bool centre, bool minusone) {
    // Dispatches on the raster's element type to the matching template instance.
    return std::visit([&](const auto& x) { return congrid(x, newdims, method, centre, minusone); }, a.variant());
}

// Instantiates congrid and congrid_into for each element type the list macro names. The templates
// are defined only in this file.
#define VQR_INSTANTIATE(T)                                                                                            \
    template std::optional<NdArray<float>> congrid<T>(const NdArray<T>&, const std::vector<double>&, const std::string&, \
                                                      bool, bool);                                                         \
    template void congrid_into<T>(const T*, const Shape&, const std::vector<double>&, const std::string&, bool, bool, float*);
VQR_FOR_EACH_ELEMENT_TYPE(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE

}  // namespace vqr
