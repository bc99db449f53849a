// Vegetation pixels of the cover-dependent BRDF factor: a first red and NIR reflectance with
// the scene-mean atmosphere, bright NIR with a high NIR/red ratio, cleaned by a width-5
// median along the row-major pixel sequence.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "interfaces/errors.h"
#include "reflectance/flux_inversion.h"
#include "reflectance/reflectance_support.h"

namespace vqr {

namespace {

// Reflectance of one band, row by row into `sink(row, values)`: the floor 0.01, G applied
// before the floor. Rows keep the working memory at a few row buffers.
template <class P, class Sink>
void bandReflectance(const VQR_Retrieval& p, int64_t pos, const Raster& dnRaster, const NdArray<uint8_t>& b,
                     const NdArray<double>& g, double d2, Sink&& sink) {
    flux::Scalars<P> s;
    s.sc1 = static_cast<float>(1.0 / p._sc_bet);
    s.cosSun = static_cast<float>(std::cos(static_cast<double>(p._solze.value()) * (M_PI / 180.0)));
    s.reflter = p._reflter.at(pos);
    s.c0 = p._c0->at(pos);
    s.c1 = p._c1->at(pos);
    s.d2 = d2;
    s.terrain = true;
    const int64_t nAlti = p._lph.dim(1);
    const float* e0 = p._e0th.data() + pos * nAlti;
    const float* ed = p._edifth.data() + pos * nAlti;
    const float* ts = p._tsunh.data() + pos * nAlti;
    const float* lp = p._lph.data() + pos * nAlti;
    const int64_t cols = p._n_cols;
    const size_t n = static_cast<size_t>(cols);
    std::vector<double> dn(n), out(n);
    std::vector<P> v(n);
    std::vector<int32_t> ecl(n);
    for (int64_t r = 0; r < p._n_rows; ++r) {
        const int64_t off = r * cols;
        loadRow(dnRaster, off, cols, dn.data());
        loadRow(p._vsky, off, cols, v.data());
        loadRow(p._eclass, off, cols, ecl.data());
        for (size_t c = 0; c < n; ++c) {
            const int64_t i = off + static_cast<int64_t>(c);
            const int32_t e = ecl[c];
            const P fp = flux::fluxpix(s, e0[e], ed[e], ts[e], p._cbeta[i], b[i], v[c]);
            const P ft = flux::fluxter(s, e0[e], ed[e], v[c]);
            const double q = g[i] * flux::numerator(s, dn[c], lp[e]) /
                             static_cast<double>(static_cast<float>(fp) + static_cast<float>(ft));
            out[c] = std::isnan(q) ? q : std::max(q, 0.01);
        }
        sink(r, out);
    }
}

}  // namespace

PixelList VQR_Retrieval::find_vegetation_pixels_vari_hx(const NdArray<uint8_t>& b, const NdArray<double>& ga) {
    Logger& log = *get_logger();
    RasterTable& tab = *get_tables();
    requireTileShape(b.shape(), _n_rows, _n_cols, "sunlit mask");
    requireTileShape(ga.shape(), _n_rows, _n_cols, "BRDF factor");
    requireTileShape(_cbeta.shape(), _n_rows, _n_cols, "illumination map");
    requireTileShape(_vsky.shape(), _n_rows, _n_cols, "sky-view raster");
    requireTileShape(_eclass.shape(), _n_rows, _n_cols, "elevation classes");
    if (_meanvi < 0 || _meanvi >= _visext.size()) {
        log.fatal(kVisIndexAbove182);
        return {};
    }

    // The atmosphere at the scene's mean visibility; _visib comes back, _visib_save is not ours.
    const double visib = _visib;
    _visib = _visext[_meanvi];
    try {
        altit3_atm();
    } catch (...) {
        _visib = visib;
        throw;
    }
    _visib = visib;

    if (_lph.rank() != 2 || _lph.dim(0) < _n_bands)
        throw ShapeError("atmospheric functions of shape " + _lph.shape().str() + " have no [band, level] layout");
    if (const char* fault = tableExtentFault(_eclass, std::min(_lph.dim(1), _n_alti), nullptr)) {
        log.fatal(fault);
        return {};
    }
    const int64_t n = _n_rows * _n_cols;
    const int64_t redPos = bandPosition(*this, _red_band);
    const int64_t nirPos = bandPosition(*this, _nir_band);
    if (redPos < 0 || nirPos < 0) throw IndexError("red or NIR band not in the band set");
    const double d2 = get_config()->getReal("d2");
    const double th = get_config()->getReal("AC_Vegetation_Index_Th");
    const bool narrow = staysFloat32(dtypeOf<std::decay_t<decltype(_vsky)>::value_type>());

    // Both written in full, row by row, before they are read.
    NdArray<double> red = NdArray<double>::uninit(Shape{n});
    {
        const Raster dnRed = tab.getBand(BandId(_band_index[redPos]));
        requireTileShape(dnRed.shape(), _n_rows, _n_cols, "red band");
        auto keep = [&](int64_t r, const std::vector<double>& row) { std::copy(row.begin(), row.end(), red.data() + r * _n_cols); };
        if (narrow) bandReflectance<float>(*this, redPos, dnRed, b, ga, d2, keep);
        else bandReflectance<double>(*this, redPos, dnRed, b, ga, d2, keep);
    }
    NdArray<uint8_t> cand = NdArray<uint8_t>::uninit(Shape{n});
    bool any = false;
    {
        const Raster dnNir = tab.getBand(BandId(_band_index[nirPos]));
        requireTileShape(dnNir.shape(), _n_rows, _n_cols, "NIR band");
        auto test = [&](int64_t r, const std::vector<double>& nir) {
            for (size_t c = 0; c < nir.size(); ++c) {
                const int64_t i = r * _n_cols + static_cast<int64_t>(c);
                cand[i] = nir[c] > 0.1 && nir[c] / red[i] > th;
                any = any || cand[i];
            }
        };
        if (narrow) bandReflectance<float>(*this, nirPos, dnNir, b, ga, d2, test);
        else bandReflectance<double>(*this, nirPos, dnNir, b, ga, d2, test);
    }
    if (!any) return {};

    // Median of five 0/255 values along the flat sequence, zeros beyond both ends: 255 when at
    // least three of them are candidates. The first two values keep their own state.
    PixelList out;
    for (int64_t i = 0; i < n; ++i) {
        bool veg;
        if (i < 2) {
            veg = cand[i];
        } else {
            int count = 0;
            for (int64_t j = i - 2; j <= i + 2; ++j)
                if (j < n && cand[j]) ++count;
            veg = count >= 3;
        }
        if (veg) out.push_back(i);
    }
    return out;
}

}  // namespace vqr
