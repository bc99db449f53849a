#pragma once
// Row divisions in GCC's 16-byte vectors. Divisions are the costliest operations of the pixel
// loops; a lane computes exactly the scalar IEEE quotient (nothing contracted), so the results
// are those of the scalar loop.
#include <cstddef>
#include <cstring>

namespace vqr::lanes {

using Double2 = double __attribute__((vector_size(16)));
using Float4 = float __attribute__((vector_size(16)));

inline Double2 load2(const double* p) {
    Double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store2(double* p, Double2 v) { std::memcpy(p, &v, sizeof v); }

// a[i] = a[i] / d, four at a time.
inline void divideBy(float* a, float d, size_t n) {
    const Float4 dv = {d, d, d, d};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Float4 x;
        std::memcpy(&x, a + i, sizeof x);
        x = x / dv;
        std::memcpy(a + i, &x, sizeof x);
    }
    for (; i < n; ++i) a[i] = a[i] / d;
}

// out[i] = a[i] / b[i], two at a time.
inline void divide(const double* a, const double* b, double* out, size_t n) {
    size_t i = 0;
    for (; i + 2 <= n; i += 2) store2(out + i, load2(a + i) / load2(b + i));
    for (; i < n; ++i) out[i] = a[i] / b[i];
}

}  // namespace vqr::lanes
