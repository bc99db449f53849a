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

// Reflectance of one band, one row at a time: the floor 0.01, G applied before the floor.
// Rows keep the working memory at a few row buffers.
template <class P>
class BandRows {
public:
    BandRows(const VQR_Retrieval& p, int64_t pos, const Raster& dnRaster, const NdArray<uint8_t>& b,
             const NdArray<double>& g, double d2)
        : p_(p), dnRaster_(dnRaster), b_(b), g_(g), n_(static_cast<size_t>(p._n_cols)), dn_(n_), v_(n_), ecl_(n_) {
        s_.sc1 = static_cast<float>(1.0 / p._sc_bet);
        s_.cosSun = static_cast<float>(std::cos(static_cast<double>(p._solze.value()) * (M_PI / 180.0)));
        s_.reflter = p._reflter.at(pos);
        s_.c0 = p._c0->at(pos);
        s_.c1 = p._c1->at(pos);
        s_.d2 = d2;
        s_.terrain = true;
        const int64_t nAlti = p._lph.dim(1);
        e0_ = p._e0th.data() + pos * nAlti;
        ed_ = p._edifth.data() + pos * nAlti;
        ts_ = p._tsunh.data() + pos * nAlti;
        lp_ = p._lph.data() + pos * nAlti;
    }

    void row(int64_t r, double* out) {
        const int64_t cols = p_._n_cols;
        const int64_t off = r * cols;
        loadRow(dnRaster_, off, cols, dn_.data());
        loadRow(p_._vsky, off, cols, v_.data());
        loadRow(p_._eclass, off, cols, ecl_.data());
        for (size_t c = 0; c < n_; ++c) {
            const int64_t i = off + static_cast<int64_t>(c);
            const int32_t e = ecl_[c];
            const P fp = flux::fluxpix(s_, e0_[e], ed_[e], ts_[e], p_._cbeta[i], b_[i], v_[c]);
            const P ft = flux::fluxter(s_, e0_[e], ed_[e], v_[c]);
            const double q = g_[i] * flux::numerator(s_, dn_[c], lp_[e]) /
                             static_cast<double>(static_cast<float>(fp) + static_cast<float>(ft));
            out[c] = std::isnan(q) ? q : std::max(q, 0.01);
        }
    }

private:
    const VQR_Retrieval& p_;
    const Raster& dnRaster_;
    const NdArray<uint8_t>& b_;
    const NdArray<double>& g_;
    flux::Scalars<P> s_;
    const float *e0_, *ed_, *ts_, *lp_;
    size_t n_;
    std::vector<double> dn_;
    std::vector<P> v_;
    std::vector<int32_t> ecl_;
};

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

    // Red and NIR row by row together: no tile-sized red reflectance is kept.
    const Raster dnRed = tab.getBand(BandId(_band_index[redPos]));
    requireTileShape(dnRed.shape(), _n_rows, _n_cols, "red band");
    const Raster dnNir = tab.getBand(BandId(_band_index[nirPos]));
    requireTileShape(dnNir.shape(), _n_rows, _n_cols, "NIR band");
    NdArray<uint8_t> cand = NdArray<uint8_t>::uninit(Shape{n});  // written in full below
    bool any = false;
    auto classify = [&](auto tag) {
        using P = decltype(tag);
        BandRows<P> redRows(*this, redPos, dnRed, b, ga, d2), nirRows(*this, nirPos, dnNir, b, ga, d2);
        std::vector<double> red(static_cast<size_t>(_n_cols)), nir(red.size());
        for (int64_t r = 0; r < _n_rows; ++r) {
            redRows.row(r, red.data());
            nirRows.row(r, nir.data());
            for (size_t c = 0; c < nir.size(); ++c) {
                const int64_t i = r * _n_cols + static_cast<int64_t>(c);
                cand[i] = nir[c] > 0.1 && nir[c] / red[c] > th;
                any = any || cand[i];
            }
        }
    };
    if (narrow) classify(float{});
    else classify(double{});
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
