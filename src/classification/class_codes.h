#pragma once
// Pixels of given class codes: counted in vectorised blocks, so lists are allocated once.
#include <cstdint>

#include "numerics/ndarray.h"
#include "numerics/pixel_list.h"

namespace vqr::classification {

// How many codes pass `pred`, in blocks of a fixed length so the compiler vectorises them at -O2.
template <class Pred>
int64_t countCodes(const uint8_t* codes, int64_t n, Pred pred) {
    constexpr int64_t kBlock = 64;
    int64_t count = 0, i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        int32_t block = 0;
        for (int64_t k = 0; k < kBlock; ++k) block += pred(codes[i + k]) ? 1 : 0;
        count += block;
    }
    for (; i < n; ++i) count += pred(codes[i]) ? 1 : 0;
    return count;
}

// Pixels whose code passes `pred`, ascending; counted first, so each list is allocated once.
template <class Pred>
PixelList codesWhere(const NdArray<uint8_t>& scl, Pred pred) {
    const uint8_t* codes = scl.data();
    const int64_t n = scl.size();
    PixelList out;
    out.reserve(static_cast<size_t>(countCodes(codes, n, pred)));
    for (int64_t i = 0; i < n; ++i)
        if (pred(codes[i])) out.push_back(i);
    return out;
}

}  // namespace vqr::classification
