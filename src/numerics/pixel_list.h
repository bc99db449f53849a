#pragma once
// Pixel lists: ascending flat row-major indices (row * cols + column) where a mask holds.
#include <cstdint>
#include <vector>

#include "numerics/ndarray.h"

namespace vqr {

using PixelList = std::vector<int64_t>;

// Flat indices of the elements of `mask` that are non-zero, ascending.
template <class T>
PixelList pixelList(const NdArray<T>& mask) {
    PixelList out;
    const T* p = mask.data();
    const int64_t n = mask.size();
    for (int64_t i = 0; i < n; ++i)
        if (p[i] != T{0}) out.push_back(i);
    return out;
}

// Flat indices of the elements for which `pred(value)` holds, ascending.
template <class T, class Pred>
PixelList pixelListWhere(const NdArray<T>& a, Pred pred) {
    PixelList out;
    const T* p = a.data();
    const int64_t n = a.size();
    for (int64_t i = 0; i < n; ++i)
        if (pred(p[i])) out.push_back(i);
    return out;
}

}  // namespace vqr
