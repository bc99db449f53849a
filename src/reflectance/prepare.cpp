// Reflectance preparation: scene-mean geometry, pixel sets, water-vapour interval, gap table,
// BRDF factor maps and the floor of the illumination map.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "reflectance/brdf_maps.h"
#include "reflectance/gap_table.h"
#include "reflectance/reflectance_support.h"

namespace vqr {

namespace {

float gridMean(const Config& cfg, const char* key) {
    const NdArray<double> g = cfg.getGrid(key);
    double sum = 0.0;
    for (double v : g) sum += v;
    return static_cast<float>(sum / static_cast<double>(g.size()));
}

std::array<double, 2> window(const Config& cfg, const char* key) {
    const std::vector<double> v = cfg.getReals(key);
    if (v.size() < 2) throw ConfigError(std::string("configuration '") + key + "' needs two wavelengths");
    return {v[0], v[1]};
}

// Column of the first coefficient of the water-vapour segment for the scene's water vapour.
int64_t waterVapourSegment(const NdArray<float>& uu1, int64_t iavEle, int64_t nuu1, double w) {
    if (uu1.rank() != 2) throw ShapeError("water-vapour table of shape " + uu1.shape().str() + " is not 2-D");
    const int64_t row = iavEle / 5;
    if (row < 0 || row >= uu1.rows() || uu1.cols() < (nuu1 > 5 ? 5 : 4))
        throw IndexError("altitude row " + std::to_string(row) + " outside the water-vapour table " + uu1.shape().str());
    auto u = [&](int64_t k) { return static_cast<double>(uu1(row, k)); };
    int64_t ju = w <= u(1) ? 0 : (w <= u(3) ? 2 : 4);
    if (nuu1 > 5 && u(3) < w && w <= u(4)) ju = 4;
    if (nuu1 > 5 && w > u(4)) ju = 6;
    if (nuu1 == 4 && ju > 2) ju = 2;
    return ju;
}

}  // namespace

RhoRetrievalInput VQR_Retrieval::prepare_rho_retrieval() {
    Config& cfg = *get_config();
    RhoRetrievalInput out;
    const int64_t nPix = _n_rows * _n_cols;

    _band_saturated = NdArray<float>::zeros(Shape{_n_bands});
    _solze = gridMean(cfg, "solze_arr");
    _solaz = gridMean(cfg, "solaz_arr");
    _thv = gridMean(cfg, "vza_arr");
    _phiv = gridMean(cfg, "vaa_arr");
    apda1_lut_constvis_hx();

    // Non-background pixels: counted here, sampled at the end. The full list is never kept,
    // so it is not built (the sample is the same).
    std::vector<uint8_t> back;
    if (_cntback > 0) {
        back.assign(static_cast<size_t>(nPix), 0);
        for (int64_t i : _liback) back.at(static_cast<size_t>(i)) = 1;
        int64_t nBack = 0;
        for (uint8_t v : back) nBack += v;
        out.cnt_nonback = nPix - nBack;
    } else {
        out.cnt_nonback = nPix;
    }

    // Sunlit mask, before the floor.
    requireTileShape(_cbeta.shape(), _n_rows, _n_cols, "illumination map");
    out.b = NdArray<uint8_t>::uninit(_cbeta.shape());
    for (int64_t i = 0; i < nPix; ++i) out.b[i] = _cbeta[i] > 0 ? 1 : 0;

    // Clouds and cirrus. A tile of background alone has no share to take.
    PixelList cirrus;
    int64_t npCirrus = 0;
    if (_icirrus > 0) {
        cirrus = read_hcw_file_get_cirrus(1);
        npCirrus = static_cast<int64_t>(cirrus.size());
    }
    if (out.cnt_nonback > 0 &&
        static_cast<double>(npCirrus + _np_cloud) / static_cast<double>(static_cast<float>(out.cnt_nonback)) > 0.01) {
        out.icloud = 1;
        std::vector<uint8_t> x1(static_cast<size_t>(nPix), 1);
        if (_np_cloud > 0)
            for (int64_t i : _mlist_cloud) x1.at(static_cast<size_t>(i)) = 0;
        if (npCirrus > 0)
            for (int64_t i : cirrus) x1.at(static_cast<size_t>(i)) = 0;
        // Lists sized by a count first: the clear list holds most of the tile.
        _mlist_cloud.clear();
        _mlist_cloud.reserve(static_cast<size_t>(std::count(x1.begin(), x1.end(), uint8_t{0})));
        for (int64_t i = 0; i < nPix; ++i)
            if (!x1[static_cast<size_t>(i)]) _mlist_cloud.push_back(i);
        _np_cloud = static_cast<int64_t>(_mlist_cloud.size());
        if (_cntback > 0)
            for (int64_t i : _liback) x1.at(static_cast<size_t>(i)) = 0;
        out.li_clear.clear();
        out.li_clear.reserve(static_cast<size_t>(std::count(x1.begin(), x1.end(), uint8_t{1})));
        for (int64_t i = 0; i < nPix; ++i)
            if (x1[static_cast<size_t>(i)]) out.li_clear.push_back(i);
    }

    // Gap table from the water-vapour regions.
    GapInput gin;
    gin.wvlsen = _wvlsen ? _wvlsen->toVector() : std::vector<double>{};
    gin.first_band = _first_band;
    gin.n_bands = _n_bands;
    gin.n_bands_all = _n_bands_all;
    gin.n_bands_min_interp = _n_bands_min_interp;
    gin.iabs_region = _iabs_region;
    gin.iabs_chan = _iabs_chan;
    gin.ch940w1 = _ch940w1;
    gin.ch940w2 = _ch940w2;
    gin.ch1130w1 = _ch1130w1;
    gin.ch1130w2 = _ch1130w2;
    GapTable gap;
    const double iwaterwv = cfg.getReal("iwaterwv");
    if (iwaterwv >= 1 && iwaterwv <= 3) {
        out.ju = waterVapourSegment(_uu1_altit, _iav_ele, _nuu1.value_or(0), _wv_av);
        gin.intpol940_1130 = cfg.getInt("intpol940_1130");
        gin.intpol1400 = cfg.getInt("intpol1400");
        gin.wl940a = window(cfg, "wl940a");
        gin.wl1130a = window(cfg, "wl1130a");
        gapTableFromRegions(gin, gap);
    }

    // BRDF factor maps, on the unfloored illumination map.
    if (_ibrdf > 0 && _ibrdf_ini > 0 && out.cnt_nonback > 0 &&
        static_cast<double>(_np_snow) / static_cast<double>(out.cnt_nonback) > 0.5)
        _ibrdf = 0;
    _cnt_brdf = 0;
    if (_ibrdf > 0) {
        const double thrG = cfg.getReal("thr_g");
        const NdArray<uint8_t>& b = out.b;
        BrdfMaps maps = brdfFactorMaps(_cbeta, _ibrdf, _beta_thr, thrG, _sc_bet, _cntback > 0 ? &_liback : nullptr,
                                       [&](const NdArray<double>& g) { return find_vegetation_pixels_vari_hx(b, g); });
        out.cnt_vege = maps.cnt_vege;
        out.ga = std::move(maps.ga);
        out.ga_nir = std::move(maps.ga_nir);
        _cnt_brdf = maps.cnt_brdf;
    }

    gapWindowStates(gin, gap);
    if (gap.setIntpol1400) cfg.setInt("intpol1400", 1);
    out.nw = gap.nw;
    out.chan2win = gap.chan2win;
    out.nch_wvp = gap.nch_wvp;
    _gap = gap.gap;

    // Statistics sample: every skipf-th non-background pixel.
    if (out.cnt_nonback > 0) {
        const int64_t skipf = out.cnt_nonback < 1000000 ? 1 : (out.cnt_nonback > 50000000 ? 50 : 10);
        const int64_t n1 = std::max<int64_t>(out.cnt_nonback / skipf, 1);
        out.li_stat.reserve(static_cast<size_t>(n1));
        int64_t phase = 0;  // position of the pixel among the non-background pixels, modulo skipf
        for (int64_t i = 0; i < nPix && static_cast<int64_t>(out.li_stat.size()) < n1; ++i) {
            if (!back.empty() && back[static_cast<size_t>(i)]) continue;
            if (phase == 0) out.li_stat.push_back(i);
            if (++phase == skipf) phase = 0;
        }
    }
    _li_nonback = kZeroList;

    for (uint8_t& c : _cbeta) c = std::max<uint8_t>(c, 26);
    return out;
}

}  // namespace vqr
