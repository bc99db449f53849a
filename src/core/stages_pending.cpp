// Stages not built yet; each moves to its subsystem's folder when it is built.
#include "core/VQR_Retrieval.h"
#include "core/stages_pending.h"

namespace vqr {

// Aerosol map and consistency checks
void VQR_Retrieval::scale_path_radiance_wfov() {}
void VQR_Retrieval::ref_pixel_vi_map_wfov() {}
void VQR_Retrieval::check_negative_refl_wfov(int64_t) {}

// Surface reflectance, step 2 and output
void VQR_Retrieval::rho_retrieval_step2(int64_t, int64_t, int64_t, const NdArray<double>&, int64_t, const PixelList&,
                                        const PixelList&, const NdArray<uint8_t>&, int64_t, const NdArray<uint8_t>&,
                                        const NdArray<uint8_t>&, const NdArray<int64_t>&) {}
void VQR_Retrieval::rho_retrieval_step2_skip1() {}
std::pair<int64_t, int64_t> VQR_Retrieval::gap_processing2_hx(int64_t igap, int64_t iflag_interp, int64_t, int64_t,
                                                              const NdArray<float>&, const NdArray<double>&) {
    return {igap, iflag_interp};
}

}  // namespace vqr
