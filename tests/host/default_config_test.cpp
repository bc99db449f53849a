// The default test scene: every configuration attribute the processor reads, and a tile
// whose bands match the resolution's band set.
#include <gtest/gtest.h>

#include "memory/default_config.h"

using namespace vqr;
using namespace vqr::host;

// Every name listed must be present in makeDefaultConfig at each resolution.
TEST(DefaultScene, ConfigurationHoldsEveryAttributeRead) {
    const char* names[] = {
        "resolution", "iwaterwv", "icirrus", "ihaze", "icl_shadow", "npref", "ibrdf", "dem_unit", "intpol1400",
        "intpol725_825", "intpol760", "intpol940_1130", "intpol940_1130_ini", "iwv_watermask", "rho_retrieval_step2",
        "scaling_disabler", "scaling_limiter", "AC_Aerosol_Type_Ratio_Th", "AC_Cut_Off_Aot_Iter_Vegetation",
        "AC_Cut_Off_Aot_Iter_Water", "AC_Dbv_Ndvi_Th", "AC_Dbv_Nir_Refl_Th", "AC_Dbv_Red_Veget_Tst_Ndvi_Th",
        "AC_Ddv_16um_Refl_Th1", "AC_Ddv_16um_Refl_Th2", "AC_Ddv_16um_Refl_Th3", "AC_Ddv_Smooting_Window",
        "AC_Ddv_Swir_Refl_Th1", "AC_Ddv_Swir_Refl_Th2", "AC_Ddv_Swir_Refl_Th3", "AC_Limit_Area_Path_Rad_Scale",
        "AC_Max_Nr_Topo_Iter", "AC_Min_Ddv_Area", "AC_Red_Blue_Refl_Ratio", "AC_Red_Ref_Refl_Th",
        "AC_Rng_Nbhd_Terrain_Corr", "AC_Slope_Th", "AC_Swir_22um_Red_Refl_Ratio", "AC_Swir_Refl_Lower_Th",
        "AC_Swir_Refl_Ndvi_Th", "AC_Terrain_Refl_Start", "AC_Topo_Corr_Cutoff", "AC_Topo_Corr_Th",
        "AC_Vegetation_Index_Th", "AC_Wv_Iter_Start_Summer", "AC_Wv_Iter_Start_Winter", "d2", "visibility", "altit",
        "pixelsize", "adj_km", "cellsize", "smooth_wvmap", "thr_g", "solze", "solaz", "thv", "phiv", "min_sc_blu",
        "max_sc_blu", "sc_lp_blu", "wv_thr_cirrus", "dnScale", "acquisitionDate", "midLatitude", "aerosolType",
        "wvlsen", "fwhm", "e0", "c0", "c1", "wl940a", "wl1130a", "wl1400a", "wl1900a", "ch940", "solze_arr",
        "solaz_arr", "vza_arr", "vaa_arr", "atmDataFn", "libDir", "configFn", "fnInput", "VQR_UP_DIR", "VQR_TILE_ID",
        "noData", "saturatedDefective", "darkFeatures", "cloudShadows", "vegetation", "bareSoils", "water",
        "lowProbaClouds", "medProbaClouds", "highProbaClouds", "thinCirrus", "snowIce"};
    // At every resolution the configuration has a recording logger, the spectral arrays have 4
    // entries at 10 m and 12 otherwise, pixelsize equals the resolution and the angle grids are 2
    // x 2.
    for (double res : {10.0, 20.0, 60.0}) {
        auto cfg = makeDefaultConfig(res);
        for (const char* n : names) EXPECT_TRUE(cfg->has(n)) << n;
        // The default configuration carries a logger that recordingLogger can return.
        ASSERT_NE(recordingLogger(*cfg), nullptr);
        const size_t bands = res == 10.0 ? 4 : 12;
        for (const char* n : {"wvlsen", "fwhm", "e0", "c0", "c1"}) EXPECT_EQ(cfg->getReals(n).size(), bands) << n;
        EXPECT_EQ(cfg->getReal("pixelsize"), res);
        EXPECT_EQ(cfg->getGrid("solze_arr").shape(), (Shape{2, 2}));
    }
    // The 20 m set leaves out the 842 nm band; the 10 m set is blue, green, red, 842 nm.
    EXPECT_EQ(makeDefaultConfig(20)->getReals("wvlsen")[7], 0.865);
    EXPECT_EQ(makeDefaultConfig(10)->getReals("wvlsen"), (std::vector<double>{0.490, 0.560, 0.665, 0.842}));
}

TEST(DefaultScene, TablesMatchTheBandSet) {
    // A tile of 6 rows and 9 columns at 20 m.
    auto t = makeDefaultTables(6, 9, 20);
    const auto size = t->getBandSize(BandId::B02);
    // Three sizes, the first two being rows and columns.
    ASSERT_EQ(size.size(), 3u);
    EXPECT_EQ(size[0], 6);
    EXPECT_EQ(size[1], 9);
    EXPECT_EQ(t->getDataType(BandId::SCL), DType::UInt8);
    // At 20 m ids 0 to 12 are present except 7, matching the band left out of the wavelength set;
    // no DEM is made.
    for (int b : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}) EXPECT_TRUE(t->hasBand(BandId(b))) << b;
    EXPECT_FALSE(t->hasBand(BandId(7)));
    EXPECT_FALSE(t->hasBand(BandId::DEM));
    const auto scl = t->getBand(BandId::SCL).as<uint8_t>();
    // Pixel (0, 0) is no data both in SCL and in band 3, while pixel (1, 1) of band 3 holds a
    // positive value.
    EXPECT_EQ(scl(0, 0), 0);
    EXPECT_EQ(t->getBand(BandId(3)).as<uint16_t>()(0, 0), 0);  // no data
    EXPECT_GT(t->getBand(BandId(3)).as<uint16_t>()(1, 1), 0);
    // At 10 m ids 1, 2, 3 and 7 are present and 8 is not.
    auto t10 = makeDefaultTables(4, 4, 10);
    for (int b : {1, 2, 3, 7}) EXPECT_TRUE(t10->hasBand(BandId(b))) << b;
    EXPECT_FALSE(t10->hasBand(BandId(8)));
}
