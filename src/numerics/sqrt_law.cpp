/*
 * Evaluates square-root-law curves exp(c0 + c1·√u), with √u taken in the floating type of u and
 * the rest in a result type chosen NumPy-style from u and the coefficients. polx1 applies one pair
 * to every element, and polx3 reads the pair per element from a table broadcast against u. polx
 * and polx2 pick a pair by the grid interval an element falls in, both through polxEval. The
 * Raster overloads work out that type from the dtypes and dispatch on u's element type.
 */
#include "numerics/sqrt_law.h"

#include <cmath>
#include <string>

namespace vqr {
namespace detail {

template <class U, class R>
NdArray<R> polx1Eval(const NdArray<U>& uu, const NdArray<double>& coeff) {
    using S = npy::FloatOf<U>;
    if (coeff.size() < 2) throw IndexError("polx1: the coefficient pair needs two values");
    const R c0 = static_cast<R>(coeff[0]), c1 = static_cast<R>(coeff[1]);
    NdArray<R> out(uu.shape());
    for (int64_t i = 0; i < uu.size(); ++i)
        out[i] = std::exp(c0 + c1 * static_cast<R>(std::sqrt(static_cast<S>(uu[i]))));
    return out;
}

template <class U, class R>
NdArray<float> polxEval(const NdArray<double>& grid, const NdArray<U>& uu, const NdArray<double>& coeff, bool perElement) {
    using S = npy::FloatOf<U>;
    const char* who = perElement ? "polx2" : "polx";
    const int64_t n = grid.size();
    if (n < 4) throw IndexError(std::string(who) + ": the column grid needs at least four values");
    if (perElement && uu.rank() == 0) throw IndexError("polx2: a single value has no per-element form");
    if (perElement && coeff.rank() != 2) throw ShapeError("polx2: the coefficient table must be two-dimensional");
    // Four grid values give two intervals, five give three, and six or more give four; only
    // grid[1], grid[3] and grid[4] are read, grid[4] only from six values on.
    const int intervals = n == 4 ? 2 : n == 5 ? 3 : 4;
    // An array compares in its own floating type (the bound is a scalar to NumPy), a single
    // value or an integer array in double.
    using W = std::conditional_t<std::is_floating_point_v<U>, U, double>;
    const bool scalar = uu.rank() == 0;
    const auto bound = [&](int64_t i) { return grid[i]; };
    const int64_t width = perElement ? coeff.dim(1) : coeff.size();
    const int64_t rows = perElement ? coeff.dim(0) : 1;

    NdArray<float> fct(uu.shape(), 0.0f);
    for (int64_t p = 0; p < uu.size(); ++p) {
        const U u = uu[p];
        int last = 0;
        // Every interval is tested and the highest that holds wins. Example with grid[1] = 1,
        // grid[3] = 2, grid[4] = 3: u = 2.5 holds only in interval 3 (2 < u ≤ 3) and takes the
        // pair at positions 4 and 5, shifted by p × width in polx2.
        for (int k = 1; k <= intervals; ++k) {
            bool in;
            const double lo = k == 1 ? 0.0 : bound(k == 2 ? 1 : k == 3 ? 3 : 4);
            const bool open = k == intervals;
            const double hi = open ? 0.0 : bound(k == 1 ? 1 : k == 2 ? 3 : 4);
            if (scalar) {
                const double v = static_cast<double>(u);
                in = (k == 1 || v > lo) && (open || v <= hi);
            } else {
                // The bounds are rounded to the element's own type, so a float32 value equal to a
                // bound's float32 rounding lands in the lower interval.
                const W v = static_cast<W>(u);
                in = (k == 1 || v > static_cast<W>(lo)) && (open || v <= static_cast<W>(hi));
            }
            if (!in) continue;
            // The pair of interval k sits at 2(k − 1) and 2(k − 1) + 1, so width must reach 2k; in
            // polx2, row p must also exist.
            if (2 * k > width || (perElement && p >= rows))
                throw IndexError(std::string(who) + ": no coefficient pair for interval " + std::to_string(k));
            last = k;
        }
        // last stays 0 only when no interval held, as for NaN, which fails every comparison; the
        // element keeps the 0 that fct was filled with.
        if (last == 0) continue;
        const int64_t at = (perElement ? p * width : 0) + 2 * (last - 1);
        const R c0 = static_cast<R>(coeff[at]), c1 = static_cast<R>(coeff[at + 1]);
        fct[p] = static_cast<float>(std::exp(c0 + c1 * static_cast<R>(std::sqrt(static_cast<S>(u)))));
    }
    return fct;
}

}  // namespace detail

template <class U, class C>
NdArray<npy::Promote<npy::FloatOf<U>, C>> polx3(int64_t ju, const NdArray<U>& uu, const NdArray<C>& coeff) {
    using S = npy::FloatOf<U>;
    using R = npy::Promote<S, C>;
    const int r = uu.rank();
    if (r != 1 && r != 2) throw ShapeError("polx3: the columns must be a vector or a raster");
    if (coeff.rank() != r + 1) throw ShapeError("polx3: the coefficient table must have one axis more than the columns");
    const int64_t m = coeff.dim(r);
    // Wraps a negative index once, as Python does: with m = 4, ju = −2 reads coefficients 2 and 3,
    // and ju = −1 reads 3 and 0.
    auto index = [&](int64_t j) {
        const int64_t i = j < 0 ? j + m : j;
        if (i < 0 || i >= m) throw IndexError("polx3: coefficient " + std::to_string(j) + " out of range for " + std::to_string(m));
        return i;
    };
    const int64_t i0 = index(ju), i1 = index(ju + 1);
    // Broadcast the leading axes of the table against the columns.
    std::vector<int64_t> dims(static_cast<size_t>(r));
    for (int a = 0; a < r; ++a) {
        const int64_t du = uu.dim(a), dc = coeff.dim(a);
        // Each leading axis must match or be 1 on one side, and the result takes the larger size:
        // columns (5, 1) against a table (1, 7, m) give (5, 7).
        if (du != dc && du != 1 && dc != 1)
            throw ShapeError("polx3: coefficient table " + coeff.shape().str() + " does not fit columns " + uu.shape().str());
        dims[static_cast<size_t>(a)] = du == 1 ? dc : du;
    }
    NdArray<R> out{Shape(dims)};
    const C* c = coeff.data();
    if (coeff.shape().dims().front() == uu.dim(0) && (r == 1 || coeff.dim(1) == uu.dim(1))) {
        for (int64_t p = 0; p < uu.size(); ++p)
            out[p] = std::exp(static_cast<R>(c[p * m + i0]) +
                              static_cast<R>(c[p * m + i1]) * static_cast<R>(std::sqrt(static_cast<S>(uu[p]))));
        return out;
    }
    const int64_t rows = r == 2 ? dims[0] : 1, cols = dims[static_cast<size_t>(r - 1)];
    const int64_t ucols = uu.dim(r - 1), ccols = coeff.dim(r - 1);
    for (int64_t y = 0; y < rows; ++y)
        for (int64_t x = 0; x < cols; ++x) {
            // A side whose axis has size 1 is pinned to index 0, so it repeats along the broadcast
            // axis; the table offset is then scaled by m.
            const int64_t up = (r == 2 && uu.dim(0) > 1 ? y : 0) * ucols + (ucols > 1 ? x : 0);
            const int64_t cp = ((r == 2 && coeff.dim(0) > 1 ? y : 0) * ccols + (ccols > 1 ? x : 0)) * m;
            out[y * cols + x] = std::exp(static_cast<R>(c[cp + i0]) +
                                         static_cast<R>(c[cp + i1]) * static_cast<R>(std::sqrt(static_cast<S>(uu[up]))));
        }
    return out;
}

Raster polx1(const Raster& uu, const Raster& coeff) {
    // A rank-0 u widens to the common type with the coefficients' dtype, while an array keeps the
    // floating type of √u. Only float32 evaluates in float, any other type in double.
    const DType r = uu.shape().rank() == 0 ? npy::promote(npy::floatOf(uu.dtype()), coeff.dtype()) : npy::floatOf(uu.dtype());
    const NdArray<double> c = coeff.as<double>();
    return std::visit([&](const auto& u) -> Raster {
        using U = typename std::decay_t<decltype(u)>::value_type;
        if (r == DType::Float32) return detail::polx1Eval<U, float>(u, c);
        return detail::polx1Eval<U, double>(u, c);
    }, uu.variant());
}

Raster polx3(int64_t ju, const Raster& uu, const Raster& coeff) {
    return std::visit([&](const auto& u, const auto& c) -> Raster { return polx3(ju, u, c); }, uu.variant(), coeff.variant());
}

namespace {

NdArray<float> polxDynamic(const Raster& grid, const Raster& uu, const Raster& coeff, bool perElement) {
    const DType s = npy::floatOf(uu.dtype());
    // polx2 and any rank-0 u evaluate in the common type of √u and the coefficients, as the
    // templated polx and polx2 do; the result is float32 either way.
    const DType r = (perElement || uu.shape().rank() == 0) ? npy::promote(s, coeff.dtype()) : s;
    const NdArray<double> g = grid.as<double>(), c = coeff.as<double>();
    return std::visit([&](const auto& u) {
        using U = typename std::decay_t<decltype(u)>::value_type;
        if (r == DType::Float32) return detail::polxEval<U, float>(g, u, c, perElement);
        return detail::polxEval<U, double>(g, u, c, perElement);
    }, uu.variant());
}

}  // namespace

NdArray<float> polx(const Raster& uu1_interp, const Raster& uu, const Raster& coeff) {
    return polxDynamic(uu1_interp, uu, coeff, false);
}

NdArray<float> polx2(const Raster& uu1_interp, const Raster& uu, const Raster& coeff) {
    return polxDynamic(uu1_interp, uu, coeff, true);
}

template <class T>
NdArray<T>& check_if_finite(NdArray<T>& yfit, double y0) {
    if constexpr (std::is_floating_point_v<T>) {
        bool finite = true;
        for (T v : yfit) finite = finite && std::isfinite(v);
        if (!finite) {
            // The first two elements become ln y0 and 1e-06; any further elements keep their
            // values.
            yfit.at(0) = static_cast<T>(std::log(y0));
            yfit.at(1) = static_cast<T>(1e-06);
        }
    }
    (void)y0;  // integers are always finite
    return yfit;
}

Raster& check_if_finite(Raster& yfit, double y0) {
    std::visit([&](auto& a) { check_if_finite(a, y0); }, yfit.variant());
    return yfit;
}

#define VQR_TYPES(X) X(uint8_t) X(int8_t) X(int16_t) X(uint16_t) X(int32_t) X(int64_t) X(float) X(double)
#define VQR_INSTANTIATE(U)                                                                                          \
    template NdArray<float> detail::polx1Eval<U, float>(const NdArray<U>&, const NdArray<double>&);                 \
    template NdArray<double> detail::polx1Eval<U, double>(const NdArray<U>&, const NdArray<double>&);               \
    template NdArray<float> detail::polxEval<U, float>(const NdArray<double>&, const NdArray<U>&, const NdArray<double>&, bool); \
    template NdArray<float> detail::polxEval<U, double>(const NdArray<double>&, const NdArray<U>&, const NdArray<double>&, bool); \
    template NdArray<U>& check_if_finite<U>(NdArray<U>&, double);                                                   \
    template NdArray<npy::Promote<npy::FloatOf<U>, float>> polx3<U, float>(int64_t, const NdArray<U>&, const NdArray<float>&); \
    template NdArray<npy::Promote<npy::FloatOf<U>, double>> polx3<U, double>(int64_t, const NdArray<U>&, const NdArray<double>&);
// Explicitly instantiates the evaluators, check_if_finite and polx3 (float and double tables) for
// each of the eight element types, so other units can link to them.
VQR_TYPES(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE
#undef VQR_TYPES

}  // namespace vqr
