// The report's frame: the order of its blocks, the run summary and the haze status.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/VQR_Retrieval.h"
#include "interfaces/config.h"
#include "interfaces/errors.h"
#include "interfaces/logger.h"
#include "report/report.h"

namespace vqr {

namespace report {

namespace {

// Only an existing regular file counts; an error of the test counts as absent.
bool regularFile(const std::string& path) {
    // This overload reports failures through ec instead of throwing, so an unreadable path simply
    // yields false.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The decimal text of an integer field, or None when it holds no value (as the host prints it).
std::string decimal(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("None"); }

// The order matches the five slots of _iproc_opt filled in writeOpening.
const char* const kOptionNames[5] = {
    "Variable Visibility (aerosol optical thickness)",
    "Variable Water Vapor",
    "Haze Removal",
    "Shadow Removal (Clouds/Buildings)",
    "Cirrus Removal",
};

}  // namespace

std::string aerosolWord(const std::string& atmDataFn) {
    std::string word = "Rural";
    // The first match wins in the listed order, so a path containing both "rura" and "mari" gives
    // "Rural".
    if (atmDataFn.find("rura") != std::string::npos) word = "Rural";
    else if (atmDataFn.find("urba") != std::string::npos) word = "Urban";
    else if (atmDataFn.find("mari") != std::string::npos) word = "Maritime";
    else if (atmDataFn.find("dese") != std::string::npos) word = "Desert";
    // The file test runs after the name match and overrides it. A "mari" path that is not an
    // existing regular file still reports "Rural".
    if (!regularFile(atmDataFn)) word = "Rural";
    return word;
}

std::string hazeReason(double c) {
    // Any status strictly between 0 and 0.7 is read as a correlation value. The remaining codes
    // must match exactly, so a status of 3.5 falls through to "reason not recorded".
    if (c > 0.0 && c < 0.7) return "correlation(self._visible bands) below 0.70";
    if (c == 3.0) return "percentage of clear scene pixels below 4%";
    if (c == 4.0) return "percentage of haze pixels below 2%";
    if (c == 5.0) return "strange haze transform histogram";
    if (c == 7.0) return "reflectance rho(veg,green) below rho(veg,red band)";
    if (c == 8.0) return "no significant haze/land found";
    // 0.0 is the status of a run in which no haze-over-land analysis ran.
    if (c == 0.0) return "haze-over-land analysis not performed";
    return "reason not recorded";
}

void writeOpening(Context& c) {
    VQR_Retrieval& p = c.p;
    c.log.info("Scale factor reflectance = %6.1f", p._dnScale);
    // Stored in the context because writeSceneStatus prints it again. Writing it there needs this
    // call first.
    c.aerosolWord = aerosolWord(c.cfg.getText("atmDataFn"));

    // Each slot becomes 1.0 when its option is active. The array is kept as _iproc_opt, whose
    // first slot writeResults reads later, so writeOpening has to run before it.
    NdArray<double> opt = NdArray<double>::zeros(Shape{5});
    if (p._npref > 0) opt[0] = 1.0;
    if (c.cfg.getReal("iwaterwv") > 0) opt[1] = 1.0;
    // The absolute value makes a negative haze code count as haze removal too.
    if (std::llabs(p._ihaze) > 0) opt[2] = 1.0;
    if (p._np_clshad > 0) opt[3] = 1.0;
    if (p._icirrus > 0) opt[4] = 1.0;
    p._iproc_opt = opt;

    c.log.info("Processing options: ");
    for (int i = 0; i < 5; ++i) c.log.info(std::string(kOptionNames[i]) + (opt[i] == 0.0 ? "No" : "Yes"));

    c.log.info(std::string("BRDF correction: ") + (p._ibrdf > 0 ? "Yes" : "No"));
    // This note appears only when BRDF was requested initially in rugged terrain but the final
    // code is 0.
    if (p._iter_terrain > 0 && p._ibrdf_ini > 0 && p._ibrdf == 0)
        c.log.info("BRDF correction switched off: scene contains more than 50% snow/ice cover");
    c.log.info("Aerosol Type: " + c.aerosolWord);
}

void writeSceneStatus(Context& c) {
    VQR_Retrieval& p = c.p;
    Config& cfg = c.cfg;
    Logger& log = c.log;

    log.info("Fennrock (rugged terrain)");
    if (p._iter_terrain == 0)
        log.info("Quasi-flat terrain (slopes below 6 degrees and max height difference below 300 m)");
    log.info("Scene acquisition date and time: " + cfg.getText("acquisitionDate"));
    log.info("Geometry at image corners");
    const auto corners = [&](const char* format, const char* item) {
        const NdArray<double> g = cfg.getGrid(item);
        // Rejects any grid that cannot supply the four corners (0,0), (0,1), (1,0) and (1,1) as
        // UL, UR, LL and LR.
        if (g.rank() != 2 || g.rows() < 2 || g.cols() < 2) throw IndexError(std::string(item) + " is not a 2 by 2 grid");
        log.info(format, g(0, 0), g(0, 1), g(1, 0), g(1, 1));
    };
    corners("Solar zenith angles [degrees] UL: %5.1f, UR: %05.1f, LL: %5.1f, LR: %5.1f", "solze_arr");
    corners("Solar azimut angles [degrees] UL: %5.1f, UR: %5.1f, LL: %5.1f, LR: %5.1f", "solaz_arr");
    corners("View zenith angles [degrees] UL: %5.1f, UR: %5.1f, LL: %5.1f, LR: %5.1f", "vza_arr");
    corners("View azimut angles [degrees] UL: %5.1f, UR: %5.1f, LL: %5.1f, LR: %5.1f", "vaa_arr");
    log.info("Aerosol type: " + c.aerosolWord);

    // Visibility mode.
    log.info(p._npref > 0 ? "Automatic visibility calculation (dark reference pixels)" : "Constant scene self._visibility ");
    // This covers automatic visibility requested in the configuration but ended by the retrieval
    // with no reference pixels.
    if (cfg.getReal("npref") > 0 && p._npref <= 0) {
        for (int i = 0; i < 2; ++i) {
            log.info("Input choice of automatic visibility calculation was switched off");
            log.info("Reason: not enough dark reference pixels or required bands not available");
        }
    }
    if (p._mode_tiling == 1) log.info("Sub-scene " + std::to_string(p._mode_tiling) + "of " + std::to_string(p._ntx_nty));
    log.info("Input visibility = %6.1f km", cfg.get("visibility"));
    if (p._npref == 0) log.info("Final visibility = %6.1f km", p._visib);
    else log.info("Final visibility = %6.1f km (scene average)", p._visib);

    // Haze status: three independent tests.
    const double ihaze = cfg.getReal("ihaze");
    // The three haze tests are independent. For example, retrieval code 0 with configuration ihaze
    // -1 prints "no", then "yes", then the switched-off line with its reason.
    if (p._ihaze == 0) log.info("Haze removal: no ");
    if (p._ihaze > 0 || ihaze < 0) {
        log.info("Haze removal: yes ");
        if (p._ihaze == 1) log.info("self._ihaze = 1: haze removal over land");
        // The water map is looked for beside the input as its name plus "_water_map.bsq", and it
        // is named only when that regular file exists.
        const std::string waterMap = cfg.getText("fnInput") + "_water_map.bsq";
        if (regularFile(waterMap)) log.info("Water map from file " + waterMap);
    }
    if (p._ihaze == 0 && std::abs(ihaze) > 0) {
        log.info("Haze removal over land: ");
        log.info("Haze removal land was switched off: " + hazeReason(p._corrhaze));
    }

    if (p._ihaze > 0) {
        log.info("Haze Over Land Processing Parameters: ");
        log.info("correlation self._coefficient for self._visible bands = %5.2f", p._corrhaze);
        log.info("(low if correlation below 0.80 )");
        log.info("self._ihot_mask (1=compact, 2=larger area mask) = " + decimal(p._ihot_mask));
        log.info("self._ihot_dynr (1=small, 2=large dynamic range) = " + decimal(p._ihot_dynr));
        log.info("haze HOT level range = " + std::to_string(p._hot_level_cl) + "to " + std::to_string(p._hot_level_hi));
    }
}

}  // namespace report

void VQR_Retrieval::log_file3() {
    const auto cfg = get_config();
    if (!cfg) throw ConfigError("log_file3: no configuration bound");
    const auto log = get_logger();
    if (!log) throw ConfigError("log_file3: no logger bound");
    // The aerosol word starts empty and is filled by writeOpening.
    report::Context c{*this, *cfg, *log, {}};

    report::writeOpening(c);
    // Tiling mode 1 or below gets the full scene-status blocks. Higher modes get only the short
    // sub-scene lines.
    if (_mode_tiling <= 1) {
        report::writeSceneStatus(c);
        report::writeCirrusShadowBrdf(c);
    } else {
        report::writeSubScene(c);
    }
    // The remaining blocks run for every mode, in this order. writeResults needs the _iproc_opt
    // set by writeOpening.
    report::writeSettings(c);
    report::writeResults(c);
    report::writeClosing(c);
}

}  // namespace vqr
