// Plausibility of the haze found over land: green and red reflectance of vegetation inside
// the haze area against clear land, and the withdrawal of haze removal when the haze does
// not look like haze.
#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "core/image_cells.h"
#include "core/nadir_geometry.h"
#include "haze/haze_rules.h"
#include "interfaces/errors.h"
#include "numerics/filters.h"

namespace vqr {

namespace {

// A pixel list sorted, without repeats, checked against the tile.
PixelList checkedList(const PixelList& list, int64_t size, const char* name) {
    // Sorted and without repeats so StripWalk can step through it with forward-only iterators: {7,
    // 3, 7} becomes {3, 7}. Once sorted, only the two ends need the bounds check.
    PixelList out = list;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (!out.empty() && (out.front() < 0 || out.back() >= size))
        throw IndexError(std::string(name) + " holds a pixel outside the tile");
    return out;
}

void checkTileShape(const Shape& s, int64_t rows, int64_t cols, const char* name) {
    if (s.rank() != 2 || s[0] != rows || s[1] != cols)
        throw ShapeError(std::string(name) + " is " + s.str() + ", not the tile's [" + std::to_string(rows) + ", " +
                         std::to_string(cols) + "]");
}

// The level of an elevation class value: a whole index of the level axis.
template <class T>
int64_t levelOf(T v, int64_t levels) {
    // Goes through double so that a NaN fails the range test and throws; a fractional value such
    // as 2.7 is cut to level 2.
    const double d = static_cast<double>(v);
    if (!(d >= 0.0 && d < static_cast<double>(levels)))
        throw IndexError("elevation class " + std::to_string(d) + " outside the " + std::to_string(levels) + " altitude levels");
    return static_cast<int64_t>(d);
}

// Columns nc1 .. nc1 + w − 1 of a tile array.
template <class T>
NdArray<T> stripOf(const NdArray<T>& a, int64_t nc1, int64_t w) {
    NdArray<T> out(Shape{a.rows(), w});
    // Row r of the strip starts at flat index r * cols + nc1, so the copy takes the tile as
    // row-major and contiguous.
    for (int64_t r = 0; r < a.rows(); ++r) std::copy_n(a.data() + r * a.cols() + nc1, w, out.data() + r * w);
    return out;
}
template <class T>
NdArray<double> stripAsDouble(const NdArray<T>& a, int64_t nc1, int64_t w) {
    NdArray<double> out(Shape{a.rows(), w});
    for (int64_t r = 0; r < a.rows(); ++r)
        for (int64_t c = 0; c < w; ++c) out(r, c) = static_cast<double>(a(r, nc1 + c));
    return out;
}
NdArray<double> stripAsDouble(const Raster& a, int64_t nc1, int64_t w) {
    return std::visit([&](const auto& x) { return stripAsDouble(x, nc1, w); }, a.variant());
}

// Pixels of the strip in row-major order with their haze and clear-land membership, walking
// the sorted haze and background lists instead of painting tile-size masks.
struct StripWalk {
    int64_t rows, cols, nc1, w;
    const PixelList& haze;
    const PixelList& back;

    template <class F>
    void operator()(F&& f) const {
        auto h = haze.begin(), b = back.begin();
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t c = 0; c < w; ++c) {
                // Tile index of strip pixel (r, c). With cols 5, nc1 1 and w 3, strip pixel 4 is r
                // 1, c 1 and tile pixel 7. These indices rise as the walk goes on, so the list
                // iterators only advance.
                const int64_t t = r * cols + nc1 + c;
                while (h != haze.end() && *h < t) ++h;
                while (b != back.end() && *b < t) ++b;
                const bool isHaze = h != haze.end() && *h == t;
                const bool isBack = b != back.end() && *b == t;
                // The third flag marks clear land: a pixel in neither the haze list nor the
                // background list.
                f(r * w + c, isHaze, !isHaze && !isBack);
            }
        }
    }
};

struct BandTerms {
    const NdArray<float>& e0, &ed, &ts, &lp;
    int64_t pos;
    double c0, c1, rt, q, s;
};

}  // namespace

void VQR_Retrieval::decide_haze_removal_wfov(int64_t, int64_t meanvi_save, const Raster& band, const Raster& b_green) {
    // Without a green band there is nothing to compare, and the haze settings stay as they are.
    if (_green_band <= 0) return;
    altit3_atm();
    Config& cfg = haze::bound(get_config(), "configuration");
    RasterTable& tables = haze::bound(get_tables(), "raster table");
    const double sc1 = 1.0 / _sc_bet;
    _n_cols_rd = _n_cols;
    _n_rows_rd = _n_rows;
    const int64_t rows = _n_rows, cols = _n_cols;
    const int64_t nf = haze::boxSize(cfg.getReal("pixelsize"), _n_rows_rd, _n_cols_rd, _nadj);

    const NdArray<double> vza = cfg.getGrid("vza_arr");
    const auto ncc = column_subset(vza, cols, _itilt);
    // The sun grids go first, as set_nadir_geometry takes them. Its result comes back as view
    // zenith, view azimuth, sun zenith, sun azimuth.
    const auto x = set_nadir_geometry(cfg.getGrid("solze_arr"), cfg.getGrid("solaz_arr"), vza, cfg.getGrid("vaa_arr"), _itilt);
    _thv = x[0];
    _phiv = x[1];
    _solze = x[2];
    _solaz = x[3];
    const int64_t nc1 = ncc[0], nc2 = ncc[1];
    if (nc1 < 0 || nc2 < nc1 || nc2 >= cols) throw IndexError("column strip outside the tile");
    // The strip's columns run from nc1 to nc2 inclusive: nc1 100 and nc2 199 give w 100.
    const int64_t w = nc2 - nc1 + 1;

    checkTileShape(band.shape(), rows, cols, "red band");
    checkTileShape(b_green.shape(), rows, cols, "green band");
    checkTileShape(_cbeta.shape(), rows, cols, "_cbeta");
    checkTileShape(_eclass.shape(), rows, cols, "_eclass");
    checkTileShape(_vsky.shape(), rows, cols, "_vsky");

    // With no haze pixel the stored list is a placeholder, never pixel 0.
    const PixelList haze = _np_haze > 0 ? checkedList(_mlist_haze, rows * cols, "_mlist_haze") : PixelList{};
    const PixelList back = _cntback > 0 ? checkedList(_liback, rows * cols, "_liback") : PixelList{};
    const StripWalk walk{rows, cols, nc1, w, haze, back};
    PixelList hazeRd;
    walk([&](int64_t p, bool isHaze, bool) {
        if (isHaze) hazeRd.push_back(p);
    });
    // Haze pixels of the strip, indexed within the strip as r * w + c rather than by tile pixel.
    _mlist_haze_rd = std::move(hazeRd);

    const NdArray<double> green = stripAsDouble(b_green, nc1, w);
    const NdArray<double> red = stripAsDouble(band, nc1, w);
    // Background of the strip: green digital number at or below 0, only when the tile has any.
    std::vector<uint8_t> stripBack;
    // stripBack stays empty when the tile has no background, and the reflectance below reads that
    // as no strip pixel being background.
    _cntback_rd = 0;
    if (_cntback > 0) {
        stripBack.resize(static_cast<size_t>(green.size()));
        for (int64_t p = 0; p < green.size(); ++p) {
            stripBack[static_cast<size_t>(p)] = green[p] <= 0.0;
            _cntback_rd += stripBack[static_cast<size_t>(p)];
        }
    }
    const NdArray<uint8_t> eclass = stripOf(_eclass, nc1, w);
    _eclass_rd = eclass;
    const NdArray<uint8_t> cbeta = stripOf(_cbeta, nc1, w);
    const NdArray<uint8_t> vsky = stripOf(_vsky, nc1, w);

    // All six atmospheric tables must share _e0th's level count, since each is read at the same
    // band and elevation class pair.
    const int64_t levels = _e0th.rank() == 2 ? _e0th.dim(1) : 0;
    for (const NdArray<float>* a : {&_e0th, &_edifth, &_tsunh, &_lph, &_qh, &_sphah})
        if (a->rank() != 2 || a->dim(1) != levels) throw ShapeError("atmospheric functions not on the [band, level] layout");
    if (_iav_ele < 0 || _iav_ele >= levels) throw IndexError("_iav_ele outside the altitude levels");
    // Every elevation class of the strip is checked up front, because the loop below indexes the
    // tables with it unchecked.
    for (uint8_t e : eclass) levelOf(e, levels);
    if (!_c0 || !_c1) throw ConfigError("calibration not set up");
    const double d2 = cfg.getReal("d2");
    const double mus = std::cos(static_cast<double>(_solze.value()) * (M_PI / 180.0));

    // Surface reflectance of one band on the strip, as a float64 raster.
    auto reflectance = [&](int64_t number, const NdArray<double>& dn) {
        const int64_t pos = bandPosition(*this, number);
        // The position is checked against every list it indexes: the flux tables, both calibration
        // lists and the terrain reflectance.
        if (pos < 0 || pos >= _e0th.dim(0) || pos >= _c0->size() || pos >= _c1->size() || pos >= _reflter.size())
            throw IndexError("band " + std::to_string(number) + " outside the band lists");
        const BandTerms b{_e0th, _edifth, _tsunh, _lph, pos, (*_c0)[pos], (*_c1)[pos], _reflter[pos],
                          _qh(pos, _iav_ele), _sphah(pos, _iav_ele)};
        NdArray<double> rho(dn.shape());
        double sumNonBack = 0.0;
        int64_t nonBack = 0;
        {
            using W = float;  // the flux terms stay float32 with byte rasters
            const float musf = static_cast<float>(mus), sc1f = static_cast<float>(sc1), rtf = static_cast<float>(b.rt);
            for (int64_t p = 0; p < dn.size(); ++p) {
                const int64_t e = eclass[p];
                const float e0 = b.e0(pos, e), ed = b.ed(pos, e), t = b.ts(pos, e), lp = b.lp(pos, e);
                const float cb = cbeta[p];
                const W sky = static_cast<W>(vsky[p]);
                // Sun flux at the pixel: the direct term e0 scaled by cbeta / _sc_bet, plus
                // diffuse flux ed. Of ed, a share t follows cbeta / mus and the remainder follows
                // the sky-view percentage vsky.
                const W fluxpix = static_cast<W>(e0 * cb * sc1f) +
                                  static_cast<W>(ed) * (static_cast<W>(t * cb * sc1f / musf) + static_cast<W>(1.0f - t) * sky * W(0.01));
                // Flux from the surrounding terrain: (e0 * mus + ed) times the (100 − vsky)
                // percent not counted as sky, times the terrain reflectance. floor is 1 percent of
                // e0 * mus.
                const W terrain = static_cast<W>(e0 * musf + ed) * (W(100) - sky) * W(0.01) * static_cast<W>(rtf);
                const W floor = static_cast<W>(e0 * musf * 0.01f);
                // The larger of the two, NaN passed on as an element-wise maximum does.
                const W fluxter = std::isnan(terrain) ? terrain : std::isnan(floor) ? floor : std::max(terrain, floor);
                // Radiance from the calibration c0 + c1 * dn scaled by d2, less path radiance,
                // times π. Divided by the total flux, it gives the reflectance.
                const double fluxm = M_PI * (d2 * (b.c0 + b.c1 * dn[p]) - static_cast<double>(lp));
                rho[p] = fluxm / static_cast<double>(fluxpix + fluxter);
                if (stripBack.empty() || !stripBack[static_cast<size_t>(p)]) {
                    sumNonBack += rho[p];
                    ++nonBack;
                }
            }
        }
        // Background takes the mean over the strip's other pixels.
        if (_cntback_rd > 0 && nonBack > 0) {
            const double fill = sumNonBack / static_cast<double>(nonBack);
            for (int64_t p = 0; p < rho.size(); ++p)
                if (stripBack[static_cast<size_t>(p)]) rho[p] = fill;
        }
        // Adjacency correction against the nf box mean av. With rho 0.10, av 0.08 and q 0.5, the
        // first step gives 0.11. With s 0.2 and _albref 0.10 the factor is 1.004, so rho ends at
        // 0.11044.
        const NdArray<float> av = smooth(rho, static_cast<double>(nf), true);
        const auto qf = static_cast<float>(b.q), sf = static_cast<float>(b.s), alb = static_cast<float>(_albref);
        for (int64_t p = 0; p < rho.size(); ++p) {
            const double adjacent = rho[p] + static_cast<double>(qf) * (rho[p] - static_cast<double>(av[p]));
            rho[p] = adjacent * static_cast<double>(1.0f - (av[p] - alb) * sf);
        }
        return rho;
    };
    const NdArray<double> rhoGreen = reflectance(_green_band, green);
    const NdArray<double> rhoRed = reflectance(_red_band, red);
    // The near-infrared band is read from the raster table, since only green and red are passed
    // in.
    const NdArray<double> rhoNir = reflectance(_nir_band, stripAsDouble(tables.getBand(_nir_band), nc1, w));

    haze::VegetationSums inHaze, inClear;
    walk([&](int64_t p, bool isHaze, bool isClear) {
        // Background pixels, and those that fail the vegetation test, are left out of both sums.
        if (!(isHaze || isClear) || !haze::isVegetation(rhoRed[p], rhoNir[p])) return;
        haze::VegetationSums& s = isHaze ? inHaze : inClear;
        ++s.count;
        s.green += rhoGreen[p];
        s.red += rhoRed[p];
    });
    // When the rule keeps the haze, the haze settings and the class band stay as they are.
    if (!haze::decide(inHaze, inClear).withdraw) return;

    // Withdrawal: the haze list is emptied, and _ihaze falls to 0, or to 2 when the configured
    // ihaze has magnitude 2 or more.
    _ihaze = 0;
    _np_haze = 0;
    _mlist_haze = PixelList{};
    _icatm = 0;
    if (std::abs(cfg.getInt("ihaze")) >= 2) _ihaze = 2;
    _corrhaze = 7.0;
    Raster classes = tables.getBand(BandId::CLS);
    NdArray<uint8_t> cls = classes.as<uint8_t>();
    bool relabelled = false;
    std::visit([&](const auto& a) {
        for (int64_t i = 0; i < a.size(); ++i) {
            // Class values 11 and 12 become 5; the band is written back only if at least one pixel
            // changed.
            if (a[i] == 11 || a[i] == 12) {
                cls[i] = 5;
                relabelled = true;
            }
        }
    }, classes.variant());
    if (relabelled) tables.setBand(BandId::CLS, Raster(std::move(cls)));
    _icatm = 2;
    // The reference pixels are searched again with _icatm at 2, after the class band has been
    // stored.
    ref_pixel_wfov(0);
    // The scene visibility index goes back to its saved value before any merge.
    _meanvi = meanvi_save;
    auto visibility = [&](int64_t index) {
        if (index < 0 || index >= _visext.size()) throw IndexError("visibility index " + std::to_string(index) + " outside the table");
        return _visext[index];
    };
    // Without reference pixels there is no mean to merge: the saved scene index stays.
    if (_npref > 0 && _ivisrpix.size() > 0) {
        // The merged indices replace both the reference-pixel index and the scene index, and each
        // is checked against _visext before use.
        const haze::MergedVisibility m = haze::mergeVisibility(_ivisrpix, meanvi_save);
        _meanvi_ddv = m.meanvi_ddv;
        _visib_ddv = visibility(_meanvi_ddv);
        _meanvi = m.meanvi;
    }
    _visib = visibility(_meanvi);
}

}  // namespace vqr
