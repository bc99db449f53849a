#pragma once
// Small rules shared by the negative-reflectance check, the green-red test, the visibility-index
// map and the path-radiance rescaling.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "interfaces/value.h"

namespace vqr::aerosol {

// Truncation toward zero to a signed 16-bit integer, saturating at the type's bounds; NaN gives 0.
inline int16_t int16Saturated(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 32767.0) return std::numeric_limits<int16_t>::max();
    if (v <= -32768.0) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(v);
}

// The raising step of the negative-reflectance check: +3 below 15 km, +4 up to 20, +5 up to 28,
// +10 above; a result above 60 becomes 79; at most `cap` (the largest table visibility).
double visibilityStep(double v, double cap);

// The step of the green-red test: the same increments, but 79 when the visibility before the
// step is above 60, and no cap.
double visibilityStepGreenRed(double v);

// A visibility whose integer part ends in 9 goes up to the next multiple of ten (79 -> 80,
// 29.99 -> 30); other values stay. Integer parts follow the host's floor modulo.
double roundVisibilityUp(double v);

// Width of the adjacency window of the negative-reflectance check on a strip of `width` x
// `height` pixels: 1000 m / pixelsize (16-bit, saturating), at most 51, at least 3, at most
// half of each side but never below 3, made odd by −1; 1 when `nadj` <= 1.
int64_t checkWindowWidth(double pixelsize, int64_t width, int64_t height, int64_t nadj);

// Width of the smoothing of the visibility-index map: window_km · 1000 / pixelsize (16-bit,
// saturating), at least 3, at most min(cols/2 − 2, rows/2 − 2) (floor division), made odd by +1,
// and at least 1; 1 for a pixel size that is not above 0.
int64_t mapWindowWidth(double window_km, double pixelsize, int64_t rows, int64_t cols);

// The host's `x == True` for a configuration switch: a number equal to 1.
inline bool equalsTrue(const Value& v) { return v.isNumber() && v.toReal() == 1.0; }

// Sum in the order and precision of the host's array sum (pairwise, blocks of eight).
template <class T>
T pairwiseSum(const T* a, int64_t n) {
    if (n < 8) {
        T r = T(0);
        for (int64_t i = 0; i < n; ++i) r = static_cast<T>(r + a[i]);
        return r;
    }
    if (n <= 128) {
        T r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        int64_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] = static_cast<T>(r[j] + a[i + j]);
        T res = static_cast<T>(static_cast<T>(static_cast<T>(r[0] + r[1]) + static_cast<T>(r[2] + r[3])) +
                               static_cast<T>(static_cast<T>(r[4] + r[5]) + static_cast<T>(r[6] + r[7])));
        for (; i < n; ++i) res = static_cast<T>(res + a[i]);
        return res;
    }
    int64_t n2 = n / 2;
    n2 -= n2 % 8;
    return static_cast<T>(pairwiseSum(a, n2) + pairwiseSum(a + n2, n - n2));
}
template <class T>
T pairwiseSum(const std::vector<T>& a) {
    return pairwiseSum(a.data(), static_cast<int64_t>(a.size()));
}

// The same sum over `n` values drawn in order from `next()`, holding at most 128 of them.
template <class T, class Next>
T pairwiseSumOf(int64_t n, Next& next) {
    if (n <= 128) {
        T buf[128];
        for (int64_t i = 0; i < n; ++i) buf[i] = next();
        return pairwiseSum(buf, n);
    }
    int64_t n2 = n / 2;
    n2 -= n2 % 8;
    const T left = pairwiseSumOf<T>(n2, next);
    return static_cast<T>(left + pairwiseSumOf<T>(n - n2, next));
}

}  // namespace vqr::aerosol
