/*
 * Builds an in-memory configuration and raster table for a small synthetic tile. makeDefaultConfig
 * takes its band set from the resolution and fills the per-band arrays from constant tables
 * indexed by band number. It then sets switches, thresholds, scene values, file names under the
 * system temporary folder, and scene-classification codes 0 to 11. makeDefaultTables draws a class
 * map and derives each band's digital numbers from the matching class reflectance table, the same
 * band indexing and the class codes set by makeDefaultConfig. recordingLogger recovers the logger
 * that makeDefaultConfig attaches.
 */
#include "memory/default_config.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "interfaces/raster_table.h"

namespace vqr::host {

namespace {

// The instrument's 13 bands, counted from 0.
constexpr double kCentre[13] = {0.443, 0.490, 0.560, 0.665, 0.705, 0.740, 0.783, 0.842, 0.865, 0.945, 1.375, 1.610, 2.190};
// Every 13-entry table here is indexed by the band numbers that bandSet returns, so entry b of
// each table describes the same band.
constexpr double kWidth[13] = {0.020, 0.065, 0.035, 0.030, 0.015, 0.015, 0.020, 0.115, 0.020, 0.020, 0.030, 0.090, 0.180};
// Extraterrestrial solar irradiance, mW cm-2 µm-1.
constexpr double kE0[13] = {188.4, 195.9, 182.3, 151.3, 142.5, 128.8, 117.5, 104.1, 95.5, 81.2, 36.5, 24.6, 8.6};
// Vegetation reflectance, for the digital numbers of the default tile.
constexpr double kVegRefl[13] = {0.05, 0.045, 0.07, 0.04, 0.10, 0.25, 0.30, 0.32, 0.32, 0.15, 0.004, 0.18, 0.09};
// Soil and water reflectances follow the same indexing as kVegRefl. makeDefaultTables picks one of
// the three tables per pixel class.
constexpr double kSoilRefl[13] = {0.10, 0.11, 0.15, 0.20, 0.22, 0.24, 0.25, 0.27, 0.27, 0.14, 0.006, 0.32, 0.28};
constexpr double kWaterRefl[13] = {0.07, 0.06, 0.05, 0.025, 0.02, 0.012, 0.01, 0.008, 0.008, 0.004, 0.002, 0.003, 0.002};

// Only exactly 10 takes the four-band set. Any other value, 20, 60 or even 15, gets the twelve
// bands without band 7.
std::vector<int> bandSet(double resolution) {
    if (resolution == 10) return {1, 2, 3, 7};
    return {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
}

// Builds a 2×2 nested list with rows [a, b] and [c, d], in the corner order described at the angle
// grids.
Value grid(double a, double b, double c, double d) {
    return Value(Value::List{Value(std::vector<double>{a, b}), Value(std::vector<double>{c, d})});
}

// The mean of 35.0, 35.2, 35.4 and 35.6 is 35.3, so the scalar solar zenith agrees with the
// per-corner grid.
constexpr double kSolze = 35.3;  // mean of the solar-zenith grid below

}  // namespace

std::shared_ptr<MemoryConfig> makeDefaultConfig(double resolution) {
    const std::vector<int> bands = bandSet(resolution);
    std::vector<double> wvlsen, fwhm, e0, c0, c1;
    for (int b : bands) {
        wvlsen.push_back(kCentre[b]);
        fwhm.push_back(kWidth[b]);
        e0.push_back(kE0[b]);
        // c1 is derived from the band's irradiance. For band 1: 195.9 × cos 35.3° ≈ 159.9, ÷ π ≈
        // 50.9, ÷ 10000 ≈ 0.00509, so 10000 DN × c1 ≈ 50.9.
        c0.push_back(0.0);
        // A digital number of 10000 is a reflectance of 1 at the scene's sun.
        c1.push_back(kE0[b] * std::cos(kSolze * M_PI / 180.0) / M_PI / 10000.0);
    }
    // The table folder is the system temporary folder. Nothing here creates the files named below.
    const std::string lib = std::filesystem::temp_directory_path().string();
    const bool ten = resolution == 10;
    // A whole resolution is stored as an integer and any other as a real number. Example: 20
    // becomes int64 20, while 12.5 stays a double; pixelsize follows the same rule.
    const bool integral = resolution == std::floor(resolution);

    std::map<std::string, Value> v;
    // Switches.
    v["resolution"] = integral ? Value(static_cast<int64_t>(resolution)) : Value(resolution);
    // The 10 m band set has no band 9 (the 945 nm band), so water vapour is switched off there and
    // ch940 is all zeros.
    v["iwaterwv"] = Value(ten ? 0 : 1);
    v["icirrus"] = Value(0);
    v["ihaze"] = Value(0);
    v["icl_shadow"] = Value(0);
    v["npref"] = Value(1);
    v["ibrdf"] = Value(0);
    v["dem_unit"] = Value(0);
    v["intpol1400"] = Value(1);
    v["intpol725_825"] = Value(1);
    v["intpol760"] = Value(1);
    v["intpol940_1130"] = Value(1);
    v["intpol940_1130_ini"] = Value(0);
    v["iwv_watermask"] = Value(1);
    v["rho_retrieval_step2"] = Value(true);
    v["scaling_disabler"] = Value(0);
    v["scaling_limiter"] = Value(1);
    // Thresholds and limits.
    v["AC_Aerosol_Type_Ratio_Th"] = Value(0.1);
    v["AC_Cut_Off_Aot_Iter_Vegetation"] = Value(0.01);
    v["AC_Cut_Off_Aot_Iter_Water"] = Value(0.01);
    v["AC_Dbv_Ndvi_Th"] = Value(0.4);
    v["AC_Dbv_Nir_Refl_Th"] = Value(0.35);
    v["AC_Dbv_Red_Veget_Tst_Ndvi_Th"] = Value(0.4);
    v["AC_Ddv_16um_Refl_Th1"] = Value(0.10);
    v["AC_Ddv_16um_Refl_Th2"] = Value(0.15);
    v["AC_Ddv_16um_Refl_Th3"] = Value(0.18);
    v["AC_Ddv_Smooting_Window"] = Value(100.0);
    v["AC_Ddv_Swir_Refl_Th1"] = Value(0.05);
    v["AC_Ddv_Swir_Refl_Th2"] = Value(0.10);
    v["AC_Ddv_Swir_Refl_Th3"] = Value(0.12);
    v["AC_Limit_Area_Path_Rad_Scale"] = Value(0);
    v["AC_Max_Nr_Topo_Iter"] = Value(1);
    v["AC_Min_Ddv_Area"] = Value(2.0);
    v["AC_Red_Blue_Refl_Ratio"] = Value(0.5);
    v["AC_Red_Ref_Refl_Th"] = Value(0.15);
    v["AC_Rng_Nbhd_Terrain_Corr"] = Value(0.5);
    v["AC_Slope_Th"] = Value(0.10472);  // radians (6 degrees): the quasi-flat test compares slopes in radians
    v["AC_Swir_22um_Red_Refl_Ratio"] = Value(0.5);
    v["AC_Swir_Refl_Lower_Th"] = Value(0.01);
    v["AC_Swir_Refl_Ndvi_Th"] = Value(0.1);
    v["AC_Terrain_Refl_Start"] = Value(0.1);
    v["AC_Topo_Corr_Cutoff"] = Value(0.6);
    v["AC_Topo_Corr_Th"] = Value(0.05);
    v["AC_Vegetation_Index_Th"] = Value(3.0);
    v["AC_Wv_Iter_Start_Summer"] = Value(2.0);
    v["AC_Wv_Iter_Start_Winter"] = Value(0.5);
    // Scene values.
    v["d2"] = Value(1.0);
    v["visibility"] = Value(40.0);
    v["altit"] = Value(0.1);
    v["pixelsize"] = integral ? Value(static_cast<int64_t>(resolution)) : Value(resolution);
    v["adj_km"] = Value(1.0);
    v["cellsize"] = Value(1.0);
    v["smooth_wvmap"] = Value(100.0);
    v["thr_g"] = Value(0.25);
    v["solze"] = Value(kSolze);
    v["solaz"] = Value(150.75);
    v["thv"] = Value(4.75);
    v["phiv"] = Value(103.0);
    v["min_sc_blu"] = Value(0.9);
    v["max_sc_blu"] = Value(1.1);
    v["sc_lp_blu"] = Value(1.0);
    v["wv_thr_cirrus"] = Value(600.0);
    v["dnScale"] = Value(10000.0);
    v["acquisitionDate"] = Value("2026-06-15");
    v["midLatitude"] = Value("SUMMER");
    v["aerosolType"] = Value("RURAL");
    // Per band of the band set.
    v["wvlsen"] = Value(wvlsen);
    v["fwhm"] = Value(fwhm);
    v["e0"] = Value(e0);
    v["c0"] = Value(c0);
    v["c1"] = Value(c1);
    v["wl940a"] = Value(std::vector<double>{0.85, 1.02});
    v["wl1130a"] = Value(std::vector<double>{1.05, 1.25});
    v["wl1400a"] = Value(std::vector<double>{1.31, 1.49});
    v["wl1900a"] = Value(std::vector<double>{1.77, 1.97});
    // Channel numbers count from 1 in the band set: NIR window (8), 945 nm absorption (9).
    v["ch940"] = ten ? Value(std::vector<int64_t>{0, 0, 0, 0, 0, 0}) : Value(std::vector<int64_t>{8, 8, 9, 9, 0, 0});
    // Angle grids at the tile corners: [0,0] upper left, [0,1] upper right, [1,0] lower left, [1,1] lower right.
    v["solze_arr"] = grid(35.0, 35.2, 35.4, 35.6);
    v["solaz_arr"] = grid(150.0, 150.5, 151.0, 151.5);
    // The view angles differ mostly between left and right columns (2 to 7 degrees) and only
    // slightly between top and bottom.
    v["vza_arr"] = grid(2.0, 7.0, 2.5, 7.5);
    v["vaa_arr"] = grid(100.0, 105.0, 101.0, 106.0);
    // Files.
    v["libDir"] = Value(lib);
    // This name has the form that MemoryConfig::createAtmDataFilename builds for RURAL and SUMMER:
    // "lut_", the first four letters, the season word, then "wv20".
    v["atmDataFn"] = Value(lib + "/lut_rura_summer_wv20.atm");
    v["configFn"] = Value("VQR_Config.xml");
    v["fnInput"] = Value("TILE_T32TPS");
    v["VQR_UP_DIR"] = Value(lib);
    v["VQR_TILE_ID"] = Value("T32TPS");
    // Scene-classification codes.
    const char* codes[] = {"noData", "saturatedDefective", "darkFeatures", "cloudShadows", "vegetation", "bareSoils",
                           "water", "lowProbaClouds", "medProbaClouds", "highProbaClouds", "thinCirrus", "snowIce"};
    // Codes follow the array order, so noData is 0, vegetation 4, bareSoils 5 and water 6: the
    // class values that makeDefaultTables writes into SCL.
    for (int i = 0; i < 12; ++i) v[codes[i]] = Value(i);

    // The logger is attached as a RecordingLogger so that recordingLogger can recover it by cast.
    return std::make_shared<MemoryConfig>(std::move(v), std::make_shared<RecordingLogger>(20));
}

// The result is null when the logger is of another type, including after setLogger replaced it.
std::shared_ptr<RecordingLogger> recordingLogger(const Config& config) {
    return std::dynamic_pointer_cast<RecordingLogger>(config.logger());
}

// The quarter blocks use integer division. For an 8×8 tile, soil covers rows 0–1, columns 6–7, and
// water covers rows 6–7, columns 0–1. With fewer than four rows or columns, rows/4 or cols/4 is 0
// and the corresponding block is empty.
std::shared_ptr<MemoryRasterTable> makeDefaultTables(int64_t rows, int64_t cols, double resolution) {
    auto t = std::make_shared<MemoryRasterTable>();
    // Classes: vegetation everywhere, bare soil in the upper right quarter, water in the lower
    // left quarter, no data at pixel [0, 0].
    NdArray<uint8_t> scl(Shape{rows, cols}, uint8_t{4});
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            if (r < rows / 4 && c >= cols - cols / 4) scl(r, c) = 5;
            if (r >= rows - rows / 4 && c < cols / 4) scl(r, c) = 6;
        }
    // The guard keeps an empty tile from indexing a pixel that does not exist.
    if (rows > 0 && cols > 0) scl(0, 0) = 0;

    auto dn = [&](int band) {
        NdArray<uint16_t> a(Shape{rows, cols});
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) {
                const uint8_t cls = scl(r, c);
                const double refl = cls == 5 ? kSoilRefl[band] : cls == 6 ? kWaterRefl[band] : kVegRefl[band];
                // (r·7 + c·3) mod 41 lies in 0..40, so texture lies in −20..20. For example, r =
                // 1, c = 1 gives 10 − 20 = −10.
                const double texture = static_cast<double>((r * 7 + c * 3) % 41) - 20.0;  // ±20 DN
                // DN = reflectance·10000 + 200 + texture. The smallest reflectance, 0.002, gives
                // 20 + 200 − 20 = 200, and the largest, 0.32, gives 3420, so lround never leaves
                // the uint16 range. Vegetation in band 1 gives 650 ± 20.
                a(r, c) = cls == 0 ? uint16_t{0} : static_cast<uint16_t>(std::lround(refl * 10000.0 + 200.0 + texture));
            }
        return a;
    };
    for (int b : bandSet(resolution)) t->setBand(BandId(b), Raster(dn(b)));
    // B02 is stored again under its named identifier, with band 1's digital numbers.
    t->setBand(BandId::B02, Raster(dn(1)));
    t->setBand(BandId::SCL, Raster(scl));
    // tileShape lets getBandSize answer for bands the table does not hold.
    t->tileShape = {rows, cols, 2};
    return t;
}

}  // namespace vqr::host
