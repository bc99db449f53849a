#include "reflectance/reflectance_support.h"

#include <cmath>
#include <type_traits>

#include "interfaces/errors.h"

namespace vqr {

const char* tableExtentFault(const Raster& eclass, int64_t nAlti, const NdArray<uint8_t>* vis, int64_t maxVis) {
    if (vis) {
        for (uint8_t v : *vis)
            if (v > maxVis) return kVisIndexAbove182;
    }
    bool ok = true;
    std::visit(
        [&](const auto& a) {
            using T = typename std::decay_t<decltype(a)>::value_type;
            for (T v : a) {
                if constexpr (std::is_floating_point_v<T>) {
                    // Written so that NaN fails.
                    if (!(v >= T(0) && v < static_cast<T>(nAlti))) { ok = false; return; }
                } else if constexpr (std::is_signed_v<T>) {
                    if (v < 0 || static_cast<int64_t>(v) >= nAlti) { ok = false; return; }
                } else {
                    if (static_cast<uint64_t>(v) >= static_cast<uint64_t>(nAlti)) { ok = false; return; }
                }
            }
        },
        eclass.variant());
    return ok ? nullptr : kEclassOutside;
}

void requireTileShape(const Shape& shape, int64_t rows, int64_t cols, const std::string& what) {
    if (!(shape == Shape{rows, cols}))
        throw ShapeError(what + " of shape " + shape.str() + " does not match the tile " + Shape{rows, cols}.str());
}

Raster cutWindow(const Raster& r, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    return std::visit(
        [&](const auto& a) -> Raster {
            using T = typename std::decay_t<decltype(a)>::value_type;
            const int64_t cols = a.cols();
            NdArray<T> out(Shape{r1 - r0 + 1, c1 - c0 + 1});
            T* o = out.data();
            for (int64_t row = r0; row <= r1; ++row)
                for (int64_t c = c0; c <= c1; ++c) *o++ = a[row * cols + c];
            return Raster(std::move(out));
        },
        r.variant());
}

}  // namespace vqr
