// Input set-up at the start of every run: band set, tile size, season tables.
#include <string>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "watervapour/wv_tables.h"

namespace vqr {
namespace {

// Raster-table band numbers of the processing bands at a resolution; empty for one without.
std::vector<int64_t> bandIndexOf(double resolution) {
    if (resolution == 10) return {1, 2, 3, 7};
    if (resolution == 20 || resolution == 60) return {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
    return {};
}

}  // namespace

void VQR_Retrieval::open_input3() {
    const auto cfg = get_config();
    if (!cfg) throw ConfigError("open_input3: no configuration bound");
    const auto log = get_logger();
    if (!log) throw ConfigError("open_input3: no logger bound");

    // Statistics of the reflectance step belong to one run.
    _neg_channels = 0;
    _neg_pixels_channels = NdArray<double>::zeros(Shape{30});
    _neg_pixels_percent = NdArray<float>::zeros(Shape{30});

    // Without a band set no later stage can run: stop here rather than leave it unset.
    const std::vector<int64_t> bands = bandIndexOf(cfg->getReal("resolution"));
    if (bands.empty()) {
        const std::string text = "configuration: resolution " + pystr(cfg->get("resolution")) + " is not 10, 20 or 60";
        log->fatal(text);
        throw ConfigError(text);
    }
    const auto n = static_cast<int64_t>(bands.size());
    _band_index = NdArray<int64_t>::fromVector(bands);
    _n_bands = n;
    _n_bands_all = n;
    _n_refl = n;

    const auto tables = get_tables();
    if (!tables) throw ConfigError("open_input3: no raster table bound");
    const std::vector<int64_t> size = tables->getBandSize(BandId::B02);
    if (size.size() != 3)
        throw DomainError("getBandSize(B02) gave " + std::to_string(size.size()) + " values, expected 3");
    _n_rows = size[0];
    _n_cols = size[1];
    log->debug("Reading initial image parameter");
    _first_row = 1;
    _first_col = 1;

    const Value season = cfg->get("midLatitude");
    const bool summer = season.isText() && season.asText() == "SUMMER";
    const bool winter = season.isText() && season.asText() == "WINTER";
    if (!summer && !winter) {
        // The water-vapour and reflectance stages need the season's tables.
        const std::string text = "configuration: midLatitude " + pyrepr(season) + " is not SUMMER or WINTER";
        log->fatal(text);
        throw ConfigError(text);
    }
    _wv_av = cfg->getReal(summer ? "AC_Wv_Iter_Start_Summer" : "AC_Wv_Iter_Start_Winter") * 1000.0;
    WvTables t = summer ? load_wv_tables_summer() : load_wv_tables_winter();
    _uu1 = t.uu1.astype<int64_t>();
    _suu1 = std::move(t.suu1);
    _nuu1 = t.nuu1;
    _uu1_altit = std::move(t.uu1_altit);
    log->debug(summer ? "Load water vapour tables for summer period" : "Load water vapour tables for winter period");
}

}  // namespace vqr
