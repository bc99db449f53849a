#pragma once
// Stand-in for the sibling library's resampling of coarse 2-D grids.
#include <vector>

#include "numerics/ndarray.h"

namespace vqr {

// Surface through the nodes `z` (n x m) at positions x (along rows) and y (along columns),
// in node units. Bilinear between nodes, exact at the nodes, the edge value held beyond
// the last node (and before the first). Result [len(x), len(y)].
NdArray<double> rectBivariateSpline(const std::vector<double>& x, const std::vector<double>& y, const NdArray<double>& z);

}  // namespace vqr
