#pragma once
// The rules of the configuration check that derive working values, over plain inputs.
#include <cstdint>
#include <vector>

#include "watervapour/wv_regions.h"

namespace vqr {

// Internal BRDF code of a configured option (0 or more): 3..10 map to the internal codes,
// above 22 is off, every other value stays.
int64_t brdfCode(int64_t configured);

// BRDF threshold angle (degrees) for a solar zenith `solze` (degrees).
double betaThreshold(double solze);

// Completes a channel set: an empty first or last window band takes the other end of its
// run, and the last absorption band is at least the first.
ChannelSet completeChannelSet(ChannelSet set);

// Clears channels the processed bands cannot serve and picks the window limit near 1 um.
// `wvlsen` is the whole band list; the tests look at indices first_band .. n_bands-1.
void applyBandWindows(const std::vector<double>& wvlsen, int64_t first_band, int64_t n_bands, WvChannels& ch,
                      double& w995);

}  // namespace vqr
