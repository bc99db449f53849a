#pragma once
// What the second reflectance pass keeps about its gaps while its band loop runs, and the
// frame's small rules that the tests check on their own.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "numerics/ndarray.h"

namespace vqr {

class VQR_Retrieval;
class RasterTable;
class Raster;

namespace step2 {

// State of a running pass, seen by the gap hand-over and the skip routine of the same object.
struct Pass {
    const VQR_Retrieval* owner = nullptr;
    std::vector<int64_t> skipped;  // positions skipped since the saved band
    bool saved = false;            // a band has been saved in this pass
    std::optional<NdArray<uint8_t>> nodata;  // the no-data map, taken once for every band the pass writes
};

// The pass of `p` when one is running, else nullptr.
Pass* activePass(const VQR_Retrieval* p);

// Marks a pass as running for its lifetime and removes the temporary bands exactly once when
// it ends (finish(), or the destructor on any other path).
class PassScope {
public:
    PassScope(const VQR_Retrieval* owner, RasterTable& tab);
    ~PassScope();
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;
    Pass& pass() { return pass_; }
    void finish();

private:
    Pass pass_;
    Pass* previous_;
    RasterTable& tab_;
    bool removed_ = false;
};

// Cell [row, column] whose functions serve the whole tile: the middle one, the later of two.
inline std::pair<int64_t, int64_t> centreCell(int64_t ny, int64_t nx) { return {ny / 2, nx / 2}; }

// Radius in pixels of the terrain neighbourhood: range (km) over the pixel size (m), truncated
// to 16 bits (saturating; NaN counts as no range), at least 3, at most 2 short of half the
// tile, never negative.
int64_t terrainRadius(double km, double pixelsize, int64_t rows, int64_t cols);

// Bands that get only the spherical-albedo term with their own reflectance.
inline bool albedoOnly(double wvl, double wvlAdj) {
    return wvl > wvlAdj || (wvl >= 1.35 && wvl <= 1.45) || (wvl >= 1.8 && wvl <= 1.95);
}

// Counts the pixels of a monitored band below -0.005 (background excluded) and records the
// band position when they exceed 1 % of the `cntNonback` pixels with data; the background of
// `band` ends at 0. Nothing happens without pixels with data.
void negativeStatistics(VQR_Retrieval& p, Raster& band, int64_t ibnd, double wvlNir, int64_t cntNonback);

}  // namespace step2
}  // namespace vqr
