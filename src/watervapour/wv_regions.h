#pragma once
// Water-vapour band bookkeeping over plain inputs: absorption and window rows of the 940 nm,
// 1130 nm, 1400 nm and 1900 nm regions, automatic window bands, the interpolation intervals,
// the bands that depend on water vapour and the channel lists of the retrieval.
//
// Channel numbers are 1-based band numbers (band number k is band index k - 1); 0 is none.
#include <array>
#include <cstdint>
#include <vector>

#include "numerics/ndarray.h"

namespace vqr {

// Window (w) and absorption (a) bands of the 940 nm and 1130 nm regions.
struct WvChannels {
    int64_t ch940w1 = 0, ch940a1 = 0, ch940a2 = 0, ch940w2 = 0;
    int64_t ch1130w1 = 0, ch1130a1 = 0, ch1130a2 = 0, ch1130w2 = 0;
    bool operator==(const WvChannels&) const = default;
};

class VQR_Retrieval;
// The processor's eight channel fields, read out and written back.
WvChannels wvChannelsOf(const VQR_Retrieval& p);
void storeWvChannels(VQR_Retrieval& p, const WvChannels& ch);

// Six band numbers of one region: first/last of the lower window run, first/last absorption
// band, first/last of the upper window run.
using ChannelSet = std::array<int64_t, 6>;

struct WvRegionTables {
    NdArray<double> iabs_region;   // [5] band count of each absorption row
    NdArray<double> iabs_chan;     // [5, W] absorption rows: 940, 1130, wl1400a, wl1900a, unused
    NdArray<double> iwin1_region;  // [5] entry count of each window row
    NdArray<double> iwin1_chan;    // [5, W'] window rows: below 940, between 940 and 1130, above 1130
};

struct WvRegionInput {
    std::vector<double> wvlsen;  // band centres, um
    int64_t first_band = 0;
    int64_t n_bands = 0;
    int64_t iwaterwv = 0;
    std::array<double, 2> wl1400a{};
    std::array<double, 2> wl1900a{};
    double w995 = 0.995;
};

// Rebuilds the region tables; with 1 <= iwaterwv <= 3 it also chooses window bands that are
// none in `ch`. Throws IndexError for absorption bands outside `wvlsen`.
WvRegionTables wvRegions(const WvRegionInput& in, WvChannels& ch);

// Narrows the 940 nm interpolation interval [start, stop] to the window bands and drops a
// window 2 that is not above window 1. Does nothing while window 1 is none.
void narrowInterval940(const std::vector<double>& wvlsen, double w995, WvChannels& ch, std::array<double, 2>& wl940a);
// The same for the 1130 nm region.
void narrowInterval1130(const std::vector<double>& wvlsen, WvChannels& ch, std::array<double, 2>& wl1130a);

// Marks (1.0) every band whose centre +- width overlaps a water-vapour region. A mask whose
// first entry is 0 or less (or that is empty) is first replaced by `n_bands_all` zeros.
void markWvDependentBands(const std::vector<double>& wvlsen, const std::vector<double>& fwhm, double w995,
                          int64_t n_bands_all, std::vector<double>& wvdepend);

struct WvChannelLists {
    std::vector<int32_t> reference_c;   // window bands of the active region, lower run first
    std::vector<int32_t> reference_c2;  // upper window run
    std::vector<int32_t> measure_c;     // absorption bands
    std::vector<int32_t> measure_ch;    // absorption bands within the wavelengths of the first and last
};

// Channel lists of the active region: the 940 nm set for iwaterwv 1 or 3, else the 1130 nm set.
WvChannelLists wvChannelLists(const std::vector<double>& wvlsen, int64_t iwaterwv, const ChannelSet& ch940,
                              const ChannelSet& ch1130, const WvChannels& ch);

}  // namespace vqr
