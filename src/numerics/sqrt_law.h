#pragma once
// Evaluation of square-root-law curves y = exp(c0 + c1·√u) over water-vapour columns u.
#include <cstdint>

#include "numerics/ndarray.h"
#include "numerics/npy_types.h"
#include "numerics/raster.h"

namespace vqr {

// exp(coeff[0] + coeff[1]·√uu), shaped like `uu`, in the floating type of √uu (the pair
// is a scalar to NumPy and does not widen an array). The Raster entry evaluates a rank-0
// `uu` in the common type of √uu and the pair, as NumPy does for scalars.
namespace detail {
// Curves evaluated in the type R, the pair given as doubles.
template <class U, class R>
NdArray<R> polx1Eval(const NdArray<U>& uu, const NdArray<double>& coeff);
template <class U, class R>
NdArray<float> polxEval(const NdArray<double>& grid, const NdArray<U>& uu, const NdArray<double>& coeff, bool perElement);
}  // namespace detail

template <class U, class C>
NdArray<npy::FloatOf<U>> polx1(const NdArray<U>& uu, const NdArray<C>& coeff) {
    return detail::polx1Eval<U, npy::FloatOf<U>>(uu, coeff.template astype<double>());
}
Raster polx1(const Raster& uu, const Raster& coeff);

// One segment for every element: c0 = coeff[..., ju], c1 = coeff[..., ju + 1] along the last
// axis, the leading axes broadcast against `uu` (rank 1 with a 2-D table, rank 2 with 3-D).
// Negative `ju` counts from the end, as a Python index does.
template <class U, class C>
NdArray<npy::Promote<npy::FloatOf<U>, C>> polx3(int64_t ju, const NdArray<U>& uu, const NdArray<C>& coeff);
Raster polx3(int64_t ju, const Raster& uu, const Raster& coeff);

// Piecewise evaluation: the intervals bounded by uu1_interp[1], [3] and [4] (a value on a
// bound belongs to the lower interval) take the pairs (0, 1), (2, 3), (4, 5), (6, 7) of the
// pair vector `coeff`. float32 shaped like `uu` (any rank; a rank-0 `uu` gives a rank-0
// result); elements in no interval (NaN) are 0.
template <class G, class U, class C>
NdArray<float> polx(const NdArray<G>& uu1_interp, const NdArray<U>& uu, const NdArray<C>& coeff) {
    const auto g = uu1_interp.template astype<double>();
    const auto c = coeff.template astype<double>();
    if (uu.rank() == 0) return detail::polxEval<U, npy::Promote<npy::FloatOf<U>, C>>(g, uu, c, false);
    return detail::polxEval<U, npy::FloatOf<U>>(g, uu, c, false);
}
NdArray<float> polx(const Raster& uu1_interp, const Raster& uu, const Raster& coeff);

// As polx, the pair of the element at flat position p read from row p of `coeff`.
template <class G, class U, class C>
NdArray<float> polx2(const NdArray<G>& uu1_interp, const NdArray<U>& uu, const NdArray<C>& coeff) {
    return detail::polxEval<U, npy::Promote<npy::FloatOf<U>, C>>(uu1_interp.template astype<double>(), uu,
                                                                  coeff.template astype<double>(), true);
}
NdArray<float> polx2(const Raster& uu1_interp, const Raster& uu, const Raster& coeff);

// When any element of `yfit` is not finite, yfit[0] := ln y0 and yfit[1] := 1e-06 (in
// yfit's element type). Returns `yfit` itself.
template <class T>
NdArray<T>& check_if_finite(NdArray<T>& yfit, double y0);
Raster& check_if_finite(Raster& yfit, double y0);

}  // namespace vqr
