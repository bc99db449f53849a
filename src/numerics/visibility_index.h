#pragma once
// Visibility (km) to fine visibility index.
#include <cstdint>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

// Index 0 … nvisx − 1 of the row of `vis_reg` ([upper, lower] bounds in km, decreasing
// with the index) that holds `visi1`; above the lower bound of row 0 gives 0, at or below
// the lower bound of row nvisx − 2 gives nvisx − 1; −1 when no row holds it (NaN).
// The bounds are compared at their exact stored values.
template <class T>
int64_t indexvis(double visi1, int64_t nvisx, const NdArray<T>& vis_reg);
int64_t indexvis(double visi1, int64_t nvisx, const Raster& vis_reg);

}  // namespace vqr
