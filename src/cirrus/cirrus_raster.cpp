// Apparent cirrus reflectance raster (×10⁴, int16), median-filtered over 3 × 3 pixels.
#include <type_traits>
#include <variant>

#include "cirrus/cirrus_common.h"
#include "cirrus/cirrus_removal.h"
#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "numerics/filters.h"

namespace vqr {

void VQR_Retrieval::calc_rho_cir_app() {
    const int64_t band = _cirrus_band;
    const int64_t pos = bandPosition(*this, band);
    const double c0 = cirrus::bandEntry(_c0, "_c0", pos);
    const double c1 = cirrus::bandEntry(_c1, "_c1", pos);
    const double es = cirrus::bandEntry(_es, "_es", pos);
    if (!_solze) throw ConfigError("calc_rho_cir_app: the solar zenith is not set");
    const double pi_d2 = 3.14159265358979323846 * get_config()->getReal("d2");
    const double es_cos = es * static_cast<double>(cosSolarZenith(*_solze));

    // v in double (the calibration lists are float64), stored as float32: the median of the
    // rounded values is the rounded median, as rounding to float32 keeps the order.
    const Raster dn = get_tables()->getBand(band);
    NdArray<float> v = std::visit([&](const auto& a) {
        auto out = NdArray<float>::uninit(a.shape());
        const auto* d = a.data();
        float* o = out.data();
        for (int64_t i = 0, n = a.size(); i < n; ++i)
            o[i] = static_cast<float>(((pi_d2 * (c0 + c1 * static_cast<double>(d[i]))) / es_cos) * 10000.0 + 0.5);
        return out;
    }, dn.variant());
    if (v.rank() != 2) throw ShapeError("median_filter_2d: the raster must be two-dimensional");

    auto m = NdArray<float>::uninit(v.shape());
    median_filter_2d_into(v.data(), v.rows(), v.cols(), 3, m.data());
    v = NdArray<float>();
    auto rho = NdArray<int16_t>::uninit(m.shape());
    for (int64_t i = 0, n = m.size(); i < n; ++i) rho[i] = cirrus::truncToInt16(m[i]);
    _rho_cir_app = std::move(rho);
}

}  // namespace vqr
