// Negative-reflectance check of the near-nadir strip and, for red, the green-red test at the
// reference pixels: both raise the scene visibility until the surface reflectance is plausible.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "aerosol/aerosol_support.h"
#include "aerosol/checks_support.h"
#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/filters.h"
#include "numerics/visibility_index.h"

namespace vqr {
namespace {

// π as a double, used in the reflectance formula.
constexpr double kPi = 3.14159265358979323846;


// One band's terms at each altitude level, taken from the [band, level] arrays of the last
// altit3_atm call. The float32 sums and products are those the arrays' element type gives.
struct LevelTerms {
    // Double copies of E0, Ed, Ts and the path radiance per level. The float32 companions keep the
    // rounding of float32 arithmetic.
    std::vector<double> e0, ed, ts, lp;
    std::vector<float> tsF, e0muEd, floor;  // Ts; E0 μs + Ed; E0 μs 0.01
    int64_t levels = 0;

    // All four arrays must be rank 2, hold position pos, and have the level count of _e0th;
    // otherwise this throws. A _e0th that is not rank 2 gives zero levels and so always throws.
    LevelTerms(const VQR_Retrieval& p, int64_t pos, float mus) {
        const NdArray<float>* arrays[] = {&p._e0th, &p._edifth, &p._tsunh, &p._lph};
        const char* names[] = {"_e0th", "_edifth", "_tsunh", "_lph"};
        levels = p._e0th.rank() == 2 ? p._e0th.dim(1) : 0;
        for (int i = 0; i < 4; ++i) {
            const NdArray<float>& a = *arrays[i];
            if (a.rank() != 2 || pos >= a.dim(0) || a.dim(1) != levels || levels == 0)
                throw ShapeError(std::string(names[i]) + " of shape " + a.shape().str() +
                                 " holds no scene-visibility levels of band position " + std::to_string(pos));
        }
        for (int64_t k = 0; k < levels; ++k) {
            e0.push_back(static_cast<double>(p._e0th(pos, k)));
            ed.push_back(static_cast<double>(p._edifth(pos, k)));
            ts.push_back(static_cast<double>(p._tsunh(pos, k)));
            lp.push_back(static_cast<double>(p._lph(pos, k)));
            tsF.push_back(p._tsunh(pos, k));
            const float e0mu = p._e0th(pos, k) * mus;
            e0muEd.push_back(e0mu + p._edifth(pos, k));
            // floor is the lowest terrain flux allowed, 1 % of E0·μs.
            floor.push_back(e0mu * 0.01f);
        }
    }
};

// The band constants of the surface-reflectance formula.
struct BandTerms {
    // c0 and c1 convert DN to radiance; rhot is the band's terrain reflectance.
    double c0, c1;
    float rhot;
};

// Surface reflectance of one pixel before the adjacency term: `cb` the scaled illumination,
// `v` the sky view in percent. A sky-view raster of 8- or 16-bit integers or float32 keeps the
// sky and terrain terms in float32, as the arrays' arithmetic does; a wider one widens them.
template <bool Float32Sky>
inline double surfaceReflectance(const LevelTerms& t, int64_t e, const BandTerms& b, double dn, double cb, double v,
                                 double mus, double d2) {
    // Computes sky = (1 − Ts)·v/100 and fluxter = max((E0·μs + Ed)·(100 − v)/100·rhot, floor).
    // With E0·μs + Ed = 1000, v = 80 and rhot = 0.1, fluxter is 20 unless the floor is higher. The
    // result is π(d2(c0 + c1·dn) − Lp) / (fluxpix + fluxter).
    const size_t u = static_cast<size_t>(e);
    double sky, fluxter;
    if constexpr (Float32Sky) {
        const float vf = static_cast<float>(v);
        sky = static_cast<double>((1.0f - t.tsF[u]) * vf * 0.01f);
        fluxter = static_cast<double>(std::max(t.e0muEd[u] * (100.0f - vf) * 0.01f * b.rhot, t.floor[u]));
    } else {
        sky = static_cast<double>(1.0f - t.tsF[u]) * v * 0.01;
        fluxter = std::max(static_cast<double>(t.e0muEd[u]) * (100.0 - v) * 0.01 * static_cast<double>(b.rhot),
                           static_cast<double>(t.floor[u]));
    }
    const double fluxpix = t.e0[u] * cb + t.ed[u] * (t.ts[u] * cb / mus + sky);
    const double fluxm = kPi * (d2 * (b.c0 + b.c1 * dn) - t.lp[u]);
    return fluxm / (fluxpix + fluxter);
}

}  // namespace

// At 80 km or more, the visibility is left unchanged, the end steps do not run, and the check-neg
// members are not updated.
void VQR_Retrieval::check_negative_refl_wfov(int64_t xx_band) {
    if (_visib >= 80.0) return;
    // Terrain rasters that no terrain stage has set up give no surface reflectance to check.
    if (isPlaceholder(_eclass) || isPlaceholder(_cbeta) || isPlaceholder(_vsky)) return;

    const Config& c = aerosol::cfg(*this);
    RasterTable& t = aerosol::tab(*this);
    if (!_c0 || !_c1 || !_es || !_wvlsen) throw ConfigError("the sensor band lists are not set");
    const int64_t rows = _n_rows, cols = _n_cols;

    // Near-nadir strip; the geometry fields take its geometry.
    const std::array<int64_t, 2> nc = aerosol::nearNadirStrip(*this, c);
    // The cut-off is the vegetation one for the red band and the water one for any other band.
    const double thresh = c.getReal(xx_band == _red_band ? "AC_Cut_Off_Aot_Iter_Vegetation" : "AC_Cut_Off_Aot_Iter_Water");
    const int64_t pos = aerosol::positionOf(*this, xx_band);

    const Raster band = t.getBand(BandId(xx_band));
    aerosol::requireTileShape(*this, band.shape(), "band " + std::to_string(xx_band));
    aerosol::requireTileShape(*this, _eclass.shape(), "_eclass");
    aerosol::requireTileShape(*this, _cbeta.shape(), "_cbeta");
    aerosol::requireTileShape(*this, _vsky.shape(), "_vsky");
    // nc1 is the first strip column and w the strip width. Strip pixel (r, k) is tile pixel r·cols
    // + nc1 + k.
    const int64_t nc1 = nc[0], w = nc[1] - nc[0] + 1;
    _eclass_rd = aerosol::cutColumns(_eclass, nc1, w);

    // Water rule, red only: strip pixels that are water leave the pixel set.
    std::vector<uint8_t> water;
    int64_t cnt_water_rd = 0;
    // Applies only to red, with more than one water pixel and a water share above 3 % of the
    // non-background pixels. For example, 5 000 water pixels among 100 000 valid ones is 5 %, so
    // the rule applies.
    if (xx_band == _red_band && _np_water > 1 &&
        static_cast<double>(_np_water) / static_cast<double>(cols * rows - _cntback) > 0.03) {
        water.assign(static_cast<size_t>(rows * w), 0);
        if (_mlist_water.size() > 1)
            for (int64_t i : _mlist_water) {
                if (i < 0 || i >= rows * cols) throw IndexError("water pixel " + std::to_string(i) + " outside the tile");
                const int64_t col = i % cols;
                // Each water pixel inside the strip is marked at its strip index, row·w + col −
                // nc1.
                if (col >= nc1 && col < nc1 + w) water[static_cast<size_t>((i / cols) * w + col - nc1)] = 1;
            }
        cnt_water_rd = std::count(water.begin(), water.end(), uint8_t{1});
    }
    _n_cols_rd = w;
    _n_rows_rd = rows;

    const int64_t nf = aerosol::checkWindowWidth(c.getReal("pixelsize"), _n_cols_rd, _n_rows_rd, _nadj);
    // sc1 turns the stored _cbeta values back into illumination.
    const double sc1 = 1.0 / _sc_bet;
    const double d2 = c.getReal("d2");
    std::optional<CirrusRemoval> cirrus;
    if (_icirrus > 0) {
        aerosol::requireTileShape(*this, _rho_cir_app.shape(), "_rho_cir_app");
        cirrus = CirrusRemoval::forBand(*this, pos, *_solze);
    }
    const float musF = cosSolarZenith(*_solze);
    const double mus = static_cast<double>(musF);
    const BandTerms bt{_c0->at(pos), _c1->at(pos), _reflter.at(pos)};
    // The highest tabulated visibility caps every visibility step.
    const double visCap = _visarr.at(_nvis - 1);
    const DType skyType = dtypeOf<std::decay_t<decltype(_vsky)>::value_type>();
    // Element types whose product with float32 stays float32.
    const bool skyInt = skyType == DType::UInt8 || skyType == DType::Int8 || skyType == DType::Int16 ||
                        skyType == DType::UInt16 || skyType == DType::Float32;

    // Pixel set and background, from the DN as read.
    auto rawAt = [&](int64_t tileIndex) {
        return std::visit([&](const auto& a) { return static_cast<double>(a[tileIndex]); }, band.variant());
    };
    // A DN that is not positive (NaN included) counts as background. Of the other pixels, only
    // non-water ones join the set.
    int64_t nback = 0, nset = 0;
    std::visit(
        [&](const auto& a) {
            for (int64_t r = 0; r < rows; ++r) {
                const auto* d = a.data() + r * cols + nc1;
                for (int64_t k = 0; k < w; ++k) {
                    if (!(d[k] > 0)) ++nback;
                    else if (cnt_water_rd == 0 || !water[static_cast<size_t>(r * w + k)]) ++nset;
                }
            }
        },
        band.variant());
    // Water pixels stay in the denominator, even though they are never counted as below the
    // cut-off. Whenever nset > 0, this denominator is positive.
    const double denom = static_cast<double>(w * rows - nback);

    // Number of pixels of the set below the cut-off at the current atmosphere, ρ built row by
    // row with its smoothed background.
    aerosol::RowReader vskyRead(_vsky), eclassRead(_eclass_rd);
    // Rebuilds the level terms on each call, because altit3_atm has just rewritten the arrays. q
    // is the adjacency factor of the band at level _iav_ele.
    auto countBelow = [&]() -> int64_t {
        const LevelTerms lt(*this, pos, musF);
        if (_qh.rank() != 2 || pos >= _qh.dim(0) || _iav_ele < 0 || _iav_ele >= _qh.dim(1))
            throw ShapeError("_qh of shape " + _qh.shape().str() + " has no level " + std::to_string(_iav_ele) +
                             " of band position " + std::to_string(pos));
        const double q = static_cast<double>(_qh(pos, _iav_ele));
        const double levelsD = static_cast<double>(lt.levels);
        // ρ for rows still waiting to be smoothed is kept in a ring of nf + 1 rows, capped at the
        // row count and never below 1. Row r sits at slot r % ring.
        const int64_t ring = std::max<int64_t>(1, std::min(rows, nf + 1));
        std::vector<double> rhoRing(static_cast<size_t>(ring * w));
        int64_t below = 0;
        std::visit(
            [&](const auto& a) {
                smoothRows<double>(
                    rows, w, static_cast<double>(nf), true,
                    [&](int64_t r, double* row) {
                        const auto* d = a.data() + r * cols + nc1;
                        const uint8_t* cbRow = _cbeta.data() + r * cols + nc1;
                        const double* vs = vskyRead.row(r) + nc1;
                        const double* ec = eclassRead.row(r);
                        const int16_t* cir = cirrus ? _rho_cir_app.data() + r * cols + nc1 : nullptr;
                        double* keep = rhoRing.data() + (r % ring) * w;
                        for (int64_t k = 0; k < w; ++k) {
                            const double dn = cir ? (*cirrus)(d[k], cir[k]) : static_cast<double>(d[k]);
                            // Guarded level: a value outside the levels is reported, never cast.
                            const int64_t e = ec[k] >= 0.0 && ec[k] < levelsD ? static_cast<int64_t>(ec[k])
                                                                                : aerosol::levelOf(ec[k], lt.levels);
                            // The scaled illumination is the same value that the surface
                            // reflectance uses as cb.
                            const double cbk = static_cast<double>(cbRow[k]) * sc1;
                            const double rho = skyInt ? surfaceReflectance<true>(lt, e, bt, dn, cbk, vs[k], mus, d2)
                                                      : surfaceReflectance<false>(lt, e, bt, dn, cbk, vs[k], mus, d2);
                            keep[k] = rho;
                            // The unclipped ρ goes to the ring. The copy fed to the background
                            // smoothing is capped at 0.4, so bright pixels weigh less in the
                            // background.
                            row[k] = std::min(rho, 0.4);
                        }
                    },
                    [&](int64_t r, const float* av) {
                        const auto* d = a.data() + r * cols + nc1;
                        const double* rho = rhoRing.data() + (r % ring) * w;
                        for (int64_t k = 0; k < w; ++k) {
                            if (!(d[k] > 0) || (cnt_water_rd > 0 && water[static_cast<size_t>(r * w + k)])) continue;
                            // The adjacency correction pushes ρ away from its smoothed background:
                            // ρ = 0.02, background 0.05 and q = 0.5 give 0.02 − 0.015 = 0.005.
                            const double adj = rho[k] + q * (rho[k] - static_cast<double>(av[k]));
                            if (adj < thresh) ++below;
                        }
                    });
            },
            band.variant());
        return below;
    };

    // Passes: raise the visibility while more than 1 % of the set is below the cut-off.
    _visib_iter = _visib - 1.0;
    double percent_neg = 10.0;
    int64_t iter = 0;
    // At most nine passes run. The loop also stops once a step no longer changes the visibility,
    // once the visibility reaches 80 km, or when the set is empty.
    while (percent_neg > 1.0 && iter <= 8 && _visib != *_visib_iter && _visib < 80.0 && nset > 0) {
        ++iter;
        _visib_iter = _visib;
        altit3_atm();
        percent_neg = 100.0 * static_cast<double>(countBelow()) / denom;
        // The visibility is raised only while more than 1 % is below the cut-off. The next pass
        // then evaluates the raised value.
        if (percent_neg > 1.0) _visib = aerosol::visibilityStep(_visib, visCap);
    }
    // E1 takes back a raise that was not evaluated; without any pass there is nothing to take back.
    if (iter > 0 && _visib > *_visib_iter) _visib = *_visib_iter;

    // Rounds the visibility up and stores it, together with its visibility index, as the
    // negative-check result. An index outside 0–255 throws, because it cannot be stored in
    // _meanvi.
    auto endSteps = [&] {
        _visib = aerosol::roundVisibilityUp(_visib);
        _visib_check_neg = _visib;
        const int64_t idx = indexvis(_visib, _nvisx, _vis_reg);
        if (idx < 0 || idx > 255) throw DomainError("visibility " + std::to_string(_visib) + " km has no visibility index");
        _meanvi = static_cast<uint8_t>(idx);
        _meanvi_check_neg = _meanvi;
    };
    endSteps();

    // Green-red test at the strip reference pixels (red call only).
    const bool entry = _mlistref.size() > 1 && xx_band == _red_band && _green_band > 0 && _visib < 80.0;
    if (entry) {
        std::vector<int64_t> ref1;
        for (int64_t i : _mlistref) {
            if (i < 0 || i >= rows * cols) throw IndexError("reference pixel " + std::to_string(i) + " outside the tile");
            const int64_t col = i % cols;
            if (col >= nc1 && col < nc1 + w) ref1.push_back((i / cols) * w + col - nc1);
        }
        // Sorting and removing duplicates makes each strip pixel count once in the sums.
        std::sort(ref1.begin(), ref1.end());
        ref1.erase(std::unique(ref1.begin(), ref1.end()), ref1.end());
        const int64_t n = static_cast<int64_t>(ref1.size());
        // With fewer than four distinct strip reference pixels, the result of the first end steps
        // stands.
        if (n < 4) return;
        // Without a pass the arrays still hold every visibility: evaluate the scene visibility.
        if (iter == 0) altit3_atm();

        const int64_t gpos = aerosol::positionOf(*this, _green_band);
        const Raster green = t.getBand(BandId(_green_band));
        aerosol::requireTileShape(*this, green.shape(), "band " + std::to_string(_green_band));
        std::optional<CirrusRemoval> cirrusGreen;
        // The green correction reuses the gamma of the red correction.
        if (cirrus) cirrusGreen = CirrusRemoval::forBand(*this, gpos, *_solze, CirrusRemovalVariant{cirrus->gamma(), 1.0});
        const BandTerms gt{_c0->at(gpos), _c1->at(gpos), _reflter.at(gpos)};

        std::vector<double> dnRed(static_cast<size_t>(n)), dnGre(static_cast<size_t>(n)), cb(static_cast<size_t>(n)),
            vs(static_cast<size_t>(n)), ec(static_cast<size_t>(n));
        NdArray<float> dnGreField(Shape{n});
        for (int64_t k = 0; k < n; ++k) {
            // Maps strip index s back to its tile index. With w = 100, cols = 1000 and nc1 = 450,
            // s = 205 is row 2, column 5, so i = 2455.
            const int64_t s = ref1[static_cast<size_t>(k)], i = (s / w) * cols + nc1 + s % w;
            const double red = rawAt(i);
            const double gre = std::visit([&](const auto& a) { return static_cast<double>(a[i]); }, green.variant());
            dnRed[static_cast<size_t>(k)] = cirrus ? (*cirrus)(red, _rho_cir_app[i]) : red;
            dnGre[static_cast<size_t>(k)] = cirrusGreen ? (*cirrusGreen)(gre, _rho_cir_app[i]) : gre;
            dnGreField[k] = static_cast<float>(dnGre[static_cast<size_t>(k)]);
            cb[static_cast<size_t>(k)] = static_cast<double>(_cbeta[i]);
            vs[static_cast<size_t>(k)] = vskyRead.at(i);
            // The level class is read from the strip raster at s, not at the tile index.
            ec[static_cast<size_t>(k)] = eclassRead.at(s);
        }
        // The cirrus-corrected green DN at the strip reference pixels are stored for use after
        // this call.
        _dn_gre = std::move(dnGreField);

        std::vector<double> rhoRed(static_cast<size_t>(n)), rhoGre(static_cast<size_t>(n));
        // Recomputes red and green ρ at the reference pixels from the current arrays, without the
        // adjacency term.
        auto reflectances = [&] {
            const LevelTerms lr(*this, pos, musF), lg(*this, gpos, musF);
            for (int64_t k = 0; k < n; ++k) {
                const size_t u = static_cast<size_t>(k);
                const int64_t e = aerosol::levelOf(ec[u], lr.levels);
                const double cbu = cb[u] * sc1;
                rhoRed[u] = skyInt ? surfaceReflectance<true>(lr, e, bt, dnRed[u], cbu, vs[u], mus, d2)
                                   : surfaceReflectance<false>(lr, e, bt, dnRed[u], cbu, vs[u], mus, d2);
                rhoGre[u] = skyInt ? surfaceReflectance<true>(lg, e, gt, dnGre[u], cbu, vs[u], mus, d2)
                                   : surfaceReflectance<false>(lg, e, gt, dnGre[u], cbu, vs[u], mus, d2);
            }
        };
        reflectances();
        // If the green sum already reaches 1.15 times the red sum, the visibility stays as the
        // first end steps left it.
        if (aerosol::pairwiseSum(rhoGre) >= 1.15 * aerosol::pairwiseSum(rhoRed)) return;

        _visib_iter = aerosol::visibilityStepGreenRed(_visib);
        int64_t steps = 0;
        // Starting means for which green is below 1.15 times red, so the loop runs at least once.
        double rhom_red = 0.02, rhom_gre = 0.01;
        // Up to six steps, stopping once the mean green reflectance reaches 1.15 times the mean
        // red, or when the step no longer changes the visibility, or at 80 km.
        while (steps < 6 && _visib != *_visib_iter && _visib < 80.0 && rhom_gre < 1.15 * rhom_red) {
            ++steps;
            _visib = *_visib_iter;
            altit3_atm();
            reflectances();
            rhom_red = aerosol::pairwiseSum(rhoRed) / static_cast<double>(n);
            rhom_gre = aerosol::pairwiseSum(rhoGre) / static_cast<double>(n);
            _visib_iter = aerosol::visibilityStepGreenRed(_visib);
        }
    }
    // A second rounding, so the visibility raised by the green-red test is also stored with its
    // index.
    endSteps();
}

}  // namespace vqr
