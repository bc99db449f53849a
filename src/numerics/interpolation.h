#pragma once
// Linear interpolation and extrapolation in one and two dimensions. Pure functions: no
// argument is modified, a new array is returned.
#include <cstdint>
#include <functional>
#include <vector>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

// Values `vin` (1-D, or one row per node) at the ascending abscissae `xin` (at least two),
// evaluated at `uin` (a number or a vector) and continued along the first and last segment
// beyond the ends. All three in one element type: integer arithmetic floors its quotients.
// 1-D values give one value per new abscissa; 2-D values take a single new abscissa and
// give [1, k].
template <class T>
NdArray<T> interplin(const NdArray<T>& vin, const NdArray<T>& xin, const NdArray<T>& uin);
// Mixed element types: promoted to their NumPy common type first.
Raster interplin(const Raster& vin, const Raster& xin, const Raster& uin);

template <class T>
NdArray<T> interpol(const NdArray<T>& vin, const NdArray<T>& xin, const NdArray<T>& uin) {
    return interplin(vin, xin, uin);
}
inline Raster interpol(const Raster& vin, const Raster& xin, const Raster& uin) { return interplin(vin, xin, uin); }

// `x` (1-D, at least two values) sampled at the fractional indices `grid`, each within
// 0 … n − 1 (DomainError otherwise); float64 of the shape of `grid`.
NdArray<double> linear_interpolation(const NdArray<double>& x, const NdArray<double>& grid);
NdArray<double> linear_interpolation(const Raster& x, const Raster& grid);

// `num` evenly spaced samples of `x` from index 0 to n − 1, as float32.
NdArray<float> interpol1d(const NdArray<double>& x, int64_t num);
NdArray<float> interpol1d(const Raster& x, int64_t num);

// The grid `lp` [rows, cols] (at least 2 × 2) at column positions `x` and row positions `y`
// (rank 0 or 1, sorted ascending first), clamped to the grid: float32 [len(y), len(x)], or
// [len(x)] when `y` holds one position.
NdArray<float> interpol2d(const NdArray<double>& lp, const NdArray<double>& x, const NdArray<double>& y);
NdArray<float> interpol2d(const Raster& lp, const Raster& x, const Raster& y);
// The shape interpol2d gives for these positions, and the same interpolation into a caller's
// buffer of that shape.
Shape interpol2dShape(const NdArray<double>& x, const NdArray<double>& y);
void interpol2d_into(const NdArray<double>& lp, const NdArray<double>& x, const NdArray<double>& y, float* out);

// `points`: four corner values [[p0, p1], [p2, p3]] or a 2-D grid; evaluated by interpol2d
// and transposed: float32 [len(x), len(y)].
NdArray<float> bilinear_interpolation(const NdArray<double>& points, const NdArray<double>& x, const NdArray<double>& y);
NdArray<float> bilinear_interpolation(const Raster& points, const Raster& x, const Raster& y);

// The evaluation function built around a one-dimensional interpolator: below the first
// node and above the last it continues the straight line through the two outermost nodes;
// elsewhere (also at the end nodes and for NaN) it asks the interpolator.
class Extrap1d {
public:
    using Interpolator = std::function<double(double)>;
    Extrap1d(std::vector<double> xs, std::vector<double> ys, Interpolator interpolator);

    double pointwise(double x) const;
    // One value per position of a 1-D `xs` (or an [n, 1] column), in the shape of `xs`.
    NdArray<double> ufunclike(const NdArray<double>& xs) const;
    NdArray<double> operator()(const NdArray<double>& xs) const { return ufunclike(xs); }

private:
    std::vector<double> xs_, ys_;
    Interpolator interp_;
};

// `x`, `y`: the interpolator's node abscissae and values; `interpolator`: its evaluation.
Extrap1d extrap1d(std::vector<double> x, std::vector<double> y, Extrap1d::Interpolator interpolator);

// `y` (1-D, at least one value) followed by (y[n−1] + y[n−1]) − y[n−2], in y's element
// type; a single value is repeated.
template <class T>
NdArray<T> extrapl(const NdArray<T>& y);
Raster extrapl(const Raster& y);

// A copy of `a` with its first axis in reverse order.
template <class T>
NdArray<T> reverse(const NdArray<T>& a);
Raster reverse(const Raster& a);

}  // namespace vqr
