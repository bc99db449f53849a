#pragma once
// Straight-line least squares and the square-root-law fit ln y = a + b·√x.
#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

// Least-squares line through (x_i, y_i): [intercept, slope]; for y of n × k, a 2 × k array
// (row 0 intercepts, row 1 slopes). Solved by SVD with singular values up to machine epsilon
// times the largest dropped, so equal abscissae give the minimum-norm answer. Abscissae that
// are not finite give NaN.
NdArray<double> regress(const NdArray<double>& x, const NdArray<double>& y);
NdArray<double> regress(const Raster& x, const Raster& y);

// [a, b] of ln y = a + b·√x. √x and ln y are taken in the floating type of each argument
// (float32 stays float32); non-finite logarithms become 0 or the largest finite value of that
// type with its sign. The floating-point exceptions this raises are never reported here.
template <class TX, class TY>
NdArray<double> fit_coeff(const NdArray<TX>& x, const NdArray<TY>& y);
NdArray<double> fit_coeff(const Raster& x, const Raster& y);

}  // namespace vqr
