#pragma once
// The absorption-gap table, the window-channel states and the gap-band list that the
// reflectance preparation hands to the second reflectance pass.
#include <array>
#include <cstdint>
#include <vector>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

struct GapInput {
    std::vector<double> wvlsen;  // µm by band position
    int64_t first_band = 0;
    int64_t n_bands = 12;
    int64_t n_bands_all = 12;
    int64_t n_bands_min_interp = 20;
    NdArray<double> iabs_region;  // band count per absorption region (4 or 5 entries)
    NdArray<double> iabs_chan;    // [regions, k] channel numbers (position + 1), zero padded; may be a placeholder
    int64_t ch940w1 = 0, ch940w2 = 0, ch1130w1 = 0, ch1130w2 = 0;  // window channel numbers, 0 = none
    int64_t intpol940_1130 = 0;
    int64_t intpol1400 = 0;
    std::array<double, 2> wl940a{}, wl1130a{};
};

struct GapTable {
    int64_t nw = 0;
    Raster gap = Raster(NdArray<uint8_t>::zeros(Shape{4, 2}));  // uint8 zeros, or int8 with -1 for no band
    NdArray<int64_t> nch_wvp = NdArray<int64_t>::zeros(Shape{1});
    NdArray<double> chan2win = NdArray<double>::zeros(Shape{4});
    bool setIntpol1400 = false;  // the few-band rule switched the 1400 nm interpolation on
};

// The rows built from the configured windows and the region lists (run only when the
// water-vapour mode lies in 1 to 3).
void gapTableFromRegions(const GapInput& in, GapTable& t);
// The window-channel states and the few-band 1400 nm rule (always run).
void gapWindowStates(const GapInput& in, GapTable& t);

}  // namespace vqr
