#pragma once
// Helpers shared by the reflectance stages: the check of per-pixel table indices against the
// extents of the atmospheric arrays, tile-shape checks and row-wise reads of rasters whose
// element type is known only at run time.
#include <cstdint>
#include <string>
#include <variant>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

class Logger;

inline constexpr const char* kVisIndexAbove182 = "visibility index above 182, giving up";
inline constexpr const char* kEclassOutside = "elevation class outside the altitude levels, giving up";
inline constexpr const char* kNoVisibilityChannel = "no visibility channel present, giving up";
inline constexpr const char* kNoWaterVapourChannel = "no water vapor channel present, giving up";

// The "giving up" text when a visibility index of `vis` (if given) lies above `maxVis` or an
// elevation class of `eclass` is not a level 0 .. nAlti - 1 (NaN included); else nullptr.
// The atmospheric arrays are indexed by both, so nothing may read them before this passes.
const char* tableExtentFault(const Raster& eclass, int64_t nAlti, const NdArray<uint8_t>* vis, int64_t maxVis = 182);
const char* tableExtentFault(const NdArray<uint8_t>& eclass, int64_t nAlti, const NdArray<uint8_t>* vis, int64_t maxVis = 182);

// Throws ShapeError naming `what` unless `shape` is rows x cols.
void requireTileShape(const Shape& shape, int64_t rows, int64_t cols, const std::string& what);

// Copies n elements of `r` from flat index `start` into `out`, converted as static_cast does
// (callers convert reals to integers only after tableExtentFault has passed).
template <class Out>
void loadRow(const Raster& r, int64_t start, int64_t n, Out* out) {
    std::visit(
        [&](const auto& a) {
            const auto* p = a.data() + start;
            for (int64_t i = 0; i < n; ++i) out[i] = static_cast<Out>(p[i]);
        },
        r.variant());
}

template <class Out, class T>
void loadRow(const NdArray<T>& a, int64_t start, int64_t n, Out* out) {
    const T* p = a.data() + start;
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<Out>(p[i]);
}

// One reflectance as the output writer stores it: raised to `low` (NaN stays NaN), 0 at no
// data, then value · scale + 0.5 truncated, with NaN as DN 0 and saturation at 65535.
template <class T>
uint16_t encodeDn(T v, uint8_t valid, T low, T scale) {
    if (v < low) v = low;
    if (valid == 0) v = T(0);
    const T s = v * scale + T(0.5);
    if (s >= T(65535)) return 65535;
    return s >= T(0) ? static_cast<uint16_t>(s) : uint16_t{0};
}

// Cut of rows r0..r1 and columns c0..c1 (inclusive) of a 2-D raster, in its own type.
Raster cutWindow(const Raster& r, int64_t r0, int64_t r1, int64_t c0, int64_t c1);

// True when the raster's values enter float32 arithmetic without widening it (NumPy's
// promotion of float32 with this element type stays float32).
inline bool staysFloat32(DType t) {
    return t == DType::UInt8 || t == DType::Int8 || t == DType::Int16 || t == DType::UInt16 || t == DType::Float32;
}

}  // namespace vqr
