// Step 2 of the surface-reflectance retrieval: one pass over step 1's bands with the centre
// cell's atmosphere, re-inverting with the terrain-reflected irradiance of the neighbourhood,
// correcting adjacency and spherical albedo, routing absorption gaps and counting negative
// reflectances before each band is written.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/box_mean.h"
#include "numerics/interpolation.h"
#include "numerics/lanes.h"
#include "reflectance/cirrus_dn.h"
#include "reflectance/flux_inversion.h"
#include "reflectance/reflectance_support.h"
#include "reflectance/step2_pass.h"

namespace vqr {

namespace step2 {

int64_t terrainRadius(double km, double pixelsize, int64_t rows, int64_t cols) {
    const double q = km * 1000.0 / pixelsize;
    int64_t r = 0;  // NaN: no range, the minimum applies
    if (q >= 32767.0) r = 32767;
    else if (q <= -32768.0) r = -32768;
    else if (q == q) r = static_cast<int64_t>(q);
    int64_t nf = std::max<int64_t>(r, 3);
    const int64_t limit = std::min(cols / 2 - 2, rows / 2 - 2);
    if (nf > limit) nf = limit;
    return std::max<int64_t>(nf, 0);
}

namespace {

// Values below `thr` (NaN never is), a vector register at a time.
template <class T>
int64_t countBelow(const T* p, size_t n, T thr) {
    using I = std::conditional_t<sizeof(T) == 8, int64_t, int32_t>;
    typedef T V __attribute__((vector_size(16)));
    typedef I M __attribute__((vector_size(16)));
    constexpr size_t W = sizeof(V) / sizeof(T);
    M acc = {};  // each lane counts down by one per value below; at most 2^31 values a lane
    size_t i = 0;
    for (; i + W <= n; i += W) {
        V x;
        std::memcpy(&x, p + i, sizeof x);
        acc += x < thr;
    }
    int64_t c = 0;
    for (size_t k = 0; k < W; ++k) c -= static_cast<int64_t>(acc[k]);
    for (; i < n; ++i) c += p[i] < thr;
    return c;
}

// Negative-reflectance statistics of a band about to be written; background pixels end at 0.
template <class T>
void negativeStatisticsOf(VQR_Retrieval& p, NdArray<T>& band, int64_t ibnd, double wvlNir, int64_t cntNonback) {
    const double wvl = p._wvlsen->at(ibnd);
    if (!(p._neg_channels < 30 && wvl >= 0.45 && wvl <= wvlNir)) return;
    const T thr = static_cast<T>(-0.005);
    int64_t n = countBelow(band.data(), static_cast<size_t>(band.size()), thr);
    if (p._cntback > 0) {
        for (int64_t i : p._liback) {
            if (band.at(i) < thr) --n;  // background is never counted
            band.at(i) = T(0);
        }
    }
    const double percent = 100.0 * static_cast<double>(n) / static_cast<double>(cntNonback);
    if (percent > 1.0) {
        p._neg_pixels_percent.at(p._neg_channels) = static_cast<float>(percent);
        p._neg_pixels_channels.at(p._neg_channels) = static_cast<double>(ibnd);
        ++p._neg_channels;
    }
}

}  // namespace

void negativeStatistics(VQR_Retrieval& p, Raster& band, int64_t ibnd, double wvlNir, int64_t cntNonback) {
    if (cntNonback <= 0) return;  // no pixel with data: no percentage
    std::visit(
        [&](auto& a) {
            using T = typename std::decay_t<decltype(a)>::value_type;
            if constexpr (std::is_floating_point_v<T>) negativeStatisticsOf(p, a, ibnd, wvlNir, cntNonback);
            else throw TypeError(std::string("reflectance band of type ") + dtypeName(band.dtype()));
        },
        band.variant());
}

}  // namespace step2

namespace {

constexpr const char* kStep2Terrain = "surface reflectance retrieval, step 2 (terrain, adjacency effect)";
constexpr const char* kStep2Adjacency = "surface reflectance retrieval, step 2 (adjacency effect)";

// Everything the per-band kernels of one pass read.
struct Frame {
    int64_t rows = 0, cols = 0, nVis = 183, nAlti = 0, meanvi = 0;
    const NdArray<uint8_t>* cbeta = nullptr;
    const NdArray<uint8_t>* b = nullptr;
    const NdArray<uint8_t>* vsky = nullptr;
    const NdArray<uint8_t>* eclass = nullptr;
    std::optional<Raster> vbar;            // box mean of the sky view, terrain width
    std::optional<NdArray<uint8_t>> mask;  // box mean of the no-data mask, adjacency width
    const NdArray<float>* wv = nullptr;
    const PixelList* cloud = nullptr;      // cloud pixels to fill, or nullptr
    const PixelList* clear = nullptr;
    std::vector<uint8_t> clearMask;        // 1 at the clear pixels when `cloud` is set, else empty
    int64_t cntClear = 0;
};

// Sum of `a` over the listed pixels (indices checked), in double.
template <class T>
double listSum(const NdArray<T>& a, const PixelList& li) {
    double s = 0.0;
    for (int64_t i : li) s += static_cast<double>(a[i]);  // the lists are checked before the pass
    return s;
}

void checkList(const PixelList& li, int64_t n, const char* what) {
    for (int64_t i : li)
        if (i < 0 || i >= n) throw IndexError(std::string(what) + " pixel " + std::to_string(i) + " outside the tile");
}

// Box mean of `a` with the cloud pixels (if any) set to the mean of the clear ones, streamed
// row by row to `sink`; the filled copy is never made, and the sink may overwrite `a` in place.
// `clearSum`, when given, is listSum(a, *f.clear), already taken by the pass that made `a`.
template <class T, class Sink>
void filledBoxStream(const NdArray<T>& a, const Frame& f, int64_t width, Sink&& sink, const double* clearSum = nullptr) {
    const int64_t cols = f.cols;
    const bool fill = f.cloud && f.cntClear > 0;
    const double sum = !fill ? 0.0 : clearSum ? *clearSum : listSum(a, *f.clear);
    const T value = fill ? static_cast<T>(sum / static_cast<double>(f.cntClear)) : T(0);
    box_mean_stream<T>(f.rows, cols, width, [&](int64_t r, T* scratch) -> const T* {
        const int64_t lo = r * cols, hi = lo + cols;
        if (!fill) return a.data() + lo;
        const PixelList& cl = *f.cloud;
        auto it = std::lower_bound(cl.begin(), cl.end(), lo);
        if (it == cl.end() || *it >= hi) return a.data() + lo;
        std::copy(a.data() + lo, a.data() + hi, scratch);
        for (; it != cl.end() && *it < hi; ++it) scratch[*it - lo] = value;
        return scratch;
    }, sink);
}

// Albedo-only form: the pixel's own reflectance as its background.
void albedoOnlyForm(NdArray<float>& rho, const float* sph, const Frame& f, int64_t k, float albref) {
    std::vector<int32_t> e(static_cast<size_t>(f.cols));
    const int64_t base = (k * f.nVis + f.meanvi) * f.nAlti;
    for (int64_t r = 0; r < f.rows; ++r) {
        loadRow(*f.eclass, r * f.cols, f.cols, e.data());
        float* p = rho.data() + r * f.cols;
        for (int64_t i = 0; i < f.cols; ++i) {
            const float s = sph[base + e[static_cast<size_t>(i)]];
            p[i] = p[i] * (1.0f - (p[i] - albref) * s);
        }
    }
}

// Adjacency, no-data edge and spherical-albedo corrections of `rho` in place, row by row as
// the neighbourhood means arrive.
template <class T>
void adjacencyForm(NdArray<T>& rho, const float* qh, const float* sph, const Frame& f, int64_t k, int64_t width,
                   double albref, const double* clearSum) {
    std::vector<int32_t> e(static_cast<size_t>(f.cols));
    const int64_t base = (k * f.nVis + f.meanvi) * f.nAlti;
    const T alb = static_cast<T>(albref);
    filledBoxStream(rho, f, width, [&](int64_t r, const T* av) {
        const int64_t off = r * f.cols;
        loadRow(*f.eclass, off, f.cols, e.data());
        T* p = rho.data() + off;
        const uint8_t* mm = f.mask ? f.mask->data() + off : nullptr;
        for (int64_t i = 0; i < f.cols; ++i) {
            const int64_t a = base + e[static_cast<size_t>(i)];
            const T ra = std::max(av[i], T(0));
            const T q = static_cast<T>(qh[a]);
            T rp = p[i] + q * (p[i] - ra);
            if (mm && mm[i] > 0 && mm[i] < 251) {
                const T br = rp - ra;
                rp = rp + static_cast<T>(0.1f * qh[a]) * br;
            }
            p[i] = rp * (T(1) - (ra - alb) * static_cast<T>(sph[a]));
        }
    }, clearSum);
}

// Pixels per chunk of the terrain pass: its buffers stay in the first-level cache.
constexpr size_t kChunk = 256;

// Terms of one band for the terrain pass.
struct TerrainBand {
    int64_t k = 0, ju = 0, fitAlti = 0, fitCoef = 0;
    bool wvForm = false, brdf = false, cirrus = false;
    CirrusDn cir;
    const NdArray<int16_t>* rhoCirApp = nullptr;
    const NdArray<uint8_t>* g = nullptr;
    const float *lp = nullptr, *e0 = nullptr, *ed = nullptr, *ts = nullptr;
    const float *lpF = nullptr, *e0F = nullptr, *edF = nullptr, *tsF = nullptr;
    double cut = 0.0;
};

// Re-inversion of one band with the terrain-reflected flux of its neighbourhood, row by row as
// the neighbourhood means of `rho1` (step 1's reflectance, background-filled, cloud-filled on
// the fly) arrive. The result is float64. With a clear-pixel mask, `clearSum` receives the sum
// of the result over the clear pixels, in their order (a masked pixel adds +0 to a sum that
// starts at +0, which changes no bit), while the rows are at hand.
template <class P>
NdArray<double> terrainPass(const TerrainBand& j, const flux::Scalars<P>& sRef, const Frame& f, const Raster& dnBand,
                            const NdArray<float>& rho1, int64_t width, std::optional<double>& clearSum) {
    NdArray<double> out = NdArray<double>::uninit(Shape{f.rows, f.cols});  // every row is written
    const size_t nc = static_cast<size_t>(f.cols);
    std::vector<double> dn(nc);
    std::vector<P> v(nc), vb(nc);
    std::vector<int32_t> e(nc);
    // Locals, so that the stores into the rows cannot alias them and they stay in registers.
    const flux::Scalars<P> s = sRef;
    const CirrusDn cir = j.cir;
    const bool cirrus = j.cirrus, wvForm = j.wvForm, brdf = j.brdf;
    const float *const lpT = j.lp, *const e0T = j.e0, *const edT = j.ed, *const tsT = j.ts;
    const double cut = j.cut;
    const int64_t ju = j.ju, fitCoef = j.fitCoef;
    const int64_t base = (j.k * f.nVis + f.meanvi) * f.nAlti;
    const int64_t fitBase = j.k * j.fitAlti * j.fitCoef;
    // 16-bit DNs: the first half of the cirrus removal once per DN value rather than per pixel.
    const NdArray<uint16_t>* dn16 = cirrus && dnBand.holds<uint16_t>() ? &dnBand.get<uint16_t>() : nullptr;
    std::vector<double> overT;
    if (dn16) {
        overT.resize(65536);
        for (size_t d = 0; d < overT.size(); ++d) overT[d] = cir.overT(static_cast<double>(d));
    }
    flux::WvTermsCache memo;
    const uint8_t* clearMask = f.clearMask.empty() ? nullptr : f.clearMask.data();
    double clearAcc = 0.0;
    struct Chunk {
        double fm[kChunk], hx[kChunk], denom[kChunk], den[kChunk], ratio[kChunk];
        float floor[kChunk], e0[kChunk], ts[kChunk], share[kChunk], ed[kChunk];
        bool hnan[kChunk];
    } ck;
    filledBoxStream(rho1, f, width, [&](int64_t r, const float* ra) {
        const int64_t off = r * f.cols;
        if (dn16) {
            const uint16_t* raw = dn16->data() + off;
            const int16_t* rc = j.rhoCirApp->data() + off;
            for (size_t i = 0; i < nc; ++i) dn[i] = overT[raw[i]];
            cir.withoutCirrusRow(dn.data(), rc, nc);
        } else {
            loadRow(dnBand, off, f.cols, dn.data());
            if (cirrus) {
                const int16_t* rc = j.rhoCirApp->data() + off;
                for (size_t i = 0; i < nc; ++i) dn[i] = cir(dn[i], rc[i]);
            }
        }
        loadRow(*f.vsky, off, f.cols, v.data());
        loadRow(*f.vbar, off, f.cols, vb.data());
        loadRow(*f.eclass, off, f.cols, e.data());
        const uint8_t* cb = f.cbeta->data() + off;
        const uint8_t* bb = f.b->data() + off;
        const uint8_t* gg = brdf ? j.g->data() + off : nullptr;
        const float* w = f.wv ? f.wv->data() + off : nullptr;
        double* o = out.data() + off;
        // In chunks: the terms of each pixel first, then the two quotients of the chunk in
        // pairs, then the rules that pick among them.
        for (size_t c0 = 0; c0 < nc; c0 += kChunk) {
            const size_t m = std::min(kChunk, nc - c0);
            for (size_t u = 0; u < m; ++u) {
                const size_t i = c0 + u;
                const int64_t a = base + e[i];
                const float e0h = e0T[a], edh = edT[a];
                float e0 = e0h, ed = edh, ts = tsT[a], lp = lpT[a];
                if (wvForm) {
                    const int64_t fi = fitBase + e[i] * fitCoef + ju;
                    const float wvv = w ? w[i] : 0.0f;
                    const flux::WvTerms& t = memo.at(j.e0F, j.edF, j.tsF, j.lpF, fi, wvv);
                    e0 = t.e0;
                    ed = t.ed;
                    ts = t.ts;
                    lp = t.lp;
                }
                // flux::fluxpix up to its division by the cosine, which the chunk takes in vectors.
                ck.share[u] = flux::shareNumerator(s, ts, cb[i], bb[i]);
                ck.e0[u] = e0;
                ck.ts[u] = ts;
                ck.ed[u] = ed;
                ck.fm[u] = flux::numerator(s, dn[i], lp);
                const double x = static_cast<double>(P(100) - v[i]) * 0.01 * static_cast<double>(ra[i]);
                const double xa = static_cast<double>(P(100) - vb[i]) * 0.01 * static_cast<double>(ra[i]);
                const float horizontal = e0h * s.cosSun + edh;
                float floor = e0h * s.cosSun;
                floor = floor * 0.01f;
                ck.floor[u] = floor;
                ck.hnan[u] = std::isnan(horizontal);
                ck.hx[u] = static_cast<double>(horizontal) * x;
                ck.denom[u] = 1.0 - xa;
            }
            lanes::divideBy(ck.share, s.cosSun, m);
            lanes::divide(ck.hx, ck.denom, ck.ratio, m);
            for (size_t u = 0; u < m; ++u) {
                const size_t i = c0 + u;
                const P fp = flux::fluxpixWithShare(s, ck.e0[u], ck.ed[u], ck.ts[u], cb[i], bb[i], v[i], ck.share[u]);
                const double denom = ck.denom[u];
                const float floor = ck.floor[u];
                double ft;
                if (std::isnan(denom) || ck.hnan[u]) ft = std::numeric_limits<double>::quiet_NaN();
                else if (denom > 0.0) ft = std::max(ck.ratio[u], static_cast<double>(floor));
                else ft = static_cast<double>(floor);  // the neighbourhood would reflect all the light
                if (std::isnan(ft) || std::isnan(floor)) ft = std::numeric_limits<double>::quiet_NaN();
                ck.den[u] = static_cast<double>(fp) + ft;
            }
            flux::cutQuotientRow(ck.fm, ck.den, cut, m);
            for (size_t u = 0; u < m; ++u) {
                double q = ck.fm[u];
                if (brdf) q = q * static_cast<double>(gg[c0 + u]) * (1.0 / 255.0);
                o[c0 + u] = q;
            }
            if (clearMask) {
                const uint8_t* cm = clearMask + off + c0;
                for (size_t u = 0; u < m; ++u) clearAcc += cm[u] ? o[c0 + u] : 0.0;
            }
        }
    });
    if (clearMask) clearSum = clearAcc;
    return out;
}

// Centre-cell slice of a per-cell array [ny, nx, band, vis, level].
NdArray<float> centreSlice(const NdArray<float>& cells, int64_t cy, int64_t cx, int64_t nx, int64_t ny, const char* what) {
    if (cells.rank() != 5 || cells.dim(0) != ny || cells.dim(1) != nx)
        throw ShapeError(std::string(what) + " of shape " + cells.shape().str() + " do not cover the image cells");
    const Shape s{cells.dim(2), cells.dim(3), cells.dim(4)};
    const int64_t n = s.size();
    const int64_t at = (cy * nx + cx) * n;
    return NdArray<float>(s, std::vector<float>(cells.data() + at, cells.data() + at + n));
}

}  // namespace

void VQR_Retrieval::rho_retrieval_step2(int64_t nw, int64_t ju, int64_t cnt_nonback, const NdArray<double>& chan2win,
                                        int64_t icloud, const PixelList& li_clear, const PixelList&, const NdArray<uint8_t>& b,
                                        int64_t cnt_vege, const NdArray<uint8_t>& ga, const NdArray<uint8_t>& ga_nir,
                                        const NdArray<int64_t>& nch_wvp) {
    if (_iter_terrain == 0 && _nadj == 1) return;
    Config& cfg = *get_config();
    RasterTable& tab = *get_tables();
    Logger& log = *get_logger();
    step2::PassScope scope(this, tab);
    step2::Pass& pass = scope.pass();

    log.info(_iter_terrain > 0 ? kStep2Terrain : kStep2Adjacency);
    const int64_t cnt_clear = icloud == 1 ? static_cast<int64_t>(li_clear.size()) : 0;

    // Every band uses the centre cell's functions; the solar zenith and the water-vapour fits
    // stay those of the last cell, as step 1 left them.
    const auto [cy, cx] = step2::centreCell(_ny_cell, _nx_cell);
    _lph = centreSlice(_lph_cell, cy, cx, _nx_cell, _ny_cell, "path radiances");
    _e0th = centreSlice(_e0th_cell, cy, cx, _nx_cell, _ny_cell, "direct irradiances");
    _edifth = centreSlice(_edifth_cell, cy, cx, _nx_cell, _ny_cell, "diffuse irradiances");
    _tsunh = centreSlice(_tsunh_cell, cy, cx, _nx_cell, _ny_cell, "sun transmittances");
    _sphah = centreSlice(_sphah_cell, cy, cx, _nx_cell, _ny_cell, "spherical albedos");
    _qh = centreSlice(_qh_cell, cy, cx, _nx_cell, _ny_cell, "adjacency weights");

    if (!_wvlsen || !_c0 || !_c1 || !_es) throw ConfigError("band parameters are not set up");
    const NdArray<double>& wvl = *_wvlsen;
    const double wvl_nir = _nir_band > 0 ? wvl.at(_nir_band - 1) : 0.85;

    const double iwaterwv = cfg.getReal("iwaterwv");
    const bool wvMap = iwaterwv > 0 && iwaterwv <= 3;
    NdArray<float> wv;
    if (wvMap) {
        if (!tab.hasBand(BandId::WVP)) {
            log.fatal(kNoWaterVapourChannel);
            return;
        }
        wv = tab.getBand(BandId::WVP, DType::Float32).as<float>();
        requireTileShape(wv.shape(), _n_rows, _n_cols, "WVP raster");
    }
    const int64_t nf_rad = step2::terrainRadius(cfg.getReal("AC_Rng_Nbhd_Terrain_Corr"), cfg.getReal("pixelsize"), _n_rows, _n_cols);
    const int64_t nf_diameter = 2 * nf_rad + 1;
    const int64_t adjWidth = 2 * std::min<int64_t>(_nadj, 32767) + 1;
    const bool intpol9401130 = cfg.getReal("intpol940_1130") > 0;
    const bool intpol1400 = cfg.getReal("intpol1400") > 0;
    const bool handOver = nw >= 1 && (intpol9401130 || intpol1400);
    int64_t igap = 0, iflag_interp = 0;

    // Checks of what every band reads, before any band is touched.
    const int64_t nTile = _n_rows * _n_cols;
    requireTileShape(_eclass.shape(), _n_rows, _n_cols, "elevation classes");
    if (const char* fault = tableExtentFault(_eclass, _n_alti, nullptr); fault || _meanvi < 0 || _meanvi >= _nvisx) {
        log.fatal(fault ? fault : kVisIndexAbove182);
        return;
    }
    const Shape slice{_n_refl.value_or(_n_bands), _nvisx, _n_alti};
    for (const NdArray<float>* a : {&_lph, &_e0th, &_edifth, &_tsunh, &_sphah, &_qh})
        if (!(a->shape() == slice)) throw ShapeError("atmospheric functions of shape " + a->shape().str() + ", expected " + slice.str());
    if (_cntback > 0) checkList(_liback, nTile, "background");
    if (icloud == 1) checkList(li_clear, nTile, "clear");

    Frame f;
    f.rows = _n_rows;
    f.cols = _n_cols;
    f.nVis = _nvisx;
    f.nAlti = _n_alti;
    f.meanvi = _meanvi;
    f.eclass = &_eclass;
    f.cntClear = cnt_clear;
    f.clear = &li_clear;
    if (icloud == 1 && cnt_clear > 0 && !(_np_cloud == 0 && _mlist_cloud == kZeroList)) {
        checkList(_mlist_cloud, nTile, "cloud");
        f.cloud = &_mlist_cloud;
        if (std::adjacent_find(li_clear.begin(), li_clear.end(), std::greater_equal<int64_t>()) == li_clear.end()) {
            f.clearMask.assign(static_cast<size_t>(nTile), 0);
            for (int64_t i : li_clear) f.clearMask[static_cast<size_t>(i)] = 1;
        }
    }
    f.wv = wvMap ? &wv : nullptr;

    const NdArray<double>* wvdepend = _band_index_wvdepend ? &*_band_index_wvdepend : nullptr;
    const double d2 = cfg.getReal("d2");
    bool iswitch_nir = false;
    const NdArray<uint8_t>* g = &ga;
    const NdArray<int8_t> gapRows = _gap.shape().rank() == 2 && _gap.shape()[0] >= 4 && _gap.shape()[1] >= 2
                                        ? _gap.as<int8_t>()
                                        : NdArray<int8_t>(Shape{4, 2}, int8_t{-1});
    // Unfilled rows, (0, 0) of the unsigned table or (-1, -1), hold no band.
    auto inRow = [&](int64_t k, int64_t pos) {
        const int64_t lo = gapRows(k, 0), hi = gapRows(k, 1);
        if ((lo == 0 && hi == 0) || lo < 0 || hi < 0) return false;
        return lo <= pos && pos <= hi;
    };

    for (int64_t ibnd = _first_band; ibnd < _n_bands; ++ibnd) {
        const int64_t number = _band_index.at(ibnd);
        const bool iwv = _n_bands > 4 && wvMap && wvdepend && wvdepend->at(ibnd) == 1 && ibnd != 7;

        // Gap decision, before the band is read. No gap opens before a band has been saved.
        if (nw >= 1 || intpol1400) {
            if (igap == 0 && pass.saved && (inRow(0, ibnd) || inRow(1, ibnd) || inRow(2, ibnd) || inRow(3, ibnd))) {
                if (intpol9401130) {
                    igap = 1;
                    if (chan2win.at(0) == 0 && inRow(0, ibnd)) igap = 0;
                    if (inRow(1, ibnd)) igap = 2;
                }
                if (intpol1400) {
                    if (inRow(2, ibnd)) igap = 3;
                    if (inRow(3, ibnd)) igap = 4;
                }
            }
            if (igap > 0) {
                int64_t cnt;
                if (chan2win.at(igap - 1) > 1) cnt = static_cast<int64_t>(std::count(nch_wvp.begin(), nch_wvp.end(), ibnd));
                else cnt = nch_wvp.size() > 0 && nch_wvp[nch_wvp.size() - 1] == ibnd ? 0 : 1;
                if (cnt == 0) iflag_interp = 1;
            }
        }
        if (igap > 0 && iflag_interp == 0) {
            pass.skipped.push_back(ibnd);
            rho_retrieval_step2_skip1();
            continue;
        }

        NdArray<float> rho1 = tab.getTmpBand(static_cast<int>(number), DType::Float32);
        requireTileShape(rho1.shape(), _n_rows, _n_cols, "step-1 reflectance of band " + std::to_string(number));
        if (_ibrdf > 0 && cnt_vege > 0 && !iswitch_nir && wvl.at(ibnd) >= 0.72) {
            g = &ga_nir;
            iswitch_nir = true;
        }
        const double wvlc = wvl.at(ibnd);
        const int64_t k = ibnd;
        Raster band1;
        std::optional<double> band1ClearSum;  // of the terrain pass's result
        if (step2::albedoOnly(wvlc, _wvl_adj)) {
            albedoOnlyForm(rho1, _sphah.data(), f, k, static_cast<float>(_albref));
            band1 = Raster(std::move(rho1));
        } else {
            if (_iter_terrain > 0) {
                requireTileShape(b.shape(), _n_rows, _n_cols, "sunlit mask");
                requireTileShape(_cbeta.shape(), _n_rows, _n_cols, "illumination map");
                requireTileShape(_vsky.shape(), _n_rows, _n_cols, "sky-view raster");
                if (!_solze) throw ConfigError("solar zenith is not set up");
                f.cbeta = &_cbeta;
                f.b = &b;
                f.vsky = &_vsky;
                if (!f.vbar)
                    f.vbar = Raster(box_mean(_vsky, nf_diameter));
                TerrainBand j;
                j.k = k;
                j.ju = ju;
                j.cut = _refl_cutoff;
                j.lp = _lph.data();
                j.e0 = _e0th.data();
                j.ed = _edifth.data();
                j.ts = _tsunh.data();
                j.wvForm = iwv;
                if (iwv) {
                    for (const NdArray<float>* fit : {&_lp_fit, &_e0t_fit, &_edift_fit, &_tsun_fit})
                        if (fit->rank() != 3 || fit->dim(0) <= k || fit->dim(1) < _n_alti || ju < 0 || ju + 1 >= fit->dim(2))
                            throw ShapeError("water-vapour fits of shape " + fit->shape().str() +
                                             " do not cover the band, levels and segment");
                    j.fitAlti = _lp_fit.dim(1);
                    j.fitCoef = _lp_fit.dim(2);
                    j.lpF = _lp_fit.data();
                    j.e0F = _e0t_fit.data();
                    j.edF = _edift_fit.data();
                    j.tsF = _tsun_fit.data();
                }
                if (_ibrdf > 0) {
                    requireTileShape(g->shape(), _n_rows, _n_cols, "BRDF factor map");
                    j.brdf = true;
                    j.g = g;
                }
                const float angle = *_solze * static_cast<float>(M_PI / 180.0);
                const float cosSun32 = static_cast<float>(std::cos(static_cast<double>(angle)));
                if (_icirrus > 0) {
                    requireTileShape(_rho_cir_app.shape(), _n_rows, _n_cols, "cirrus reflectance");
                    j.cirrus = true;
                    const double gm = interpol(_arr_gamma, _wvl_gamma, NdArray<double>{wvlc})[0];
                    j.cir.gamma = CirrusDn::bandGamma(gm, wvlc);
                    j.cir.t = CirrusDn::bandT(_trwv945, wvlc);
                    j.cir.c0 = _c0->at(k);
                    j.cir.c1 = _c1->at(k);
                    j.cir.e0 = _es->at(k);
                    j.cir.d2 = d2;
                    j.cir.cosSun = std::cos(static_cast<double>(*_solze) * (M_PI / 180.0));
                    j.rhoCirApp = &_rho_cir_app;
                }

                // Background takes the mean of the pixels that have data.
                if (_cntback > 0) {
                    double sum = 0.0;
                    auto it = _liback.begin();
                    for (int64_t i = 0; i < nTile; ++i) {
                        if (it != _liback.end() && *it == i) {
                            while (it != _liback.end() && *it == i) ++it;
                            continue;
                        }
                        sum += static_cast<double>(rho1[i]);
                    }
                    const float m = cnt_nonback > 0 ? static_cast<float>(sum / static_cast<double>(cnt_nonback)) : 0.0f;
                    for (int64_t i : _liback) rho1[i] = m;
                }
                const Raster dnBand = tab.getBand(BandId(number));
                requireTileShape(dnBand.shape(), _n_rows, _n_cols, "band " + std::to_string(number));
                auto run = [&](auto tag) {
                    using P = decltype(tag);
                    flux::Scalars<P> s;
                    s.sc1 = static_cast<float>(1.0 / _sc_bet);
                    s.cosSun = cosSun32;
                    s.c0 = _c0->at(k);
                    s.c1 = _c1->at(k);
                    s.d2 = d2;
                    s.terrain = true;
                    return terrainPass<P>(j, s, f, dnBand, rho1, nf_diameter, band1ClearSum);
                };
                band1 = staysFloat32(dtypeOf<std::decay_t<decltype(_vsky)>::value_type>()) ? Raster(run(float{})) : Raster(run(double{}));
                rho1 = NdArray<float>();
            } else {
                band1 = Raster(std::move(rho1));
            }
            if (_cntback > 0 && !f.mask) {
                const NdArray<uint8_t> scl = tab.getBand(BandId::SCL, DType::UInt8).as<uint8_t>();
                requireTileShape(scl.shape(), _n_rows, _n_cols, "SCL raster");
                NdArray<uint8_t> mask(Shape{_n_rows, _n_cols}, uint8_t{255});
                for (int64_t i = 0; i < nTile; ++i)
                    if (static_cast<int64_t>(scl[i]) == _noData) mask[i] = 0;
                f.mask = box_mean(mask, adjWidth);
            }
            std::visit(
                [&](auto& a) {
                    using T = typename std::decay_t<decltype(a)>::value_type;
                    if constexpr (std::is_floating_point_v<T>) adjacencyForm(a, _qh.data(), _sphah.data(), f, k, adjWidth, _albref,
                                      band1ClearSum ? &*band1ClearSum : nullptr);
                },
                band1.variant());
        }

        // Hand-over to the gap interpolation.
        bool saved = false;
        if (handOver) {
            const int64_t iflag_interp_save = iflag_interp;
            std::tie(igap, iflag_interp) = gap_processing2_hx(igap, iflag_interp, ibnd, ibnd, std::move(band1), chan2win);
            if (iflag_interp_save == 1) {
                rho_retrieval_step2_skip1();
                continue;
            }
            saved = true;
        }
        Raster& out = saved ? _refl_w1 : band1;
        step2::negativeStatistics(*this, out, ibnd, wvl_nir, cnt_nonback);
        write_output_file_hx(ibnd, out);
    }

    // Bands of a gap that never closed keep their step-1 reflectance.
    for (int64_t m : pass.skipped)
        write_output_file_hx(m, Raster(tab.getTmpBand(static_cast<int>(_band_index.at(m)), DType::Float32)));
    pass.skipped.clear();
    scope.finish();
}

}  // namespace vqr
