#pragma once
// The rules of haze removal over land that do not need the processor: box size, the
// vegetation decision, the top-level caps, the low bound of a histogram and the bin width
// of the compressed haze transform.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "numerics/ndarray.h"

#include "interfaces/errors.h"

namespace vqr::haze {

// The collaborator behind a property, or a configuration error when none is bound.
template <class T>
T& bound(const std::shared_ptr<T>& p, const char* what) {
    if (!p) throw ConfigError(std::string("no ") + what + " bound");
    return *p;
}

// Side of the adjacency box of the plausibility test: 1000 m in pixels, within 3..51 and
// the tile's halves, odd; 1 when the adjacency range is at most one pixel.
int64_t boxSize(double pixelsize, int64_t rows, int64_t cols, int64_t nadj);

// Sums of green and red reflectance over the vegetation of one area.
struct VegetationSums {
    int64_t count = 0;
    double green = 0.0;
    double red = 0.0;
};

// Vegetation: index above 0.5 and near-infrared reflectance in (0.1, 0.35].
bool isVegetation(double red, double nir);

// Green-minus-red margins of the haze area (needs 1000 pixels) and of clear land (needs
// more than 1000; else the haze area's margin), and whether haze removal is withdrawn.
struct VegetationDecision {
    double deltv1 = 0.02;
    double deltv2 = 0.02;
    bool withdraw = false;
};
VegetationDecision decide(const VegetationSums& haze, const VegetationSums& clear);

// The top level after the caps of the haze transform's data type and dynamic range.
int64_t capTopLevel(int64_t datyp, int64_t haze_band, std::optional<int64_t> ihot_dynr, int64_t cl, int64_t hi);

// First bin whose count exceeds 0.001·n or 0.02·(largest count), both thresholds held in
// 64 bits; the second alone when no bin exceeds the first. No value for an empty histogram.
std::optional<int64_t> lowBound(const std::vector<int64_t>& counts, int64_t n);

// Width of the compressed path's bins: the nearest whole number to min(m + 2.5·sigma, vmax) / 255,
// at least 1.
int64_t compressedBinWidth(double mean, double sigma, double vmax);

// The visibility merge after a withdrawal: the scene index kept by the map stage against
// the mean of the recomputed reference-pixel indices, which are lowered where they lie
// above it. Returns the mean index of the references and the merged scene index.
struct MergedVisibility {
    int64_t meanvi_ddv = 0;
    int64_t meanvi = 0;
};
MergedVisibility mergeVisibility(NdArray<uint8_t>& ivisrpix, int64_t meanvi_save);

}  // namespace vqr::haze
