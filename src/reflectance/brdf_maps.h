#pragma once
// The 8-bit BRDF factor maps (factor × 255) of grazing-lit pixels.
#include <cstdint>
#include <functional>

#include "numerics/ndarray.h"
#include "numerics/pixel_list.h"

namespace vqr {

struct BrdfMaps {
    int64_t cnt_vege = 0;
    NdArray<uint8_t> ga = NdArray<uint8_t>::scalar(0);      // rank 0: the integer 0 (correction off)
    NdArray<uint8_t> ga_nir = NdArray<uint8_t>::scalar(0);  // rank 0 unless vegetation was found
    int64_t cnt_brdf = 0;                                   // pixels whose ga code is below 255
};

// `cbeta`: cos i × 255 before the floor; `background`: background pixels, or nullptr when
// there are none; `vegetation` is asked for the vegetation pixels with the float64 factor G
// of the non-vegetation rule (only for the cover-dependent codes).
// Codes without a factor rule (3 to 10, 13 to 20, ...) and a threshold angle of 90° or more
// (no positive cosine) give factor 1 everywhere: ga all 255, no vegetation search.
BrdfMaps brdfFactorMaps(const NdArray<uint8_t>& cbeta, int64_t ibrdf, double beta_thr, double thr_g, double sc_bet,
                        const PixelList* background, const std::function<PixelList(const NdArray<double>&)>& vegetation);

}  // namespace vqr
