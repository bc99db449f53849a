/*
 * Builds and tears down the processor object: the constructor binds the configuration, its logger
 * and an optional raster table, then initFields gives every field its starting value from fixed
 * grids, a band set chosen by resolution and scene values read from the configuration, writing a
 * few values back into it. The collaborators and the detection state live in std::optional fields,
 * so the accessors can tell a deleted value from a stored one: a read after del_* throws
 * AttributeError through deleted() until a set_* stores a value again. exit_ routes termination
 * through one replaceable static handler.
 */
#include "core/VQR_Retrieval.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "interfaces/errors.h"

namespace vqr {

namespace {

// Visibility in km of each fine visibility index, clearest first.
constexpr double kVisext[183] = {
    187.81, 165.9, 148.29, 133.86, 121.84, 111.67, 102.97, 95.45, 88.89, 83.12,
    78.01, 73.45, 69.36, 65.67, 62.33, 59.3, 56.52, 53.98, 51.64, 49.49,
    47.49, 45.64, 43.92, 42.31, 40.81, 39.41, 38.09, 36.85, 35.69, 34.59,
    33.55, 32.57, 31.64, 30.76, 29.92, 29.13, 28.37, 27.65, 26.96, 26.3,
    25.67, 25.07, 24.5, 23.95, 23.42, 22.91, 22.42, 21.95, 21.5, 21.07,
    20.65, 20.25, 19.86, 19.48, 19.12, 18.77, 18.44, 18.11, 17.79, 17.49,
    17.19, 16.9, 16.62, 16.35, 16.09, 15.84, 15.59, 15.35, 15.12, 14.89,
    14.67, 14.45, 14.24, 14.04, 13.84, 13.65, 13.46, 13.28, 13.1, 12.93,
    12.76, 12.59, 12.43, 12.27, 12.12, 11.97, 11.82, 11.67, 11.53, 11.39,
    11.26, 11.13, 11.0, 10.87, 10.75, 10.63, 10.51, 10.39, 10.28, 10.17,
    10.06, 9.95, 9.85, 9.74, 9.64, 9.54, 9.45, 9.35, 9.26, 9.17,
    9.08, 8.99, 8.9, 8.82, 8.73, 8.65, 8.57, 8.49, 8.41, 8.33,
    8.26, 8.18, 8.11, 8.04, 7.97, 7.9, 7.83, 7.76, 7.7, 7.63,
    7.57, 7.5, 7.44, 7.38, 7.32, 7.26, 7.2, 7.14, 7.09, 7.03,
    6.98, 6.92, 6.87, 6.81, 6.76, 6.71, 6.66, 6.61, 6.56, 6.51,
    6.46, 6.42, 6.37, 6.32, 6.28, 6.23, 6.19, 6.15, 6.1, 6.06,
    6.02, 5.98, 5.94, 5.9, 5.86, 5.82, 5.78, 5.74, 5.7, 5.66,
    5.63, 5.59, 5.55, 5.52, 5.48, 5.45, 5.41, 5.38, 5.35, 5.31,
    5.28, 5.25, 5.0,
};

// Boundaries of the visibility intervals: index i spans [kVisBounds[i], kVisBounds[i + 1]].
constexpr double kVisBounds[184] = {
    200.9, 176.22, 156.64, 140.74, 127.59, 116.55, 107.16, 99.08, 92.06, 85.92,
    80.49, 75.66, 71.35, 67.47, 63.96, 60.78, 57.88, 55.22, 52.79, 50.54,
    48.47, 46.55, 44.76, 43.1, 41.55, 40.1, 38.74, 37.46, 36.26, 35.13,
    34.06, 33.05, 32.1, 31.19, 30.33, 29.52, 28.74, 28.0, 27.3, 26.63,
    25.98, 25.37, 24.78, 24.22, 23.68, 23.16, 22.66, 22.19, 21.73, 21.28,
    20.86, 20.45, 20.05, 19.67, 19.3, 18.95, 18.6, 18.27, 17.95, 17.64,
    17.34, 17.04, 16.76, 16.49, 16.22, 15.96, 15.71, 15.47, 15.23, 15.0,
    14.78, 14.56, 14.35, 14.14, 13.94, 13.75, 13.56, 13.37, 13.19, 13.01,
    12.84, 12.67, 12.51, 12.35, 12.19, 12.04, 11.89, 11.75, 11.6, 11.46,
    11.33, 11.19, 11.06, 10.94, 10.81, 10.69, 10.57, 10.45, 10.34, 10.22,
    10.11, 10.01, 9.9, 9.8, 9.69, 9.59, 9.5, 9.4, 9.31, 9.21,
    9.12, 9.03, 8.94, 8.86, 8.77, 8.69, 8.61, 8.53, 8.45, 8.37,
    8.3, 8.22, 8.15, 8.07, 8.0, 7.93, 7.86, 7.8, 7.73, 7.66,
    7.6, 7.53, 7.47, 7.41, 7.35, 7.29, 7.23, 7.17, 7.11, 7.06,
    7.0, 6.95, 6.89, 6.84, 6.79, 6.74, 6.69, 6.63, 6.59, 6.54,
    6.49, 6.44, 6.39, 6.35, 6.3, 6.26, 6.21, 6.17, 6.12, 6.08,
    6.04, 6.0, 5.96, 5.92, 5.88, 5.84, 5.8, 5.76, 5.72, 5.68,
    5.64, 5.61, 5.57, 5.54, 5.5, 5.47, 5.43, 5.4, 5.36, 5.33,
    5.3, 5.26, 5.23, 5.0,
};

// Never returns, so an accessor that calls it never goes on to dereference an empty optional; the
// error carries the field name and a message naming the missing attribute.
[[noreturn]] void deleted(const char* field) {
    throw AttributeError(field, std::string("'VQR_Retrieval' object has no attribute '") + field + "'");
}

}  // namespace

VQR_Retrieval::VQR_Retrieval(std::shared_ptr<Config> config, std::shared_ptr<RasterTable> tables) {
    // Rejected first because the logger and every configuration value are read through this
    // pointer.
    if (!config) throw TypeError("VQR_Retrieval needs a configuration");
    _config = config;
    _logger = config->logger();
    _tables = std::move(tables);
    // Must follow the assignment of _config, since initFields reads and writes the configuration
    // through get_config.
    initFields();
    // The optional was just filled, so the dereference holds; a null logger from the configuration
    // only skips the message.
    if (auto lg = *_logger) lg->debug("Module VQR_Retrieval initialized");
}

VQR_Retrieval::~VQR_Retrieval() {
    try {
        // get_logger throws after del_logger; the catch keeps that and any logger failure inside
        // the destructor.
        if (auto lg = get_logger()) lg->debug("Module VQR_Retrieval deleted");
    } catch (...) {
        // A logger that is gone or fails must not make destruction fail.
    }
}

void VQR_Retrieval::initFields() {
    const auto cfg = get_config();

    // Visibility grids.
    _nvis = 8;
    _visarr = NdArray<double>{5.0, 7.0, 10.0, 15.0, 23.0, 40.0, 80.0, 120.0};
    _depth = NdArray<double>{0.20702, 0.239582, 0.329422, 0.450916, 0.593042, 0.785337, 1.01929, 1.31589};
    _visext = NdArray<double>(Shape{183}, std::vector<double>(std::begin(kVisext), std::end(kVisext)));
    _nvisx = _visext.size();
    // kVisBounds has one entry more than the 183 indices, so bounds i and i + 1 stay in range;
    // index 0 spans 200.9 to 176.22 km around its value of 187.81 km.
    _vis_reg = NdArray<float>::zeros(Shape{_nvisx, 2});
    for (int64_t i = 0; i < _nvisx; ++i) {
        _vis_reg(i, 0) = static_cast<float>(kVisBounds[i]);
        _vis_reg(i, 1) = static_cast<float>(kVisBounds[i + 1]);
    }
    // Float32 arithmetic throughout, as the index table has always been computed.
    _depthx = NdArray<float>(Shape{_nvisx});
    for (int64_t i = 0; i < _nvisx; ++i) {
        // Each value is computed directly from i, so rounding does not pile up: i = 10 gives
        // 0.242.
        const float step = static_cast<float>(i) * 0.006f;
        _depthx[i] = step + 0.182f;
    }
    // The formula would give 0.182 + 182 × 0.006 = 1.274 for the last index; it is set to 1.3116
    // instead.
    _depthx[_nvisx - 1] = 1.3116f;

    // Altitude and geometry grids.
    _n_alt = 6;
    // 25 fine steps per coarse interval plus the top level: (6 - 1) × 25 + 1 = 126.
    _n_alti = (_n_alt - 1) * 25 + 1;
    _n_alti1 = _n_alti;
    _nzen = 8;
    NdArray<float> low(Shape{36}), high(Shape{10});
    // 36 values from 0 to 3.5 km by 0.1, each computed from i.
    for (int64_t i = 0; i < 36; ++i) low[i] = static_cast<float>(i) * 0.1f;
    for (int64_t i = 0; i < 10; ++i) {
        const float step = static_cast<float>(i) * 0.5f;
        high[i] = 4.0f + step;
    }
    _altitude_grid = {std::move(low), std::move(high)};
    _radeg = 180.0 / std::numbers::pi;
    _dtor = std::numbers::pi / 180.0;
    _a_aot_fit = NdArray<double>{1.54641, 1.40593, 0.92664};
    _b_aot_fit = NdArray<double>{-0.854022, -0.844382, -0.805663};
    _h_grid_aot = NdArray<int32_t>{0, 36, 126};
    _albref = 0.15;

    // Band set by resolution, and the configuration's write-backs.
    cfg->setInt("intpol940_1130_ini", 0);
    // An exact comparison: only 10.0 selects the four-band set, and any other resolution takes the
    // twelve-band set.
    const bool tenMetres = cfg->getReal("resolution") == 10.0;
    _blue_band = 1;
    _haze_band = _blue_band;
    _green_band = 2;
    _red_band = 3;
    // At 10 m the cirrus, snow and SWIR bands are 0, meaning absent.
    _nir_band = tenMetres ? 4 : 8;
    _cirrus_band = tenMetres ? 0 : 10;
    _snow_band = tenMetres ? 0 : 11;
    _swir2_band = tenMetres ? 0 : 12;
    _n_bands = tenMetres ? 4 : 12;
    _n_bands_all = tenMetres ? 4 : 12;
    // Only the 10 m path reads the blue scale from the configuration; every other resolution
    // overwrites it with 1.0, so later readers of the configuration see the value used here.
    if (tenMetres) {
        _sc_lp_blu = cfg->getReal("sc_lp_blu");
    } else {
        cfg->setReal("sc_lp_blu", 1.0);
        _sc_lp_blu = 1.0;
    }
    // Each pair is the lower and upper wavelength in µm of a window, stored in the configuration
    // for other readers.
    cfg->set("wl725", Value(std::vector<double>{0.688, 0.74}));
    cfg->set("wl760", Value(std::vector<double>{0.75, 0.772}));
    cfg->set("wl825", Value(std::vector<double>{0.79, 0.84}));

    // Stores a value again, so the optional is filled even if it had been deleted.
    _aerosolDetection = std::string("STOPPED");
    _hvx_version = "(Version 7.2.0, tailored to Orbalis) ";

    // Scene values from the configuration, then the class codes.
    _ratio_blu_red = cfg->getReal("AC_Red_Blue_Refl_Ratio");
    _ratio_red_swir = cfg->getReal("AC_Swir_22um_Red_Refl_Ratio");
    _refl_cutoff = cfg->getReal("AC_Topo_Corr_Cutoff");
    _iter_terrain = cfg->getInt("AC_Max_Nr_Topo_Iter");
    _itilt = cfg->getInt("AC_Limit_Area_Path_Rad_Scale");
    // Index 10 of _visext, which is 78.01 km.
    _meanvi = 10;
    _visib = cfg->getReal("visibility");
    _altit = cfg->getReal("altit");
    _adj_km = cfg->getReal("adj_km");
    // All four visibility copies start at the configured visibility, in km.
    _visib_ddv = _visib;
    _visib_forced = _visib;
    _visib_save = _visib;
    _visib_vnir = _visib;
    _wv_thr_cirrus = cfg->getReal("wv_thr_cirrus");
    // Narrowed to float32.
    _dnScale = static_cast<float>(cfg->getReal("dnScale"));
    _noData = cfg->getInt("noData");
    _saturatedDefective = cfg->getInt("saturatedDefective");
    _darkFeatures = cfg->getInt("darkFeatures");
    _cloudShadows = cfg->getInt("cloudShadows");
    _vegetation = cfg->getInt("vegetation");
    _bareSoils = cfg->getInt("bareSoils");
    _water = cfg->getInt("water");
    _lowProbaClouds = cfg->getInt("lowProbaClouds");
    _medProbaClouds = cfg->getInt("medProbaClouds");
    _highProbaClouds = cfg->getInt("highProbaClouds");
    _thinCirrus = cfg->getInt("thinCirrus");
    _snowIce = cfg->getInt("snowIce");

    // Sized by the band set.
    _measure_c = NdArray<double>::zeros(Shape{_n_bands});
}

// ---- Properties

std::shared_ptr<Config> VQR_Retrieval::get_config() const {
    // Only a deleted field throws; a stored nullptr is returned as it is.
    if (!_config) deleted("_config");
    return *_config;
}
// Passing nullptr still fills the optional, so later reads return nullptr instead of throwing.
void VQR_Retrieval::set_config(std::shared_ptr<Config> value) { _config = std::move(value); }
void VQR_Retrieval::del_config() {
    // Deleting twice throws on the second call.
    if (!_config) deleted("_config");
    _config.reset();
}

std::shared_ptr<RasterTable> VQR_Retrieval::get_tables() const {
    // A constructor given no table reads back as nullptr here, not as an error.
    if (!_tables) deleted("_tables");
    return *_tables;
}
void VQR_Retrieval::set_tables(std::shared_ptr<RasterTable> value) { _tables = std::move(value); }
void VQR_Retrieval::del_tables() {
    if (!_tables) deleted("_tables");
    _tables.reset();
}

std::shared_ptr<Logger> VQR_Retrieval::get_logger() const {
    if (!_logger) deleted("_logger");
    return *_logger;
}
void VQR_Retrieval::set_logger(std::shared_ptr<Logger> value) { _logger = std::move(value); }
void VQR_Retrieval::del_logger() {
    if (!_logger) deleted("_logger");
    _logger.reset();
}

std::string VQR_Retrieval::get_aerosol_detection() const {
    // The constructor and initFields both store "STOPPED", so this throws only after
    // del_aerosol_detection.
    if (!_aerosolDetection) deleted("_aerosolDetection");
    return *_aerosolDetection;
}
void VQR_Retrieval::set_aerosol_detection(std::string value) { _aerosolDetection = std::move(value); }
void VQR_Retrieval::del_aerosol_detection() {
    if (!_aerosolDetection) deleted("_aerosolDetection");
    _aerosolDetection.reset();
}

const char* VQR_Retrieval::propertyDoc(const std::string& property) {
    if (property == "config") return "config's docstring";
    if (property == "tables") return "tables's docstring";
    if (property == "logger") return "logger's docstring";
    if (property == "aerosolDetection") return "aerosolDetection's docstring";
    // Unknown names give nullptr, which the caller has to check.
    return nullptr;
}

// ---- End of life

std::function<void(int)>& VQR_Retrieval::exitHandler() {
    // A function-local static is built once, and initialising it is thread-safe; assigning through
    // the returned reference replaces the handler for every instance.
    static std::function<void(int)> handler = [](int status) { std::exit(status); };
    return handler;
}

// The status -1 goes to std::exit unless a test or host has replaced the handler; with the default
// handler the call never returns.
void VQR_Retrieval::exit_() { exitHandler()(-1); }

}  // namespace vqr
