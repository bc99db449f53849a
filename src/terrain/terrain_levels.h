#pragma once
// What the terrain set-up from an elevation model and the flat-terrain set-up share: the start
// elevation, the level count and the background and valid pixel lists.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "numerics/ndarray.h"
#include "numerics/pixel_list.h"

namespace vqr::terrain {

// Elevation in metres to the nearest whole metre (halves up), held within 0..3500 before the
// cast so any finite elevation has one.
inline int64_t startElevation(double metres) {
    return static_cast<int64_t>(std::clamp(metres + 0.5, 0.0, 3500.0));
}

// Fine 20 m levels in use for the highest elevation: up to 2500 m, 3000 m or 3500 m.
inline int64_t levelCount(int64_t elmax) {
    if (elmax > 3000) return 176;
    if (elmax > 2500) return 151;
    return 126;
}

// The level nearest to `elmin` (halves up).
inline int64_t levelOf(int64_t elmin) {
    return static_cast<int64_t>(static_cast<double>(elmin) / 20.0 + 0.5);
}

// Background (map 0) and valid (map above 0) pixels, in one pass.
inline std::pair<PixelList, PixelList> backgroundLists(const NdArray<uint8_t>& mask) {
    std::pair<PixelList, PixelList> out;
    int64_t back = 0;
    for (const uint8_t v : mask) back += v == 0;
    out.first.reserve(static_cast<size_t>(back));
    out.second.reserve(static_cast<size_t>(mask.size() - back));
    for (int64_t i = 0; i < mask.size(); ++i) (mask[i] == 0 ? out.first : out.second).push_back(i);
    return out;
}

}  // namespace vqr::terrain
