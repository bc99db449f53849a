#pragma once
// Building blocks of the APDA inversion, exposed for tests.
#include <cstdint>

namespace vqr {

// Bilinear sample of the table t [nx, ny] at (x, y) with the coordinates clamped to the table
// (map_coordinates of order 1 with edge mode "nearest"), in double, delivered as float32.
float mapCoordinatesNearest(const float* t, int64_t nx, int64_t ny, double x, double y);

// x (n >= 2 values over the indices 0 .. n - 1) linearly interpolated at g; DomainError for g
// outside [0, n - 1] or NaN.
double interpolateLevels(const double* x, int64_t n, double g);

// A water-vapour value as an integer: truncated; non-finite gives 0 (invalid), beyond int32
// saturates.
int32_t waterVapourInt(float w);

}  // namespace vqr
