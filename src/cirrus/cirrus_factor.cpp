// Cirrus scaling factor: switch-off tests on land and cirrus, then the factor γ from the
// cirrus-on-red scatter over vegetation (or all land), clamped to 0.4 … 0.9.
//
// One pass classifies every pixel (water, cloud, land, vegetation) from int16 ×10⁴ apparent
// reflectances into one flag byte per pixel; a second gathers the pairs of the fits.
#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "cirrus/cirrus_common.h"
#include "cirrus/cirrus_removal.h"
#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"

namespace vqr {
namespace {

constexpr double kNoFit = -999.0;
constexpr int32_t kSc = 100;  // reflectance thresholds are multiples of this, in 1/10000

enum : uint8_t { kLand = 1, kVege = 2, kWater = 4, kBackground = 8 };

// ρ·10⁴ = scale · (c0 + c1 · DN) / (Es · cos θs), truncated toward zero to int16.
NdArray<int16_t> apparent(const Raster& dn, double scale, double c0, double c1, double es, float cos_sun) {
    const double es_cos = es * static_cast<double>(cos_sun);
    return std::visit([&](const auto& a) {
        auto out = NdArray<int16_t>::uninit(a.shape());
        const auto* d = a.data();
        int16_t* o = out.data();
        for (int64_t i = 0, n = a.size(); i < n; ++i)
            o[i] = cirrus::truncToInt16((scale * (c0 + c1 * static_cast<double>(d[i]))) / es_cos);
        return out;
    }, dn.variant());
}

}  // namespace

void VQR_Retrieval::calc_gamma_cir() {
    constexpr double kPi = 3.14159265358979323846;
    if (!_solze) throw ConfigError("calc_gamma_cir: the solar zenith is not set");
    const float cos_sun = cosSolarZenith(*_solze);
    const int64_t rows = _n_rows, cols = _n_cols, n = rows * cols;
    const auto cfg = get_config();
    const auto tables = get_tables();

    const auto fitsTile = [&](const Shape& s, const std::string& what) {
        if (s.rank() == 2 && s[0] == rows && s[1] == cols) return;
        const std::string text = "calc_gamma_cir: " + what + " has the shape " + s.str() + ", the tile is " +
                                 Shape{rows, cols}.str();
        if (auto log = get_logger()) log->fatal(text);
        throw ShapeError(text);
    };
    // Reflectance of band `number`, calibration at list position `pos`.
    const auto band = [&](int64_t number, int64_t pos, bool with_d2) {
        const double c0 = cirrus::bandEntry(_c0, "_c0", pos);
        const double c1 = cirrus::bandEntry(_c1, "_c1", pos);
        const double es = cirrus::bandEntry(_es, "_es", pos);
        const double scale = with_d2 ? kPi * 10000.0 * cfg->getReal("d2") : kPi * 10000.0;
        const Raster dn = tables->getBand(number);
        fitsTile(dn.shape(), "band " + std::to_string(number));
        return apparent(dn, scale, c0, c1, es, cos_sun);
    };
    fitsTile(_rho_cir_app.shape(), "the cirrus raster");
    const int16_t* cir = _rho_cir_app.data();

    // Band arrays. With no blue band, red stands in for it.
    NdArray<int16_t> blu;
    if (_blue_band > 0) blu = band(_blue_band, bandPosition(*this, _blue_band), true);
    NdArray<int16_t> red = band(_red_band, bandPosition(*this, _red_band), true);
    NdArray<int16_t> nir = band(_nir_band, bandPosition(*this, _nir_band), true);
    const int64_t sw_band = _snow_band > 0 ? _snow_band : _swir2_band;
    NdArray<int16_t> sw = band(sw_band, bandPosition(*this, sw_band), true);
    const int16_t* b = _blue_band > 0 ? blu.data() : red.data();

    // Background removed from land only with more than two entries.
    NdArray<uint8_t> flags(Shape{rows, cols}, 0);
    if (_liback.size() > 2) {
        for (int64_t k : _liback) {
            if (k < 0 || k >= n)
                throw IndexError("calc_gamma_cir: background pixel " + std::to_string(k) + " outside the tile");
            flags[k] = kBackground;
        }
    }

    // One classifying pass: water, cloud, land (with its cirrus sum) and vegetation.
    const float ndvi_th = static_cast<float>(cfg->getReal("AC_Dbv_Red_Veget_Tst_Ndvi_Th"));
    int64_t np_water = 0, np_cloud = 0, np_land = 0, cnt_vege = 0;
    double cir_land = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        const int32_t r = red[k], ni = nir[k], bl = b[k];
        const bool water = bl > 0 && r < 10 * kSc && ni < 8 * kSc && sw[k] < 5 * kSc;
        const bool cloud = bl > 30 * kSc;
        uint8_t f = flags[k];
        if (water) {
            ++np_water;
            f |= kWater;
        }
        if (cloud) ++np_cloud;
        if (!water && !cloud && !(f & kBackground)) {
            ++np_land;
            cir_land += static_cast<double>(cir[k]);
            f |= kLand;
        }
        const float ndvi = static_cast<float>(ni - r) / static_cast<float>(std::max(ni + r, int32_t{1}));
        if (ndvi > ndvi_th && ni > 15 * kSc) {
            ++cnt_vege;
            f |= kVege;
        }
        flags[k] = f;
    }
    sw = NdArray<int16_t>();
    blu = NdArray<int16_t>();
    nir = NdArray<int16_t>();
    _np_water = np_water;
    _np_cloud = np_cloud;
    _np_land = np_land;

    // Too little land or too little cirrus: off, the gamma fields untouched.
    if (np_land < 1000) {
        _icirrus = 0;
        return;
    }
    const float mean_cir = static_cast<float>(cir_land / static_cast<double>(np_land));
    if (mean_cir < 60.0f) {
        _icirrus = 0;
        return;
    }

    // Vegetation share of the pixels that failed the water test.
    const float perc_vege = static_cast<float>(100.0 * static_cast<double>(cnt_vege) / static_cast<double>(n - np_water));
    const uint8_t act = perc_vege >= 2.0f ? kVege : kLand;

    // The water fit needs a band in (1.22, 1.26] µm; read without d2.
    NdArray<int16_t> sw1;
    if (np_water > 1000) {
        std::vector<int64_t> li_1240;
        for (int64_t p = 0; _wvlsen && p < _wvlsen->size(); ++p)
            if ((*_wvlsen)[p] > 1.22 && (*_wvlsen)[p] <= 1.26) li_1240.push_back(p);
        if (!li_1240.empty()) {
            const int64_t p = li_1240[li_1240.size() / 2];
            sw1 = band(bandNumber(*this, p), p, false);
        }
    }

    // Second pass: the pairs of both fits.
    const bool land_fit = np_land > 1000;
    const bool water_fit = !sw1.empty();
    std::vector<int16_t> act_red, act_cir, wat_sw1, wat_cir;
    if (land_fit) {
        act_red.reserve(static_cast<size_t>(act == kVege ? cnt_vege : np_land));
        act_cir.reserve(act_red.capacity());
    }
    if (water_fit) {
        wat_sw1.reserve(static_cast<size_t>(np_water));
        wat_cir.reserve(static_cast<size_t>(np_water));
    }
    for (int64_t k = 0; k < n; ++k) {
        if (land_fit && (flags[k] & act)) {
            act_red.push_back(red[k]);
            act_cir.push_back(cir[k]);
        }
        if (water_fit && (flags[k] & kWater)) {
            wat_sw1.push_back(sw1[k]);
            wat_cir.push_back(cir[k]);
        }
    }
    red = NdArray<int16_t>();
    sw1 = NdArray<int16_t>();
    flags = NdArray<uint8_t>();

    double gamma_land = kNoFit;
    if (land_fit)
        gamma_land = iterate_scatter_red_cir(1, NdArray<int16_t>::fromVector(std::move(act_red)),
                                             NdArray<int16_t>::fromVector(std::move(act_cir)));
    double gamma_water = kNoFit;
    if (water_fit)
        gamma_water = iterate_scatter_red_cir(0, NdArray<int16_t>::fromVector(std::move(wat_sw1)),
                                              NdArray<int16_t>::fromVector(std::move(wat_cir)));

    // Clamp of the land factor, in this order; the water factor never below it.
    if (gamma_land == kNoFit || gamma_land < 0.4) gamma_land = std::min(std::max(gamma_land, 0.4), 0.9);
    if (perc_vege < 8.0f) gamma_land = std::min(1.5 * gamma_land, 0.9);
    gamma_land = std::min(std::max(gamma_land, 0.4), 0.9);
    gamma_water = std::min(std::max(gamma_water, 0.4), 0.9);
    if (gamma_water < gamma_land) gamma_water = gamma_land;

    _gamma_land = gamma_land;
    _gamma_cir = gamma_land;
    _gamma_water = gamma_water;
    _wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
    _arr_gamma = NdArray<double>(Shape{5}, gamma_land);
}

}  // namespace vqr
