/*
 * Linear interpolation on numeric arrays under several conventions. interplin, and its alias
 * interpol, evaluates values given at ascending abscissae by binary search and extrapolates beyond
 * the ends. linear_interpolation and interpol1d sample a profile at fractional indices through
 * sampleAt. interpol2d sorts its positions, clamps them into grid cells with cellOf and blends the
 * four corners; bilinear_interpolation transposes that result. Extrap1d wraps a caller's
 * interpolator with straight-line continuation outside its nodes, extrapl appends one extrapolated
 * value, and reverse flips the first axis.
 */
#include "numerics/interpolation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "numerics/npy_types.h"

namespace vqr {

template <class T>
NdArray<T> interplin(const NdArray<T>& vin, const NdArray<T>& xin, const NdArray<T>& uin) {
    if (xin.rank() > 1) throw ShapeError("interplin: the abscissae must be one-dimensional");
    if (uin.rank() > 1) throw ShapeError("interplin: the new abscissae must be a number or a vector");
    if (vin.rank() > 2) throw ShapeError("interplin: the values must be a vector or one row per node");
    const int64_t n = xin.size();
    if (n < 2) throw DomainError("interplin: at least two abscissae are needed");
    const int64_t m = uin.size();
    // A rank-0 value counts as a single node, so it always fails the node check below.
    const int64_t nodes = vin.rank() == 0 ? 1 : vin.dim(0);
    const int64_t k = vin.rank() == 2 ? vin.dim(1) : 1;
    if (vin.rank() == 2 && m != 1)
        throw ShapeError("interplin: values with one row per node take a single new abscissa");

    const T* x = xin.data();
    // With 2-D values m is 1, so out[j·k + c] fills the single row.
    NdArray<T> out(vin.rank() == 2 ? Shape{1, k} : Shape{m});
    for (int64_t j = 0; j < m; ++j) {
        const T u = uin[j];
        // Lower bound: a new abscissa equal to a node goes before it; NaN after all nodes.
        int64_t lo = 0, hi = n;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (x[mid] < u) lo = mid + 1;
            else hi = mid;
        }
        if constexpr (std::is_floating_point_v<T>) {
            // NaN compares below nothing, so the search ends at 0. It is moved past all nodes so
            // that the last segment is used.
            if (std::isnan(u)) lo = n;
        }
        int64_t s = lo - 1;
        if (s >= n - 1) s = n - 2;
        // Clamps to the first or last segment. Below x[0] segment 0 is used, above the last node
        // segment n − 2. A u equal to node j (j > 0) uses segment j − 1 and reaches v at its end.
        if (s < 0) s = 0;
        // Values must cover both nodes of the chosen segment.
        if (s + 1 >= nodes) throw IndexError("interplin: fewer values than abscissae");
        const T du = npy::sub(u, x[s]);
        const T dx = npy::sub(x[s + 1], x[s]);
        for (int64_t c = 0; c < k; ++c) {
            const T v0 = vin[s * k + c], v1 = vin[(s + 1) * k + c];
            // Multiplies before dividing. With x {0, 2, 4}, v {10, 20, 30} and u = 3: s = 1,
            // (1·10) / 2 + 20 = 25. In integers, x {0, 3}, v {0, 10} and u = 1 give 10 / 3 = 3.
            out[j * k + c] = npy::add(npy::div(npy::mul(du, npy::sub(v1, v0)), dx), v0);
        }
    }
    return out;
}

Raster interplin(const Raster& vin, const Raster& xin, const Raster& uin) {
    // Common type of all three arrays, then a typed call dispatched through withType.
    const DType t = npy::promote(npy::promote(vin.dtype(), xin.dtype()), uin.dtype());
    return npy::withType(t, [&](auto tag) -> Raster {
        using T = decltype(tag);
        return interplin<T>(vin.as<T>(), xin.as<T>(), uin.as<T>());
    });
}

#define VQR_INSTANTIATE(T) template NdArray<T> interplin<T>(const NdArray<T>&, const NdArray<T>&, const NdArray<T>&);
VQR_FOR_EACH_ELEMENT_TYPE(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE

namespace {

// Value of the nodes 0 … n − 1 carrying x at position g (0 <= g <= n − 1, or NaN).
double sampleAt(const double* x, int64_t n, double g) {
    int64_t i = n - 1;  // NaN: after every node
    // The upper node is ceil(g), at least 1, so g = 0 uses segment 0. For x {0, 4, 8} at g = 1.25:
    // i = 2 and (8 − 4)·0.25 + 4 = 5. A NaN g makes the result NaN.
    if (!std::isnan(g)) i = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(g)), 1, n - 1);
    const double lo = static_cast<double>(i - 1);
    return (x[i] - x[i - 1]) * (g - lo) + x[i - 1];
}

void checkProfile(const NdArray<double>& x, const char* who) {
    if (x.rank() != 1) throw ShapeError(std::string(who) + ": the values must be one-dimensional");
    if (x.size() < 2) throw DomainError(std::string(who) + ": at least two values are needed");
}

NdArray<double> positions(const Raster& r) { return r.as<double>(); }

}  // namespace

NdArray<double> linear_interpolation(const NdArray<double>& x, const NdArray<double>& grid) {
    checkProfile(x, "linear_interpolation");
    const int64_t n = x.size();
    const double last = static_cast<double>(n - 1);
    for (double g : grid) {
        // NaN passes both checks and yields NaN.
        if (g < 0.0) throw DomainError("linear_interpolation: a position is below the interpolation range");
        if (g > last) throw DomainError("linear_interpolation: a position is above the interpolation range");
    }
    NdArray<double> out(grid.shape(), kUninit);
    for (int64_t j = 0; j < grid.size(); ++j) out[j] = sampleAt(x.data(), n, grid[j]);
    return out;
}

NdArray<double> linear_interpolation(const Raster& x, const Raster& grid) {
    return linear_interpolation(x.as<double>(), positions(grid));
}

NdArray<float> interpol1d(const NdArray<double>& x, int64_t num) {
    checkProfile(x, "interpol1d");
    if (num < 0) throw DomainError("interpol1d: the number of samples must not be negative");
    const int64_t n = x.size();
    const double last = static_cast<double>(n - 1);
    NdArray<float> out(Shape{num}, kUninit);
    // Evenly spaced as NumPy's linspace: k times the step, the last one exactly n − 1.
    const double step = num > 1 ? last / static_cast<double>(num - 1) : 0.0;
    // For n = 3 and num = 5 the step is 0.5, giving positions 0, 0.5, 1, 1.5, 2. num = 1 samples
    // only x[0]; num = 0 gives an empty array.
    for (int64_t k = 0; k < num; ++k) {
        // The last position is set exactly rather than derived from the step.
        const double g = (k == num - 1 && num > 1) ? last : static_cast<double>(k) * step;
        out[k] = static_cast<float>(sampleAt(x.data(), n, g));
    }
    return out;
}

NdArray<float> interpol1d(const Raster& x, int64_t num) { return interpol1d(x.as<double>(), num); }

namespace {

std::vector<double> sortedPositions(const NdArray<double>& p, const char* who) {
    if (p.rank() > 1) throw ShapeError(std::string(who) + ": positions must be a number or a vector");
    // Stable sort with NaN after every number and equal to another NaN. Ties keep their input
    // order.
    std::vector<double> v(p.begin(), p.end());
    // NaN last, as NumPy sorts.
    std::stable_sort(v.begin(), v.end(), [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    return v;
}

// Cell of one position: lower node index and the fraction toward the next node, or a NaN flag.
struct Cell {
    int64_t i;  // lower node
    double f;   // fraction towards the next node
    bool nan;
};

Cell cellOf(double p, int64_t nodes) {
    if (std::isnan(p)) return {0, 0.0, true};
    const double hi = static_cast<double>(nodes - 1);
    p = std::clamp(p, 0.0, hi);
    // Positions outside the grid are clamped to its edges first. The lower node is capped at nodes
    // − 2 so the last node is reached with f = 1: p = 2 on three nodes gives i = 1, f = 1.
    const int64_t i = std::min<int64_t>(static_cast<int64_t>(std::floor(p)), nodes - 2);
    return {i, p - static_cast<double>(i), false};
}

}  // namespace

Shape interpol2dShape(const NdArray<double>& x, const NdArray<double>& y) {
    if (x.rank() > 1 || y.rank() > 1) throw ShapeError("interpol2d: positions must be a number or a vector");
    // A single row position gives a flat row. Otherwise rows follow y and columns follow x.
    return y.size() == 1 ? Shape{x.size()} : Shape{y.size(), x.size()};
}

NdArray<float> interpol2d(const NdArray<double>& lp, const NdArray<double>& x, const NdArray<double>& y) {
    NdArray<float> out(interpol2dShape(x, y), kUninit);
    interpol2d_into(lp, x, y, out.data());
    return out;
}

// `out` must hold len(y)·len(x) floats. Results follow the sorted positions, not the caller's
// order.
void interpol2d_into(const NdArray<double>& lp, const NdArray<double>& x, const NdArray<double>& y, float* out) {
    if (lp.rank() != 2) throw ShapeError("interpol2d: the grid must be two-dimensional");
    const int64_t nr = lp.rows(), nc = lp.cols();
    if (nr < 2 || nc < 2) throw ShapeError("interpol2d: the grid needs at least two rows and two columns");
    const std::vector<double> xs = sortedPositions(x, "interpol2d"), ys = sortedPositions(y, "interpol2d");
    const int64_t lx = static_cast<int64_t>(xs.size()), ly = static_cast<int64_t>(ys.size());
    std::vector<Cell> cx(xs.size());
    for (size_t i = 0; i < xs.size(); ++i) cx[i] = cellOf(xs[i], nc);
    for (int64_t j = 0; j < ly; ++j) {
        const Cell cy = cellOf(ys[static_cast<size_t>(j)], nr);
        for (int64_t i = 0; i < lx; ++i) {
            const Cell& c = cx[static_cast<size_t>(i)];
            // A NaN in either position leaves the cell NaN.
            double v = std::nan("");
            if (!c.nan && !cy.nan) {
                const int64_t r = cy.i, q = c.i;
                const double fx = c.f, fy = cy.f;
                // Blends along x on rows r and r + 1, then blends those two along y.
                v = (1.0 - fy) * ((1.0 - fx) * lp(r, q) + fx * lp(r, q + 1)) +
                    fy * ((1.0 - fx) * lp(r + 1, q) + fx * lp(r + 1, q + 1));
            }
            out[j * lx + i] = static_cast<float>(v);
        }
    }
}

NdArray<float> interpol2d(const Raster& lp, const Raster& x, const Raster& y) {
    return interpol2d(lp.as<double>(), positions(x), positions(y));
}

NdArray<float> bilinear_interpolation(const NdArray<double>& points, const NdArray<double>& x, const NdArray<double>& y) {
    NdArray<double> grid = points;
    // A first axis of length 4, such as a flat [p0, p1, p2, p3], becomes [[p0, p1], [p2, p3]].
    // Other shapes go to interpol2d as a grid.
    if (points.rank() >= 1 && points.dim(0) == 4) {
        if (points.size() != 4) throw ShapeError("bilinear_interpolation: four corner entries must hold four values");
        grid = points.reshaped(Shape{2, 2});
    }
    const NdArray<float> v = interpol2d(grid, x, y);
    const int64_t lx = x.size(), ly = y.size();
    NdArray<float> out(Shape{lx, ly}, kUninit);
    // Transposes interpol2d's [len(y), len(x)] layout. When y holds one position, that output is
    // flat and j is only 0.
    for (int64_t i = 0; i < lx; ++i)
        for (int64_t j = 0; j < ly; ++j) out(i, j) = v[j * lx + i];
    return out;
}

NdArray<float> bilinear_interpolation(const Raster& points, const Raster& x, const Raster& y) {
    return bilinear_interpolation(points.as<double>(), positions(x), positions(y));
}

Extrap1d::Extrap1d(std::vector<double> xs, std::vector<double> ys, Interpolator interpolator)
    : xs_(std::move(xs)), ys_(std::move(ys)), interp_(std::move(interpolator)) {}

double Extrap1d::pointwise(double x) const {
    const size_t n = xs_.size();
    // Without nodes neither end can be tested.
    if (n == 0 || ys_.empty()) throw IndexError("extrap1d: the interpolator has no nodes");
    if (x < xs_[0]) {
        if (n < 2 || ys_.size() < 2) throw IndexError("extrap1d: two nodes are needed to extrapolate");
        return ys_[0] + (x - xs_[0]) * (ys_[1] - ys_[0]) / (xs_[1] - xs_[0]);
    }
    // NaN fails both comparisons. Like a position on an end node, it goes to the interpolator.
    if (x > xs_[n - 1]) {
        // Needs as many values as abscissae to read ys_[n − 1].
        if (n < 2 || ys_.size() < n) throw IndexError("extrap1d: two nodes are needed to extrapolate");
        return ys_[n - 1] + (x - xs_[n - 1]) * (ys_[n - 1] - ys_[n - 2]) / (xs_[n - 1] - xs_[n - 2]);
    }
    return interp_(x);
}

NdArray<double> Extrap1d::ufunclike(const NdArray<double>& xs) const {
    if (xs.rank() == 0) throw TypeError("ufunclike: the positions must be a sequence");
    // Accepts a vector or an [n, 1] column. Positions are read in flat order.
    if (xs.rank() > 2 || (xs.rank() == 2 && xs.cols() != 1))
        throw ShapeError("ufunclike: the positions must be one-dimensional");
    NdArray<double> out(xs.shape(), kUninit);
    for (int64_t i = 0; i < xs.size(); ++i) out[i] = pointwise(xs[i]);
    return out;
}

Extrap1d extrap1d(std::vector<double> x, std::vector<double> y, Extrap1d::Interpolator interpolator) {
    return Extrap1d(std::move(x), std::move(y), std::move(interpolator));
}

template <class T>
NdArray<T> extrapl(const NdArray<T>& y) {
    if (y.rank() != 1) throw ShapeError("extrapl: the profile must be one-dimensional");
    const int64_t n = y.size();
    if (n == 0) throw IndexError("extrapl: the profile is empty");
    std::vector<T> v(y.begin(), y.end());
    // With one value, `before` is that value too, so it is repeated. {1, 3} gives {1, 3, 5}.
    const T last = y[n - 1], before = y[n >= 2 ? n - 2 : n - 1];
    v.push_back(npy::sub(npy::add(last, last), before));
    return NdArray<T>::fromVector(std::move(v));
}

Raster extrapl(const Raster& y) {
    return std::visit([](const auto& a) -> Raster { return extrapl(a); }, y.variant());
}

template <class T>
NdArray<T> reverse(const NdArray<T>& a) {
    if (a.rank() == 0) throw ShapeError("reverse: a number has no first axis");
    NdArray<T> out(a.shape(), kUninit);
    // An empty first axis gives row 0 and copies nothing, so there is no division by zero.
    const int64_t n = a.dim(0), row = n ? a.size() / n : 0;
    // Copies whole rows: row i of the result is row n − 1 − i of `a`.
    for (int64_t i = 0; i < n; ++i)
        std::copy_n(a.data() + (n - 1 - i) * row, row, out.data() + i * row);
    return out;
}

Raster reverse(const Raster& a) {
    return std::visit([](const auto& x) -> Raster { return reverse(x); }, a.variant());
}

#define VQR_INSTANTIATE(T)                              \
    template NdArray<T> extrapl<T>(const NdArray<T>&); \
    template NdArray<T> reverse<T>(const NdArray<T>&);
VQR_FOR_EACH_ELEMENT_TYPE(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE

}  // namespace vqr
