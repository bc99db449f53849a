// Dark-dense-vegetation reference pixels from the SWIR surface reflectance, in up to three
// passes of rising SWIR bounds.
#include <array>
#include <cmath>
#include <string>

#include "aerosol/aerosol_support.h"
#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/filters.h"
#include "numerics/visibility_index.h"

namespace vqr {
namespace {

using aerosol::cfg;
using aerosol::log;
using aerosol::tab;

// The atmospheric term of the SWIR band at [position, v, level] (three axes) or
// [position, level] (two axes).
struct FineTerm {
    // a is read through a reference, so the array must outlive the FineTerm. pos is the band
    // position and v the visibility index; v is used only when a has three axes.
    const NdArray<float>& a;
    int64_t pos, v;
    // Picks the indexing by rank: a rank-3 array is read at [pos, v, level], and any other rank at
    // [pos, level].
    float operator()(int64_t level) const {
        if (a.rank() == 3) return a(pos, v, level);
        return a(pos, level);
    }
};

// Accepts a rank-3 array only if pos and v fit its first two axes, and a rank-2 array only if pos
// fits its first axis. Any other case throws, so later FineTerm reads stay inside the array.
void requireFine(const NdArray<float>& a, int64_t pos, int64_t v, const char* name) {
    if ((a.rank() == 3 && pos < a.dim(0) && v < a.dim(1)) || (a.rank() == 2 && pos < a.dim(0))) return;
    throw ShapeError(std::string("mask_veget_swir_hx: ") + name + " of shape " + a.shape().str() + " has no SWIR entries");
}

// The level axis is always the last one, whatever the rank.
int64_t levelCount(const NdArray<float>& a) { return a.dim(a.rank() - 1); }

// Sets each listed tile index to 1. A duplicate index just sets the same byte again.
void markList(NdArray<uint8_t>& mask, const PixelList& list) {
    for (int64_t i : list) mask.at(i) = 1;
}

}  // namespace

// cnt1 is the pixel count that the water share is measured against. The land part of it becomes
// the denominator of the reference-pixel percentage.
void VQR_Retrieval::mask_veget_swir_hx(int64_t cnt1) {
    const Config& c = aerosol::cfg(*this);
    const int64_t rows = _n_rows, cols = _n_cols;

    // SWIR band: 2.2 µm when present, else 1.6 µm from _bandm5.
    const bool swir2 = _swir2_band > 0;
    const int64_t b = swir2 ? _swir2_band : _snow_band;
    const int64_t pos = aerosol::positionOf(*this, b);
    // One SWIR upper bound per pass, rising from pass 1 to pass 3. The 2.2 µm and 1.6 µm bands
    // each have their own set of bounds.
    const std::array<double, 3> upper = swir2
        ? std::array<double, 3>{c.getReal("AC_Ddv_Swir_Refl_Th1"), c.getReal("AC_Ddv_Swir_Refl_Th2"), c.getReal("AC_Ddv_Swir_Refl_Th3")}
        : std::array<double, 3>{c.getReal("AC_Ddv_16um_Refl_Th1"), c.getReal("AC_Ddv_16um_Refl_Th2"), c.getReal("AC_Ddv_16um_Refl_Th3")};
    Raster swirDn;
    if (swir2) {
        swirDn = tab(*this).getBand(b);
    } else {
        if (!_bandm5 || isPlaceholder(*_bandm5)) throw ConfigError("mask_veget_swir_hx: the 1.6 um raster is not loaded");
        swirDn = *_bandm5;
    }
    if (!_bandm3 || isPlaceholder(*_bandm3) || !_bandm4 || isPlaceholder(*_bandm4))
        throw ConfigError("mask_veget_swir_hx: the red and NIR rasters are not loaded");
    aerosol::requireTileShape(*this, swirDn.shape(), "SWIR raster");
    aerosol::requireTileShape(*this, _bandm3->shape(), "red raster");
    aerosol::requireTileShape(*this, _bandm4->shape(), "NIR raster");
    aerosol::requireTileShape(*this, _cbeta.shape(), "_cbeta");
    aerosol::requireTileShape(*this, _eclass.shape(), "_eclass");
    if (!_solze) throw ConfigError("the sun and view geometry is not set");
    if (!_c0 || !_c1 || !_es) throw ConfigError("the sensor band lists are not set");

    const double d2 = c.getReal("d2");
    const float mus = cosSolarZenith(*_solze);
    const double c0 = _c0->at(pos), c1 = _c1->at(pos);
    const int64_t rpos = aerosol::positionOf(*this, _red_band), npos = aerosol::positionOf(*this, _nir_band);
    const double c0r = _c0->at(rpos), c1r = _c1->at(rpos), esr = _es->at(rpos);
    const double c0n = _c0->at(npos), c1n = _c1->at(npos);

    // Takes the visibility index of 23 km, clamped to [1, _nvisx - 1]. An index of 0 becomes 1,
    // and one of _nvisx becomes _nvisx - 1.
    const int64_t v = std::min<int64_t>(std::max<int64_t>(indexvis(23.0, _nvisx, _vis_reg), 1), _nvisx - 1);
    requireFine(_lph, pos, v, "_lph");
    requireFine(_e0th, pos, v, "_e0th");
    requireFine(_edifth, pos, v, "_edifth");
    const FineTerm lpT{_lph, pos, v}, e0T{_e0th, pos, v}, edT{_edifth, pos, v};
    // The reader is sized to the smallest level count of the three arrays, so any level below that
    // count exists in every one of them.
    const aerosol::LevelReader level(_eclass, std::min({levelCount(_lph), levelCount(_e0th), levelCount(_edifth)}));

    std::optional<CirrusRemoval> cirrus;
    if (_icirrus > 0) {
        aerosol::requireTileShape(*this, _rho_cir_app.shape(), "_rho_cir_app");
        cirrus.emplace(CirrusRemoval::forBand(*this, pos, *_solze));
    }

    // Exclusions kept apart from the reflectance, so no threshold can let them in.
    NdArray<uint8_t> excluded(Shape{rows, cols}, 0);
    if (_np_clshad > 0 && _mlist_clshad) markList(excluded, *_mlist_clshad);
    if (_cntback > 0) markList(excluded, _liback);
    if (_icirrus > 0) markList(excluded, read_hcw_file_get_cirrus(1));  // an empty list excludes nothing
    // Cloud and cloud-water pixels are set to 255 and smoothed over nf pixels. Any pixel whose
    // smoothed value exceeds 5 is excluded, so the exclusion also covers a buffer around the
    // clouds.
    if (_np_cloud > 1) {
        NdArray<uint8_t> cloud(Shape{rows, cols}, 0);
        for (int64_t i : _mlist_cloud) cloud.at(i) = 255;
        if (_np_cloudw > 1)
            for (int64_t i : _mlist_cloudw) cloud.at(i) = 255;
        const int64_t nf = aerosol::cloudBufferWidth(c.getReal("pixelsize"), rows, cols);
        uint8_t* ex = excluded.data();
        smoothRows<uint8_t>(
            rows, cols, static_cast<double>(nf), true,
            [&](int64_t r, uint8_t* row) { std::copy(cloud.data() + r * cols, cloud.data() + (r + 1) * cols, row); },
            [&](int64_t r, const float* s) {
                for (int64_t j = 0; j < cols; ++j)
                    if (s[j] > 5.0f) ex[r * cols + j] = 1;
            });
    }

    // One sweep: SWIR surface reflectance, red apparent reflectance, NDVI and a pass mask
    // (bit k set when the pixel qualifies in pass k + 1).
    const double lower = c.getReal("AC_Swir_Refl_Lower_Th");
    // The red apparent-reflectance ceiling is the first 1.6 µm bound, for both SWIR bands.
    const double redMax = c.getReal("AC_Ddv_16um_Refl_Th1");
    const double ndvi1 = c.getReal("AC_Swir_Refl_Ndvi_Th");
    NdArray<float> e0ty(Shape{rows, cols}), edifty(Shape{rows, cols});
    NdArray<uint8_t> passes(Shape{rows, cols}, 0);
    aerosol::RowReader dnRows(swirDn), redRows(*_bandm3), nirRows(*_bandm4);
    // Applies the cirrus correction to the DN, turns it into radiance d2·(c0 + c1·x), subtracts
    // the path radiance at level k, and multiplies by π over the global flux E0·μs + Ed.
    auto swirRho = [&](int64_t i, double x, int64_t k, float e0, float ed) {
        if (cirrus) x = (*cirrus)(x, static_cast<double>(_rho_cir_app[i]));
        const float denom = e0 * mus + ed;
        return M_PI * (d2 * (c0 + c1 * x) - static_cast<double>(lpT(k))) / static_cast<double>(denom);
    };
    for (int64_t r = 0; r < rows; ++r) {
        const double* dn = dnRows.row(r);
        const double* red = redRows.row(r);
        const double* nir = nirRows.row(r);
        for (int64_t j = 0; j < cols; ++j) {
            const int64_t i = r * cols + j;
            const int64_t k = level(i);
            const float e0 = e0T(k), ed = edT(k);
            // Both flux fields are filled for every pixel, excluded ones too, because they are
            // stored whole afterwards.
            e0ty[i] = e0;
            edifty[i] = ed;
            // Excluded pixels, and pixels whose _cbeta is 26 or less, keep a pass mask of 0.
            if (excluded[i] || !(_cbeta[i] > 26)) continue;
            const double rho = swirRho(i, dn[j], k, e0, ed);
            // Each test is written in negated form, so a NaN reflectance also fails it.
            if (!(rho > lower)) continue;
            const double rhor = M_PI * d2 * (c0r + c1r * red[j]) / (esr * static_cast<double>(mus));
            if (!(rhor <= redMax)) continue;
            const double ln = c0n + c1n * nir[j], lr = c0r + c1r * red[j];
            // The denominator is floored at 0.01, so pixels with near-zero summed radiance give no
            // huge NDVI.
            const double ndvi = (ln - lr) / std::max(ln + lr, 0.01);
            uint8_t bits = 0;
            // Pass 1 uses the configured NDVI threshold, while passes 2 and 3 use 0.1. With bounds
            // {0.04, 0.06, 0.08}, ρ = 0.05 and NDVI = 0.3 set bits 2 and 4, giving 6.
            if (rho < upper[0] && ndvi > ndvi1) bits |= 1;
            if (rho < upper[1] && ndvi > 0.1) bits |= 2;
            if (rho < upper[2] && ndvi > 0.1) bits |= 4;
            passes[i] = bits;
        }
    }
    _e0ty = std::move(e0ty);
    _edifty = std::move(edifty);

    // The denominator is floored at 1. If every one of the cnt1 pixels is water, the percentage
    // still has a nonzero divisor.
    const int64_t cnt2 = std::max<int64_t>(1, cnt1 - _np_water);
    auto runPass = [&](int k) {
        const uint8_t bit = static_cast<uint8_t>(1u << k);
        // _mlistref is replaced by the pixels that qualify in pass k + 1.
        _mlistref = pixelListWhere(passes, [bit](uint8_t x) { return (x & bit) != 0; });
    };
    auto count = [&] {
        _npref = static_cast<int64_t>(_mlistref.size());
        _npref_percent = static_cast<double>(_npref) * 100.0 / static_cast<double>(cnt2);
    };
    const double minArea = c.getReal("AC_Min_Ddv_Area");

    runPass(0);
    if (_npref <= 0) {
        log(*this).info("constant visibility was selected, no iteration performed");
        return;
    }
    count();
    // If water covers more than 99 % of cnt1, the counts are zeroed and _mlistref keeps the pass-1
    // list.
    if (static_cast<double>(_np_water) > 0.99 * static_cast<double>(cnt1)) {
        log(*this).info("more than 99% of the scene is water, thus no DDV iteration will be performed");
        _npref_percent = 0.0;
        _npref = 0;
        return;
    }
    int last = 0;
    bool accepted = _npref_percent > minArea;
    // Passes 2 and 3 are tried in turn, each only while the previous list has not exceeded the
    // minimum area. last records the pass tried most recently.
    for (int k = 1; k < 3 && !accepted; ++k) {
        runPass(k);
        count();
        last = k;
        accepted = _npref_percent > minArea;
    }
    // For each accepted reference pixel, the SWIR reflectance is recomputed in list order and
    // scaled by _ratio_red_swir and 100.
    if (accepted) {
        NdArray<float> refl(Shape{static_cast<int64_t>(_mlistref.size())});
        for (size_t j = 0; j < _mlistref.size(); ++j) {
            const int64_t i = _mlistref[j];
            const int64_t k = level(i);
            const double rho = swirRho(i, dnRows.at(i), k, e0T(k), edT(k));
            refl[static_cast<int64_t>(j)] = static_cast<float>(_ratio_red_swir * rho * 100.0);
        }
        _reflref_vect = std::move(refl);
    } else {
        // When no pass reaches the area, _npref is zeroed but _mlistref keeps the pass-3 list.
        _npref = 0;
    }
    // The bound stored is that of the last pass tried, whether or not that pass was accepted.
    _thre_refl_swir = upper[static_cast<size_t>(last)];
}

}  // namespace vqr
