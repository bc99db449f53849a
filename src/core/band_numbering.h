#pragma once
// Band numbering. Three ways to name a spectral band:
// - band position: 0-based index into the per-band lists (_wvlsen, _es, ...) and array axes;
// - band number: what the raster table takes, _band_index[position]; the band fields
//   (_blue_band, _nir_band, ...) hold band numbers;
// - channel number: position + 1, as the water-vapour channel fields and channel lists hold them.
// Convert through these helpers; never index a per-band list with a band number by hand.
#include <cstdint>

namespace vqr {

class VQR_Retrieval;

// The band number of a band position. Throws IndexError when the band list is not set up
// (before open_input3) or the position is outside it.
int64_t bandNumber(const VQR_Retrieval& p, int64_t position);

// The band position of a band number, or -1 when the band set has no such band (so a band
// field at 0, "absent" in the four-band set, gives -1; at 20/60 m band number 0 is position 0). The four-band set asks for its NIR band as _nir_band (4) while its band
// list holds 7; that number maps to the last position.
int64_t bandPosition(const VQR_Retrieval& p, int64_t number);

// Channel numbers count from 1; 0 stands for none (position -1).
constexpr int64_t channelOfPosition(int64_t position) { return position + 1; }
constexpr int64_t positionOfChannel(int64_t channel) { return channel - 1; }

}  // namespace vqr
