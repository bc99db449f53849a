// Stages not built yet; each moves to its subsystem's folder when it is built.
#include "core/VQR_Retrieval.h"
#include "core/stages_pending.h"

namespace vqr {

// Terrain
void VQR_Retrieval::checkDem() {}
std::optional<int64_t> VQR_Retrieval::dtm_array() { return std::nullopt; }
void VQR_Retrieval::dtm_flat() {}

// Scene classification and masks
void VQR_Retrieval::masking_hx() {}
void VQR_Retrieval::masking_hx_skip1() {}
NdArray<int64_t> VQR_Retrieval::read_hcw_file() { return {}; }
PixelList VQR_Retrieval::read_hcw_file_get_cirrus(int64_t) { return {}; }
std::optional<PixelList> VQR_Retrieval::read_hcw_file_get_shadow() { return std::nullopt; }
std::optional<std::pair<PixelList, PixelList>> VQR_Retrieval::read_hcw_file_get_cloud_water() { return std::nullopt; }
std::optional<PixelList> VQR_Retrieval::read_hcw_file_get_land() { return std::nullopt; }
NdArray<uint8_t> VQR_Retrieval::getClassificationMap() { return {}; }
NdArray<uint8_t> VQR_Retrieval::getNodataMap() { return {}; }

// Cirrus correction
void VQR_Retrieval::calc_rho_cir_app() {}
void VQR_Retrieval::calc_gamma_cir() {}
std::pair<double, double> VQR_Retrieval::scatter_red_cir(int64_t, float, float, int16_t, float, const NdArray<int16_t>&,
                                                         const NdArray<int16_t>&, double, double) {
    return {-999.0, -999.0};
}
double VQR_Retrieval::iterate_scatter_red_cir(int64_t, const NdArray<int16_t>&, const NdArray<int16_t>&) { return -999.0; }
// Full transmittance, height unchanged.
std::pair<double, double> read_wv_trans945_1375(double, double, double h1_cirrus) { return {1.0, h1_cirrus}; }

// Aerosol reference pixels and visibility inversion
void VQR_Retrieval::mask_veget_swir_hx(int64_t) {}
NdArray<uint8_t> VQR_Retrieval::interp1_hx(const NdArray<float>&, int64_t) { return {}; }
bool VQR_Retrieval::ref_pixel_wfov(int64_t) { return true; }
void VQR_Retrieval::ref_pixel_dbv_wfov() {}

// Aerosol map and consistency checks
void VQR_Retrieval::write_visindex_file_hx(const NdArray<uint8_t>&) {}
void VQR_Retrieval::scale_path_radiance_wfov() {}
void VQR_Retrieval::ref_pixel_vi_map_wfov() {}
void VQR_Retrieval::write_ddv_map() {}
void VQR_Retrieval::check_negative_refl_wfov(int64_t) {}

// Water-vapour tables
void VQR_Retrieval::apda1_lut_constvis_hx(std::optional<int64_t>) {}

// Water-vapour retrieval
NdArray<float> VQR_Retrieval::calcapda(const NdArray<float>&, const NdArray<float>&) { return {}; }
NdArray<float> VQR_Retrieval::apda_qualut(std::optional<int64_t>, std::optional<bool>, std::optional<std::array<double, 2>>) {
    return {};
}
void VQR_Retrieval::atmprecor(const NdArray<float>&, const NdArray<float>&, std::optional<int64_t>, std::optional<bool>) {}
NdArray<int32_t> VQR_Retrieval::apda_iter(int64_t, const NdArray<float>&, const NdArray<float>&, bool, bool) { return {}; }
NdArray<float> VQR_Retrieval::atap_lut(const NdArray<float>&, int64_t, const NdArray<float>&) { return {}; }
NdArray<int32_t> VQR_Retrieval::wv_retrieval_apda2_constvis(const NdArray<float>&, const std::vector<int64_t>&) { return {}; }
WvRetrievalInput VQR_Retrieval::prepare_wv_retrieval() { return {}; }
void VQR_Retrieval::wv_retrieval_apda1(int64_t, int64_t, int64_t, const Raster&, const Raster&, const Raster&, const Raster&,
                                       double, double) {}

// Surface reflectance, preparation and step 1
PixelList VQR_Retrieval::find_vegetation_pixels_vari_hx(const NdArray<uint8_t>&, const NdArray<float>&) { return {}; }
RhoRetrievalInput VQR_Retrieval::prepare_rho_retrieval() { return {}; }
void VQR_Retrieval::rho_retrieval_step1(int64_t, int64_t, const PixelList&, const NdArray<uint8_t>&, int64_t,
                                        const NdArray<uint8_t>&, const NdArray<uint8_t>&) {}

// Surface reflectance, step 2 and output
void VQR_Retrieval::rho_retrieval_step2(int64_t, int64_t, int64_t, const NdArray<double>&, int64_t, const PixelList&,
                                        const PixelList&, const NdArray<uint8_t>&, int64_t, const NdArray<uint8_t>&,
                                        const NdArray<uint8_t>&, const NdArray<int64_t>&) {}
void VQR_Retrieval::rho_retrieval_step2_skip1() {}
void VQR_Retrieval::write_output_file_hx(int64_t, const NdArray<float>&) {}
std::pair<int64_t, int64_t> VQR_Retrieval::gap_processing2_hx(int64_t igap, int64_t iflag_interp, int64_t, int64_t,
                                                              const NdArray<float>&, const NdArray<double>&) {
    return {igap, iflag_interp};
}

// Processing report
void VQR_Retrieval::log_file3() {}

}  // namespace vqr
