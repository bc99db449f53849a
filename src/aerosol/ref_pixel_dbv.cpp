// Bright-vegetation fallback: a visibility from at most ten bright vegetation pixels of the
// near-nadir strip, then the negative-reflectance checks.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "aerosol/aerosol_support.h"
#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/visibility_index.h"

namespace vqr {
// Sets _npref_dbv to -1 up front. It stays -1 unless at least five strip pixels qualify, and the
// negative-reflectance checks run either way.
void VQR_Retrieval::ref_pixel_dbv_wfov() {
    _npref_dbv = -1;
    const Config& c = aerosol::cfg(*this);
    RasterTable& t = aerosol::tab(*this);
    if (!_c0 || !_c1 || !_es) throw ConfigError("the sensor band lists are not set");
    const int64_t rows = _n_rows, cols = _n_cols;

    // Strip; the geometry fields take its geometry.
    const std::array<int64_t, 2> nc = aerosol::nearNadirStrip(*this, c);
    // Strip index s maps to tile pixel row · cols + nc1 + col. With 100 columns, nc1 40 and w 20,
    // s 25 gives tile 145, and stripOf(145) gives 25 back. Pixels outside the strip give -1.
    const int64_t nc1 = nc[0], w = nc[1] - nc[0] + 1, ns = rows * w;
    auto tileOf = [&](int64_t s) { return (s / w) * cols + nc1 + s % w; };
    auto stripOf = [&](int64_t i) -> int64_t {
        const int64_t col = i % cols;
        return col >= nc1 && col < nc1 + w ? (i / cols) * w + (col - nc1) : -1;
    };

    // Red and NIR DN of the strip, cirrus removed at the strip's own columns.
    const int64_t rpos = aerosol::positionOf(*this, _red_band), npos = aerosol::positionOf(*this, _nir_band);
    auto stripBand = [&](int64_t band, int64_t pos, const char* what) {
        const Raster full = t.getBand(band);
        aerosol::requireTileShape(*this, full.shape(), what);
        Raster strip = aerosol::cutColumns(full, nc1, w);
        if (_icirrus > 0) {
            aerosol::requireTileShape(*this, _rho_cir_app.shape(), "_rho_cir_app");
            // The correction uses the current _solze and reads _rho_cir_app at strip columns
            // offset by nc1.
            strip = Raster(CirrusRemoval::forBand(*this, pos, *_solze).applyColumns(strip, _rho_cir_app, nc1));
        }
        return strip;
    };
    _bandm3 = stripBand(_red_band, rpos, "red band");
    _bandm4 = stripBand(_nir_band, npos, "NIR band");
    aerosol::requireTileShape(*this, _cbeta.shape(), "_cbeta");
    aerosol::requireTileShape(*this, _vsky.shape(), "_vsky");
    aerosol::requireTileShape(*this, _eclass.shape(), "_eclass");
    // The level raster is cut to the strip, so it is indexed by strip index below.
    _eclass1 = aerosol::cutColumns(_eclass, nc1, w);
    aerosol::RowReader redRead(*_bandm3), nirRead(*_bandm4);

    // Test reflectances (no Earth-Sun factor) and the illumination angle, in float32.
    const float mus = cosSolarZenith(*_solze);
    const double c0r = _c0->at(rpos), c1r = _c1->at(rpos), esr = _es->at(rpos);
    const double c0n = _c0->at(npos), c1n = _c1->at(npos), esn = _es->at(npos);
    const double nirTh = c.getReal("AC_Dbv_Nir_Refl_Th"), ndviTh = c.getReal("AC_Dbv_Ndvi_Th");
    const float sc1 = static_cast<float>(1.0 / _sc_bet);
    const float radeg = static_cast<float>(_radeg);
    std::vector<std::pair<double, int64_t>> qualifying;  // red test reflectance, strip index
    for (int64_t r = 0; r < rows; ++r) {
        const double* red = redRead.row(r);
        const double* nir = nirRead.row(r);
        for (int64_t k = 0; k < w; ++k) {
            // Test reflectance is π · radiance / (E0 · μs), without the d2 factor.
            const double rr = M_PI * (c0r + c1r * red[k]) / (esr * static_cast<double>(mus));
            const double rn = M_PI * (c0n + c1n * nir[k]) / (esn * static_cast<double>(mus));
            // The denominator is floored at 0.01. For example, rn 0.3 and rr 0.05 give 0.25 / 0.35
            // ≈ 0.714.
            const double ndvi = (rn - rr) / std::max(rn + rr, 0.01);
            // The illumination angle is acos(_cbeta / _sc_bet) in degrees. It must lie within 15°
            // of the solar zenith.
            const float angle = std::acos(static_cast<float>(_cbeta[r * cols + nc1 + k]) * sc1) * radeg;
            if (rn > nirTh && ndvi > ndviTh && rr > 0.01 && std::fabs(angle - *_solze) < 15.0f) qualifying.emplace_back(rr, r * w + k);
        }
    }

    // With fewer than five candidates nothing is inverted and _npref_dbv stays -1.
    if (qualifying.size() >= 5) {
        // The darkest ten; ties keep strip order.
        std::stable_sort(qualifying.begin(), qualifying.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // At most the ten lowest red reflectances are kept.
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(qualifying.size()), 10);
        _npref_dbv = n;
        _mlistref_dbv = NdArray<int64_t>(Shape{n});
        // These are strip indices, not tile indices.
        for (int64_t p = 0; p < n; ++p) _mlistref_dbv[p] = qualifying[static_cast<size_t>(p)].second;

        // Mean red DN of the clear strip pixels (clouds, dark features, DN 0 excluded).
        std::vector<uint8_t> clear(static_cast<size_t>(ns), 1);
        auto exclude = [&](const PixelList& list) {
            for (int64_t i : list) {
                // Tile indices are checked, then mapped into the strip. Pixels outside the strip
                // are ignored.
                if (i < 0 || i >= rows * cols) throw IndexError("pixel " + std::to_string(i) + " outside the tile");
                const int64_t s = stripOf(i);
                if (s >= 0) clear[static_cast<size_t>(s)] = 0;
            }
        };
        if (_np_cloud > 1) exclude(_mlist_cloud);
        // Dark features by their own count, so the placeholder {0} never excludes pixel 0.
        if (_np_shadow > 1) exclude(_mlist_shad);
        const Raster scl = t.getBand(BandId::SCL);
        aerosol::requireTileShape(*this, scl.shape(), "classification raster");
        aerosol::RowReader sclRead(scl);
        double clearSum = 0.0, dataSum = 0.0, allSum = 0.0;
        int64_t clearN = 0, dataN = 0;
        // Here a single clear pixel is enough for the clear mean.
        for (int64_t s = 0; s < ns; ++s) {
            const double x = redRead.row(s / w)[s % w];
            allSum += x;
            if (clear[static_cast<size_t>(s)] && x != 0.0) {
                clearSum += x;
                ++clearN;
            }
            // The classification raster covers the whole tile, so strip index s is read at
            // tileOf(s).
            if (sclRead.at(tileOf(s)) > 0) {
                dataSum += x;
                ++dataN;
            }
        }
        // A strip without data pixels takes its plain mean rather than the mean of nothing.
        const double dn_av = clearN > 0 ? clearSum / static_cast<double>(clearN)
                             : dataN > 0 ? dataSum / static_cast<double>(dataN)
                                         : allSum / static_cast<double>(ns);

        // Pixel inputs, the atmosphere of the strip geometry and the reflectances.
        std::vector<double> dn(static_cast<size_t>(n)), vs(static_cast<size_t>(n));
        std::vector<int64_t> lev(static_cast<size_t>(n));
        NdArray<float> dnF(Shape{n}), vsF(Shape{n}), cbF(Shape{n});
        aerosol::RowReader vskyRead(_vsky);
        const aerosol::LevelReader level(_eclass1, std::numeric_limits<int32_t>::max());
        for (int64_t p = 0; p < n; ++p) {
            const int64_t s = _mlistref_dbv[p], i = tileOf(s);
            dn[static_cast<size_t>(p)] = redRead.at(s);
            vs[static_cast<size_t>(p)] = vskyRead.at(i) * 0.01;
            // Reads the level at strip index s of _eclass1.
            lev[static_cast<size_t>(p)] = level(s);
            dnF[p] = static_cast<float>(dn[static_cast<size_t>(p)]);
            vsF[p] = static_cast<float>(vs[static_cast<size_t>(p)]);
            cbF[p] = static_cast<float>(_cbeta[i]) * sc1;
        }
        _dn = std::move(dnF);
        _vskyc = std::move(vsF);
        _cbetac = std::move(cbF);
        // Runs after the per-pixel fields are set, with the geometry currently held in the fields.
        altit3v_atm();

        const Shape& sh = _lpx.shape();
        // All five arrays must share _lpx's shape, cover rpos and hold _nvis visibilities.
        for (const NdArray<float>* a : {&_lpx, &_e0tx, &_ediftx, &_qx, &_tsunx})
            if (a->rank() != 3 || !(a->shape() == sh) || rpos >= sh[0] || sh[1] != _nvis)
                throw ShapeError("ref_pixel_dbv_wfov: table arrays of shape " + a->shape().str());
        const double d2 = c.getReal("d2"), rhot = static_cast<double>(_reflter.at(rpos));
        NdArray<float> reflvis(Shape{_nvis, n}, 0.0f);
        for (int64_t j = 0; j < _nvis; ++j)
            for (int64_t p = 0; p < n; ++p) {
                const int64_t k = lev[static_cast<size_t>(p)];
                if (k >= sh[2]) throw DomainError("elevation level " + std::to_string(k) + " outside the altitude levels");
                const aerosol::TableAtm a{_lpx(rpos, j, k), _e0tx(rpos, j, k), _ediftx(rpos, j, k), _qx(rpos, j, k), _tsunx(rpos, j, k)};
                reflvis(j, p) = aerosol::tableReflectance(a, dn[static_cast<size_t>(p)], dn_av, static_cast<double>(_cbetac[p]),
                                                          vs[static_cast<size_t>(p)], d2, c0r, c1r, static_cast<double>(mus), rhot);
            }
        _reflvis = std::move(reflvis);
        // Every pixel is given the same target: the configured threshold times 100, e.g. 0.05
        // becomes 5.
        _reflref_vect = NdArray<float>(Shape{n}, static_cast<float>(c.getReal("AC_Red_Ref_Refl_Th") * 100.0));
        const NdArray<uint8_t> iv = interp1_hx(_reflref_vect, n);

        // Truncated mean index, its visibility (at most 120 km) and that visibility's index.
        int64_t sum = 0;
        for (int64_t p = 0; p < n; ++p) sum += iv.at(p);
        // Integer division truncates the mean, e.g. indices 10, 11 and 13 give 34 / 3 = 11.
        _meanvi_dbv = static_cast<uint8_t>(sum / n);
        _visib_dbv = std::min(_visext.at(_meanvi_dbv), _visarr.at(_nvis - 1));
        // The index is rebuilt from the capped visibility on the regular grid.
        _meanvi_dbv = static_cast<uint8_t>(indexvis(_visib_dbv, _nvisx, _vis_reg));
        // The fallback replaces the scene visibility only when it is higher and at most 80.
        if (_visib_dbv > _visib && _visib_dbv <= 80.0) {
            _visib = _visib_dbv;
            _meanvi = _meanvi_dbv;
        }
    }

    // Both checks run whether or not bright-vegetation pixels were found.
    check_negative_refl_wfov(_red_band);
    check_negative_refl_wfov(_nir_band);
}

}  // namespace vqr
