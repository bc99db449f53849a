#pragma once
// Fractional position on an ascending grid, and a duration as h:mm:ss.
#include <cstdint>
#include <string>
#include <type_traits>

#include "interfaces/value.h"
#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

// Fractional index of `val` in the ascending 1-D `vector`, clamped to [0, n − 1]: with i the
// first value strictly above `val`, (val − v[i−1]) / (v[i] − v[i−1]) + i − 1. An integer
// vector with an integer value divides with floor (a whole position). NaN gives n − 1.
template <class T, class V>
double get_grid_pos(const NdArray<T>& vector, V val);
// Dynamic form: `val` an int or a real; the result is an int where NumPy's is one.
Value get_grid_pos(const Raster& vector, const Value& val);

// "%d:%02d:%02d" of hours, minutes and seconds; the division by 60 rounds toward minus
// infinity, fractions of a second are dropped. DomainError for NaN or infinite durations.
std::string time_string(double time_sec);
std::string time_string(int64_t time_sec);
template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, int64_t>, int> = 0>
std::string time_string(I time_sec) { return time_string(static_cast<int64_t>(time_sec)); }

}  // namespace vqr
