/*
 * Checks per-pixel visibility indices and elevation classes against the extents of the atmospheric
 * tables and returns a fixed message on the first failure. It also checks tile shapes and cuts
 * rectangular windows out of rasters of any element type.
 */
#include "reflectance/reflectance_support.h"

#include <cmath>
#include <type_traits>

#include "interfaces/errors.h"

namespace vqr {

namespace {

// True when every class is a level 0 .. nAlti - 1; written so that NaN fails.
template <class T>
bool levelsInside(const NdArray<T>& a, int64_t nAlti) {
    for (T v : a) {
        if constexpr (std::is_floating_point_v<T>) {
            // A NaN fails both comparisons, so it counts as outside.
            if (!(v >= T(0) && v < static_cast<T>(nAlti))) return false;
        } else if constexpr (std::is_signed_v<T>) {
            if (v < 0 || static_cast<int64_t>(v) >= nAlti) return false;
        } else {
            // Unsigned classes cannot be negative, so only the upper bound is checked.
            if (static_cast<uint64_t>(v) >= static_cast<uint64_t>(nAlti)) return false;
        }
    }
    return true;
}

const char* visFault(const NdArray<uint8_t>* vis, int64_t maxVis) {
    // With no visibility map, only the elevation classes are checked.
    if (vis)
        for (uint8_t v : *vis)
            if (v > maxVis) return kVisIndexAbove182;
    return nullptr;
}

}  // namespace

const char* tableExtentFault(const Raster& eclass, int64_t nAlti, const NdArray<uint8_t>* vis, int64_t maxVis) {
    // A visibility fault is reported before any elevation-class fault.
    if (const char* f = visFault(vis, maxVis)) return f;
    // The check runs in the raster's own element type, so real classes are never converted first.
    const bool ok = std::visit([&](const auto& a) { return levelsInside(a, nAlti); }, eclass.variant());
    return ok ? nullptr : kEclassOutside;
}

const char* tableExtentFault(const NdArray<uint8_t>& eclass, int64_t nAlti, const NdArray<uint8_t>* vis, int64_t maxVis) {
    if (const char* f = visFault(vis, maxVis)) return f;
    return levelsInside(eclass, nAlti) ? nullptr : kEclassOutside;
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
