// Per-band description of the instrument for the run's band set.
#include <cmath>
#include <string>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"

namespace vqr {

void VQR_Retrieval::load_sensor_hx_hs() {
    const auto cfg = get_config();
    if (!cfg) throw ConfigError("load_sensor_hx_hs: no configuration bound");
    const auto log = get_logger();

    // The stages index these lists by band position: a shorter list would be read past its end.
    const auto bandList = [&](const char* key) {
        std::vector<double> values = cfg->getReals(key);
        if (static_cast<int64_t>(values.size()) < _n_bands_all) {
            const std::string text = std::string("configuration: ") + key + " has " + std::to_string(values.size()) +
                                     " elements for " + std::to_string(_n_bands_all) + " bands";
            if (log) log->fatal(text);
            throw ConfigError(text);
        }
        return NdArray<double>::fromVector(std::move(values));
    };
    _wvlsen = bandList("wvlsen");
    _fwhm = bandList("fwhm");
    _es = bandList("e0");
    _c0 = bandList("c0");
    _c1 = bandList("c1");

    _reflter = NdArray<float>(Shape{_n_bands_all}, static_cast<float>(cfg->getReal("AC_Terrain_Refl_Start")));

    // Adjacency range in pixels, rounded half up and made odd.
    const double pixelsize = cfg->getReal("pixelsize");
    const double nadj = _adj_km * 1000.0 / pixelsize + 0.5;
    if (!(pixelsize > 0.0) || !(nadj >= 0.0 && nadj < 1e9)) {
        const std::string text = "configuration: adjacency range " + pystr(Value(_adj_km)) + " km at pixelsize " +
                                 pystr(cfg->get("pixelsize")) + " gives no adjacency window";
        if (log) log->fatal(text);
        throw ConfigError(text);
    }
    _nadj = static_cast<int64_t>(nadj);
    if (_nadj % 2 == 0) _nadj += 1;

    _band_index_wvdepend = NdArray<double>::zeros(Shape{_n_bands_all});
}

}  // namespace vqr
