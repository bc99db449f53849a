// Flat terrain at one elevation: one elevation class, illumination from the solar zenith alone,
// full sky view, terrain and BRDF correction off.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/corner_grid.h"
#include "terrain/terrain_levels.h"

namespace vqr {

void VQR_Retrieval::dtm_flat() {
    if (!std::isfinite(_altit)) throw ConfigError("configuration: altit is not a finite elevation");
    // _altit is multiplied by 1000 before startElevation; the top elevation is set to that start,
    // so every pixel gets the single class levelOf(elmin).
    const int64_t elmin = terrain::startElevation(_altit * 1000.0);
    _elmax = elmin;
    _n_alti = terrain::levelCount(_elmax);
    _n_alti1 = 126;
    const int64_t imin_alti = terrain::levelOf(elmin);
    const Shape tile{_n_rows, _n_cols};
    _eclass = NdArray<uint8_t>(tile, static_cast<uint8_t>(imin_alti));
    _iav_ele = imin_alti;
    _iav_ele_ref = _iav_ele;

    // Each count is read before its vector is moved into the member, because the moved-from local
    // would no longer hold the list.
    auto [back, valid] = terrain::backgroundLists(getNodataMap());
    _cntback = static_cast<int64_t>(back.size());
    _liback = std::move(back);
    _cnt_nonb = static_cast<int64_t>(valid.size());
    _li_nonback = std::move(valid);

    const NdArray<double> solze = get_config()->getGrid("solze_arr");
    for (const double v : solze)
        if (!std::isfinite(v)) throw ConfigError("configuration: solze_arr holds a value that is not finite");
    // An empty tile skips the CornerGrid, leaving an empty map.
    NdArray<uint8_t> cbeta(tile);
    if (tile.size() > 0) {
        const CornerGrid grid(solze, _n_rows, _n_cols);
        for (int64_t r = 0; r < _n_rows; ++r) {
            const std::vector<double> zenith = grid.rowValues(r);
            uint8_t* out = cbeta.data() + r * _n_cols;
            for (int64_t c = 0; c < _n_cols; ++c) {
                // The +0.5 and the truncating cast round to the nearest code: with _sc_bet 200 and
                // a cosine of 0.5, the code is 100.5 and is stored as 100.
                const double code = _sc_bet * std::cos(zenith[static_cast<size_t>(c)] * _dtor) + 0.5;
                out[c] = static_cast<uint8_t>(std::clamp(code, 0.0, 255.0));
            }
        }
    }
    _cbeta = std::move(cbeta);
    // Full sky view is 100 everywhere; BRDF correction and terrain iteration are switched off.
    _vsky = NdArray<uint8_t>(tile, uint8_t{100});
    _ibrdf = 0;
    _iter_terrain = 0;
}

}  // namespace vqr
