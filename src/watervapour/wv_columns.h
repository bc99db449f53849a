#pragma once
// Helpers of the per-column atmospheric functions and their water-vapour fits.
#include <cstdint>
#include <utility>

namespace vqr {

// Coefficients per fine level of the fit arrays: two per segment of three neighbouring
// standard columns (4, 6, 8 for 4, 5, 6 columns), else 4.
int64_t fitCoefficientCount(int64_t nuu1);

// [c0, c1] of the least-squares line ln y = c0 + c1 * sqrt(u) through three points: sqrt(u)
// in double, ln y in float32 with y <= 0 floored at the smallest normal float32 (NaN enters
// as 0), the line solved in double.
std::pair<double, double> sqrtLawLine(const double* u, const float* y);

}  // namespace vqr
