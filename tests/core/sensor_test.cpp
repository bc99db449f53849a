// Sensor band parameters: band lists, terrain start reflectance, adjacency window, mask reset.
#include <gtest/gtest.h>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

using namespace vqr;
using host::makeDefaultConfig;
using host::makeDefaultTables;
using host::recordingLogger;

namespace {

TEST(SensorParameters, BandListsAndTerrainReflectance) {
    auto cfg = makeDefaultConfig(20);
    cfg->setReal("AC_Terrain_Refl_Start", 10.0);
    VQR_Retrieval p(cfg, makeDefaultTables(4, 4));
    p.open_input3();
    p._band_index_wvdepend = NdArray<double>(Shape{12}, 1.0);  // left by an earlier run
    // load_sensor_hx_hs copies the five band lists from the configuration and spreads the terrain
    // start reflectance over every band. It also replaces whatever water-vapour band mask an
    // earlier run left behind, as the checks below show.
    p.load_sensor_hx_hs();
    EXPECT_EQ(p._wvlsen->vec(), cfg->getReals("wvlsen"));
    EXPECT_EQ(p._fwhm->vec(), cfg->getReals("fwhm"));
    EXPECT_EQ(p._es->vec(), cfg->getReals("e0"));
    EXPECT_EQ(p._c0->vec(), cfg->getReals("c0"));
    EXPECT_EQ(p._c1->vec(), cfg->getReals("c1"));
    // The start reflectance is held as float, so 10.0 set in the configuration becomes 10.0f in
    // each of the 12 band slots.
    EXPECT_EQ(p._reflter, NdArray<float>(Shape{12}, 10.0f));
    EXPECT_EQ(*p._band_index_wvdepend, NdArray<double>::zeros(Shape{12}));
}

TEST(SensorParameters, AdjacencyWindowIsOddPixels) {
    struct Case {
        double adj_km, pixelsize;
        int64_t nadj;
    };
    // The comments trace the window as adj_km × 1000 / pixelsize + 0.5, truncated, then raised by
    // one when even. For example, 1000 / 20 + 0.5 = 50.5 truncates to 50, which is even, so 51; 60
    // / 20 + 0.5 = 3.5 truncates to 3, already odd.
    const Case cases[] = {
        {1.0, 20, 51},   // 50.5 -> 50, even -> 51
        {1.0, 60, 17},   // 17.17 -> 17
        {1.0, 10, 101},  // 100.5 -> 100 -> 101
        {0.06, 20, 3},   // 3.5 -> 3
    };
    for (const Case& c : cases) {
        auto cfg = makeDefaultConfig(20);
        cfg->setReal("pixelsize", c.pixelsize);
        VQR_Retrieval p(cfg, makeDefaultTables(4, 4));
        p.open_input3();
        // Set on the object after open_input3, so load_sensor_hx_hs works from this field rather
        // than from a configuration entry.
        p._adj_km = c.adj_km;
        p.load_sensor_hx_hs();
        EXPECT_EQ(p._nadj, c.nadj) << c.adj_km << " km at " << c.pixelsize << " m";
    }
}

TEST(SensorParameters, ShortBandListOrNoPixelSizeEndsTheRun) {
    {
        auto cfg = makeDefaultConfig(20);
        VQR_Retrieval p(cfg, makeDefaultTables(4, 4));
        p.open_input3();
        std::vector<double> fwhm = cfg->getReals("fwhm");
        fwhm.pop_back();
        // Stored after open_input3, so the length check happens when the band lists are loaded,
        // against the 12 bands of the 20 m set.
        cfg->set("fwhm", Value(fwhm));
        EXPECT_THROW(p.load_sensor_hx_hs(), ConfigError);
        EXPECT_EQ(recordingLogger(*cfg)->texts(LogLevel::Fatal),
                  std::vector<std::string>{"configuration: fwhm has 11 elements for 12 bands"});
    }
    // Zero and negative pixel sizes are both refused, and each refusal writes exactly one fatal
    // log line.
    for (double pixelsize : {0.0, -20.0}) {
        auto cfg = makeDefaultConfig(20);
        cfg->setReal("pixelsize", pixelsize);
        VQR_Retrieval p(cfg, makeDefaultTables(4, 4));
        p.open_input3();
        p._adj_km = 1.0;
        EXPECT_THROW(p.load_sensor_hx_hs(), ConfigError) << pixelsize;
        EXPECT_EQ(recordingLogger(*cfg)->texts(LogLevel::Fatal).size(), 1u);
    }
}

}  // namespace
