#pragma once
// One representative sun and view geometry for the tile, from the configuration's 2 x 2
// corner grids.
#include <array>
#include <cstdint>

#include "numerics/ndarray.h"

namespace vqr {

// [view zenith, view azimuth, sun zenith, sun azimuth] in degrees. Note the argument order:
// sun grids first. With `itilt` 0 the tile counts as seen straight down; otherwise the angles
// are taken at the edge of the near-nadir column strip. Throws ShapeError unless every grid
// is 2 x 2.
std::array<float, 4> set_nadir_geometry(const NdArray<double>& sza_arr, const NdArray<double>& saa_arr,
                                        const NdArray<double>& vza_arr, const NdArray<double>& vaa_arr,
                                        int64_t itilt);

}  // namespace vqr
