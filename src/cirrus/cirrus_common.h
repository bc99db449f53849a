#pragma once
// Small helpers shared by the cirrus stages.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "interfaces/errors.h"
#include "numerics/ndarray.h"

namespace vqr::cirrus {

// Truncation toward zero to int16, saturating at the int16 range instead of wrapping;
// NaN gives 0.
inline int16_t truncToInt16(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 32767.0) return std::numeric_limits<int16_t>::max();
    if (v <= -32768.0) return std::numeric_limits<int16_t>::lowest();
    return static_cast<int16_t>(v);
}

// Entry `position` of a per-band list, IndexError when the list is not set up or too short.
inline double bandEntry(const std::optional<NdArray<double>>& list, const char* name, int64_t position) {
    if (!list || position < 0 || position >= list->size())
        throw IndexError(std::string("cirrus correction: ") + name + " has no band position " + std::to_string(position));
    return (*list)[position];
}

}  // namespace vqr::cirrus
