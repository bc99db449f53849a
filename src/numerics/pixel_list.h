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

// How many of the n values pass `pred`, in blocks of a fixed length so that the compiler
// vectorises them at -O2.
template <class T, class Pred>
int64_t countWhere(const T* p, int64_t n, Pred pred) {
    constexpr int64_t kBlock = 64;
    int64_t count = 0, i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        int32_t block = 0;
        for (int64_t k = 0; k < kBlock; ++k) block += pred(p[i + k]) ? 1 : 0;
        count += block;
    }
    for (; i < n; ++i) count += pred(p[i]) ? 1 : 0;
    return count;
}

// Flat indices of the elements for which `pred(value)` holds, ascending; counted first, so the
// list is allocated once.
template <class T, class Pred>
PixelList pixelListWhere(const NdArray<T>& a, Pred pred) {
    const T* p = a.data();
    const int64_t n = a.size();
    PixelList out;
    out.reserve(static_cast<size_t>(countWhere(p, n, pred)));
    for (int64_t i = 0; i < n; ++i)
        if (pred(p[i])) out.push_back(i);
    return out;
}

}  // namespace vqr
