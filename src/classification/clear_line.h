#pragma once
// The clear line of two co-registered band rasters: band 3 = intercept + slope · band 1 over a
// list of clear pixels.
#include <cstdint>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

// [intercept, slope] by least squares (the toolkit's regress). `datyp` 1, 2, 12 and 3 take the
// values in float64, 4 in float32; another code throws Error "no match found for expression".
// `li_clear` holds flat row-major indices into the rows x columns of `bandm1x`; repeats count
// again. An index outside either raster throws IndexError.
NdArray<double> clear_line(int64_t datyp, const Raster& bandm1x, const Raster& bandm3x, const NdArray<int64_t>& li_clear);

}  // namespace vqr
