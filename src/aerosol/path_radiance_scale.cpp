// Blue path-radiance rescaling from the reference pixels of the near-nadir strip, or the
// aerosol double ratio during a trial of the aerosol-model choice.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aerosol/aerosol_support.h"
#include "aerosol/checks_support.h"
#include "core/VQR_Retrieval.h"
#include "core/image_cells.h"
#include "core/nadir_geometry.h"
#include "interfaces/errors.h"

namespace vqr {
namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// _iscale_path = −1 and a factor of 1 are what every early return leaves behind.
void VQR_Retrieval::scale_path_radiance_wfov() {
    _iscale_path = -1;
    _sc_lp_blu = 1.0;
    Config& c = aerosol::cfg(*this);
    RasterTable& t = aerosol::tab(*this);
    const int64_t rows = _n_rows, cols = _n_cols, npix = rows * cols;
    const int64_t nref = static_cast<int64_t>(_mlistref.size());
    // _reflref_vect must hold one predicted reflectance per entry of _mlistref, in the same order.
    if (_reflref_vect.rank() != 1 || _reflref_vect.size() != nref)
        throw ShapeError("scale_path_radiance_wfov: " + std::to_string(_reflref_vect.size()) +
                         " predicted reflectances for " + std::to_string(nref) + " reference pixels");

    // Strip reference pixels: those with a positive predicted reflectance, in strip order (a
    // pixel listed twice keeps its last value).
    const NdArray<double> vza = c.getGrid("vza_arr");
    const std::array<int64_t, 2> nc = column_subset(vza, cols, _itilt);
    const int64_t nc1 = nc[0], w = nc[1] - nc[0] + 1, ns = rows * w;
    // Column of a tile pixel; the row is divided out only when a list leaves the last one.
    int64_t row = 0, rowStart = 0;
    // Caches the current row and its first index, and recomputes them only when i falls outside
    // that row. This is cheap for ascending lists. The cached row is also used for the cloud
    // mapping below.
    auto columnOf = [&](int64_t i) {
        if (i < rowStart || i - rowStart >= cols) {
            row = i / cols;
            rowStart = row * cols;
        }
        return i - rowStart;
    };
    // Strip pixels by tile index: within the strip, tile order is strip order.
    std::vector<std::pair<int64_t, float>> marked;
    marked.reserve(static_cast<size_t>(nref));
    for (int64_t k = 0; k < nref; ++k) {
        const int64_t i = _mlistref[static_cast<size_t>(k)];
        if (i < 0 || i >= npix) throw IndexError("reference pixel " + std::to_string(i) + " outside the tile");
        const int64_t col = columnOf(i);
        if (col >= nc1 && col < nc1 + w) marked.emplace_back(i, _reflref_vect[k]);
    }
    // An ascending reference list gives the strip order already (the usual case): no sort.
    const auto byStrip = [](const auto& a, const auto& b) { return a.first < b.first; };
    // The stable sort keeps duplicates in list order, so the last-listed value of a pixel ends its
    // run.
    if (!std::is_sorted(marked.begin(), marked.end(), byStrip)) std::stable_sort(marked.begin(), marked.end(), byStrip);
    std::vector<int64_t> ref1;
    std::vector<float> refl1;
    ref1.reserve(marked.size());
    refl1.reserve(marked.size());
    for (size_t k = 0; k < marked.size(); ++k) {
        // Of a run of equal indices, only the last entry is kept: (5, 0.1) then (5, 0.2) keeps
        // 0.2.
        if (k + 1 < marked.size() && marked[k + 1].first == marked[k].first) continue;
        if (marked[k].second > 0.0f) {
            ref1.push_back(marked[k].first);
            refl1.push_back(marked[k].second);
        }
    }
    const int64_t npref1 = static_cast<int64_t>(ref1.size());
    if (_npref <= 0) return;
    const float share = static_cast<float>(static_cast<double>(npref1) / static_cast<double>(_npref));
    // Rescaling needs at least 1 000 strip reference pixels and at least a quarter of all
    // reference pixels. For example, 1 200 of 4 000 is 0.3, which passes.
    if (share < 0.25f || npref1 < 1000) return;
    if (!_c0 || !_c1 || !_es || !_wvlsen) throw ConfigError("the sensor band lists are not set");

    // Strip geometry, atmosphere of every visibility, predicted reflectances.
    const std::array<float, 4> g = set_nadir_geometry(c.getGrid("solze_arr"), c.getGrid("solaz_arr"), vza, c.getGrid("vaa_arr"), _itilt);
    _thv = g[0];
    _phiv = g[1];
    _solze = g[2];
    _solaz = g[3];
    _keff = _iav_ele_ref;
    // Fills arrays with a visibility axis. They are checked below as [band, visibility, level].
    altit3v_atm();
    _reflref_vect1 = NdArray<float>(Shape{npref1}, refl1);
    _refl_red_av = static_cast<double>(aerosol::pairwiseSum(refl1)) / static_cast<double>(npref1);
    // The red mean is in percent. The blue estimate is a fraction: a 4 % red mean with ratio 0.5
    // gives 0.025.
    _refl_blu_av = _ratio_blu_red * _refl_red_av * 0.01 + 0.005;
    _bxx_band = _blue_band;

    // Red and blue DN of the strip, cirrus removed inline (red's set-up first).
    const int64_t ib = aerosol::positionOf(*this, _bxx_band), ir = aerosol::positionOf(*this, _red_band);
    const Raster blue = t.getBand(BandId(_bxx_band));
    const Raster red = t.getBand(BandId(_red_band));
    aerosol::requireTileShape(*this, blue.shape(), "band " + std::to_string(_bxx_band));
    aerosol::requireTileShape(*this, red.shape(), "band " + std::to_string(_red_band));
    std::optional<CirrusRemoval> cirRed, cirBlue;
    if (_icirrus > 0) {
        aerosol::requireTileShape(*this, _rho_cir_app.shape(), "_rho_cir_app");
        cirRed = CirrusRemoval::forBand(*this, ir, *_solze);
        cirBlue = CirrusRemoval::forBand(*this, ib, *_solze);
    }
    auto value = [&](const Raster& r, const std::optional<CirrusRemoval>& cir, int64_t i) {
        const double dn = std::visit([&](const auto& a) { return static_cast<double>(a[i]); }, r.variant());
        return cir ? (*cir)(dn, _rho_cir_app[i]) : dn;
    };
    auto meanAtRefs = [&](const Raster& r, const std::optional<CirrusRemoval>& cir) {
        size_t k = 0;
        auto next = [&] { return value(r, cir, ref1[k++]); };
        // The sum pulls ref1 in order, one value per call, for exactly npref1 calls.
        return static_cast<float>(aerosol::pairwiseSumOf<double>(npref1, next) / static_cast<double>(npref1));
    };
    const float dn_blu_ref_av = meanAtRefs(blue, cirBlue);
    const float dn_red_ref_av = meanAtRefs(red, cirRed);

    // Clear strip pixels: no bright red (when more than one), no cloud, no zero blue.
    const double th_bright = static_cast<double>(dn_red_ref_av) * 5.0;
    // One red pass marks the bright pixels (2); they are cleared only when more than one.
    auto clear = std::vector<uint8_t>(static_cast<size_t>(ns));
    int64_t nbright = 0;
    std::visit(
        [&](const auto& a) {
            for (int64_t r = 0, s = 0; r < rows; ++r)
                for (int64_t k = 0, i = r * cols + nc1; k < w; ++k, ++s, ++i) {
                    const double dn = static_cast<double>(a[i]);
                    const bool bright = (cirRed ? (*cirRed)(dn, _rho_cir_app[i]) : dn) > th_bright;
                    nbright += bright;
                    clear[static_cast<size_t>(s)] = bright ? 2 : 1;
                }
        },
        red.variant());
    // Bright pixels are cleared only when there are at least two of them. A single bright pixel
    // stays clear.
    const uint8_t brightMark = nbright > 1 ? 0 : 1;
    for (uint8_t& v : clear)
        if (v == 2) v = brightMark;
    if (_np_cloud > 1)
        for (int64_t i : _mlist_cloud) {
            if (i < 0 || i >= npix) throw IndexError("cloud pixel " + std::to_string(i) + " outside the tile");
            const int64_t col = columnOf(i);
            // Uses the row that columnOf has just updated.
            if (col >= nc1 && col < nc1 + w) clear[static_cast<size_t>(row * w + col - nc1)] = 0;
        }
    int64_t nclear = 0;
    std::visit(
        [&](const auto& a) {
            for (int64_t r = 0, s = 0; r < rows; ++r)
                for (int64_t k = 0, i = r * cols + nc1; k < w; ++k, ++s, ++i) {
                    uint8_t& cl = clear[static_cast<size_t>(s)];
                    if (cl) {
                        const double dn = static_cast<double>(a[i]);
                        if ((cirBlue ? (*cirBlue)(dn, _rho_cir_app[i]) : dn) == 0.0) cl = 0;
                    }
                    nclear += cl;
                }
        },
        blue.variant());
    // No clear pixel leaves no scene mean to compare with.
    if (nclear == 0) return;
    auto meanClear = [&](const Raster& r, const std::optional<CirrusRemoval>& cir) {
        // Strip index s at tile pixel i, stepped together.
        int64_t s = 0, k = 0, i = nc1;
        auto step = [&] {
            ++s;
            ++i;
            if (++k == w) {
                k = 0;
                i += cols - w;
            }
        };
        auto next = [&] {
            while (!clear[static_cast<size_t>(s)]) step();
            const double v = value(r, cir, i);
            step();
            return v;
        };
        return static_cast<float>(aerosol::pairwiseSumOf<double>(nclear, next) / static_cast<double>(nclear));
    };
    const float dn_blu_scene_av = meanClear(blue, cirBlue);
    const float dn_red_scene_av = meanClear(red, cirRed);
    clear = std::vector<uint8_t>();

    // Required blue path radiance at the scene index and the reference level.
    const int64_t iv1 = aerosol::int16Saturated(static_cast<double>(_meanvi));
    for (const auto& [a, name] : {std::pair<const NdArray<float>*, const char*>{&_lph, "_lph"}, {&_e0th, "_e0th"},
                                  {&_edifth, "_edifth"}, {&_qh, "_qh"}})
        if (a->rank() != 3 || ib >= a->dim(0) || ir >= a->dim(0) || iv1 < 0 || iv1 >= a->dim(1) || _keff < 0 ||
            _keff >= a->dim(2))
            throw ShapeError(std::string(name) + " of shape " + a->shape().str() + " has no entry at visibility index " +
                             std::to_string(iv1) + " and level " + std::to_string(_keff));
    const double d2 = c.getReal("d2");
    const float mus = cosSolarZenith(*_solze);
    // Radiance of the mean reference DN, adjusted by half the adjacency factor times (reference −
    // scene). With reference 50, scene 70 and q = 0.4, the adjustment is −4.
    auto lmeas = [&](int64_t b, float ref_av, float scene_av) {
        const double adj = 0.5 * static_cast<double>(_qh(b, iv1, _keff)) * static_cast<double>(ref_av - scene_av);
        return d2 * (_c0->at(b) + _c1->at(b) * (static_cast<double>(ref_av) + adj));
    };
    const double lmeas_blu = lmeas(ib, dn_blu_ref_av, dn_blu_scene_av);
    // The blue path radiance needed is the measured radiance minus the surface term of the blue
    // reflectance estimate.
    const double lp_blu_scene =
        lmeas_blu - _refl_blu_av * static_cast<double>(_e0th(ib, iv1, _keff) * mus + _edifth(ib, iv1, _keff)) / kPi;
    _lp_blu = lp_blu_scene;
    // A required path radiance of 0 or less gives no factor (a factor of 0 is never stored).
    if (!(_lp_blu > 0.0)) {
        _iscale_path = 1;
        return;
    }
    // When disabled, _iscale_path stays −1 and the factor stays 1.
    if (aerosol::equalsTrue(c.get("scaling_disabler"))) {
        c.timestamp("VQR_Retrieval: the rescaling of path radiance in blue band has been disabled by configuration");
        return;
    }
    _iscale_path = 0;

    const double lmeas_red = lmeas(ir, dn_red_ref_av, dn_red_scene_av);
    // The red reflectance is in percent, so it is divided by 100, unlike the blue estimate.
    _lp_red_scene = lmeas_red - _refl_red_av * 0.01 *
                                    static_cast<double>(_e0th(ir, iv1, _keff) * mus + _edifth(ir, iv1, _keff)) / kPi;
    const float lph_b = _lph(ib, iv1, _keff), lph_r = _lph(ir, iv1, _keff);
    // A zero path radiance gives no finite ratio or factor: nothing is rescaled.
    if (_lp_red_scene == 0.0 || lph_b == 0.0f || lph_r == 0.0f) {
        _iscale_path = -1;
        return;
    }
    // During the aerosol-detection trial, only the double ratio is set: _iscale_path is 0 and the
    // factor stays 1.
    if (get_aerosol_detection() == "STARTED") {
        _dratio_aeros = (lp_blu_scene / _lp_red_scene) / static_cast<double>(lph_b / lph_r);
        return;
    }

    _lp_red = static_cast<double>(lph_r);
    // The factor is the required blue path radiance over the tabulated one at the scene visibility
    // and reference level.
    double sc_blu = _lp_blu / static_cast<double>(lph_b);
    Logger& log = aerosol::log(*this);
    if (aerosol::equalsTrue(c.get("scaling_limiter"))) {
        log.info("Computed path radiance for blue band rescaling factor: " + pystr(Value(sc_blu)));
        const double lo = c.getReal("min_sc_blu"), hi = c.getReal("max_sc_blu");
        // The factor is clipped into [min_sc_blu, max_sc_blu] only when the limiter is on.
        if (sc_blu < lo || sc_blu > hi) {
            sc_blu = std::min(std::max(sc_blu, lo), hi);
            c.timestamp("The rescaling factor is clipped as it exceeds +/- 10 % variation");
        }
    }
    // The factor is kept both in the configuration and in the member.
    c.setReal("sc_lp_blu", sc_blu);
    _sc_lp_blu = sc_blu;
    log.info("path radiance for blue band rescaled from 1.0 to: " + pystr(Value(sc_blu)));
}

}  // namespace vqr
