// Visibility-index map of the tile: scene index from the checks and the reference pixels,
// the reference-pixel indices in place, smoothed, then the VIS and AOT rasters.
#include <algorithm>
#include <string>

#include "aerosol/aerosol_support.h"
#include "aerosol/checks_support.h"
#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/filters.h"

namespace vqr {

void VQR_Retrieval::ref_pixel_vi_map_wfov() {
    // No inversion has given the reference pixels an index: there is no map to build.
    if (isPlaceholder(_ivisrpix)) return;
    const Config& c = aerosol::cfg(*this);
    const int64_t nref = static_cast<int64_t>(_mlistref.size());
    if (_ivisrpix.rank() != 1 || _ivisrpix.size() != nref)
        throw ShapeError("ref_pixel_vi_map_wfov: " + std::to_string(_ivisrpix.size()) + " reference indices for " +
                         std::to_string(nref) + " reference pixels");
    const int64_t nvis = _visext.size();
    auto checkedIndex = [&](int64_t i) {
        if (i < 0 || i >= nvis) throw DomainError("visibility index " + std::to_string(i) + " outside the fine visibility table");
        return i;
    };

    // Scene index: the reference index d unless the checks ended at a higher visibility (m < d);
    // then the reference indices above m move down by d − m and their mean decides.
    const int64_t m = _meanvi;
    _meanvi_check_neg = m;
    const int64_t d = _meanvi_ddv;
    if (m < d) {
        _meanvi = m;
        const int64_t m16 = aerosol::int16Saturated(static_cast<double>(m));
        for (uint8_t& i : _ivisrpix)
            if (static_cast<int64_t>(i) > m16) i = static_cast<uint8_t>(std::max<int64_t>(i + (m16 - d), 0));
        int64_t sum = 0;
        for (uint8_t i : _ivisrpix) sum += i;
        const double mean = static_cast<double>(sum) / static_cast<double>(nref);
        _meanvi = static_cast<uint8_t>(mean + 0.5);
    } else {
        _meanvi = d;
    }
    _visib = _visext.at(checkedIndex(_meanvi));
    const double cap = _visarr.at(_nvis - 1);
    if (_visib > cap) _visib = cap;

    if (_ratio_blu_red > 0.0 && (_blue_band > 0 || _green_band > 0)) scale_path_radiance_wfov();
    _reflref_vect = zeroArray<float>();

    // The map: reference indices at their pixels, the scene index elsewhere.
    const int64_t rows = _n_rows, cols = _n_cols, npix = rows * cols;
    // A reference index of 255 (none) takes the scene index too.
    const uint8_t scene = static_cast<uint8_t>(_meanvi);
    NdArray<uint8_t> map(Shape{rows, cols}, scene);
    for (int64_t k = 0; k < nref; ++k) {
        const int64_t i = _mlistref[static_cast<size_t>(k)];
        if (i < 0 || i >= npix) throw IndexError("reference pixel " + std::to_string(i) + " outside the tile");
        map[i] = _ivisrpix[k] == 255 ? scene : _ivisrpix[k];
    }

    const int64_t nf = aerosol::mapWindowWidth(c.getReal("AC_Ddv_Smooting_Window"), c.getReal("pixelsize"), rows, cols);
    auto smoothed = NdArray<uint8_t>::uninit(Shape{rows, cols});  // every row is consumed
    smoothRows<float>(
        rows, cols, static_cast<double>(nf), true,
        [&](int64_t r, float* row) {
            for (int64_t j = 0; j < cols; ++j) row[j] = static_cast<float>(map[r * cols + j]);
        },
        [&](int64_t r, const float* out) {
            for (int64_t j = 0; j < cols; ++j) {
                const float v = out[j] + 0.5f;  // map values lie in 0 .. 182
                smoothed[r * cols + j] = v >= 255.0f ? 255 : v > 0.0f ? static_cast<uint8_t>(v) : 0;
            }
        });
    map = NdArray<uint8_t>();
    write_visindex_file_hx(smoothed);
}

}  // namespace vqr
