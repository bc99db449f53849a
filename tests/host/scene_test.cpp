/*
 * Tests the synthetic scene generator: its presets and landscape, the reflectance relations of
 * dense vegetation, the terrain and sun geometry, the radiance model, the configuration file that
 * the file host must accept, the closed-form atmosphere models, the folder writer and the
 * comparison statistics. Landscapes come from the preset's seed alone, so every test here sees the
 * same tiny scene.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>

#include <filesystem>

#include "file/file_config.h"
#include "interfaces/errors.h"
#include "lut_model.h"
#include "scene_config.h"
#include "scene_geotiff.h"
#include "scene_models.h"
#include "scene_yaml.h"
#include "scene_compare.h"
#include "scene_landscape.h"
#include "scene_writer.h"

namespace vqr::tools {
namespace {

// Multiplier from degrees to radians.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

TEST(SceneLandscape, TinyPresetHasEveryCoverAndRelief) {
    const SceneSpec spec = scenePreset("tiny");
    const Landscape a = makeLandscape(spec), b = makeLandscape(spec);
    EXPECT_EQ(a.dem.vec(), b.dem.vec());  // drawn from the seed alone
    ASSERT_EQ(a.cover.shape(), (Shape{spec.rows, spec.cols}));
    int64_t counts[4] = {0, 0, 0, 0}, shadows = 0;
    for (int64_t i = 0; i < a.cover.size(); ++i) {
        // Cover codes index a four-entry array, so the test takes them to lie in 0 to 3.
        ++counts[a.cover[i]];
        shadows += a.cloudShadow[i];
    }
    // Each cover must take more than 1 % of the pixels.
    for (int c = 0; c < 4; ++c) EXPECT_GT(counts[c], a.cover.size() / 100) << "cover " << c;
    EXPECT_GT(shadows, 0);
    const auto [lo, hi] = std::minmax_element(a.dem.begin(), a.dem.end());
    EXPECT_GT(*hi - *lo, 300.0f);  // enough relief for the terrain stage to work on it
    EXPECT_THROW(scenePreset("huge"), DomainError);
    const SceneSpec demo = scenePreset("demo");
    EXPECT_GE(demo.rows, 1830);
    EXPECT_GE(demo.cols, 1830);
    EXPECT_EQ(demo.resolution, 20);
}

TEST(SceneLandscape, DenseVegetationFollowsTheDarkVegetationRelations) {
    const Landscape land = makeLandscape(scenePreset("tiny"));
    int64_t pure = 0;
    for (int64_t i = 0; i < land.cover.size(); ++i) {
        // Only pixels of full vegetation cover are checked.
        if (land.cover[i] != static_cast<uint8_t>(Cover::Vegetation) || land.vegetation[i] < 1.0f) continue;
        ++pure;
        const float blue = surfaceReflectance(land, 1, i), red = surfaceReflectance(land, 3, i),
                    swir = surfaceReflectance(land, 12, i);
        // For these pixels red is half of SWIR, and blue is half of red plus 0.005.
        EXPECT_NEAR(red / swir, 0.5, 1e-5);
        EXPECT_NEAR(blue, 0.5 * red + 0.005, 1e-6);
    }
    EXPECT_GT(pure, 1000);
}

TEST(SceneLandscape, AspectFacesDownhillAndCornersHoldTheirAngles) {
    const SceneSpec spec = scenePreset("tiny");
    const Landscape land = makeLandscape(spec);
    int checked = 0;
    // Border rows and columns are skipped, so the one-step neighbour below always lies inside the
    // grid.
    for (int64_t r = 1; r + 1 < spec.rows; r += 17)
        for (int64_t c = 1; c + 1 < spec.cols; c += 13) {
            // Pixels with a slope under 2 are skipped, and aspect is not checked there.
            if (land.slope(r, c) < 2.0f) continue;
            const double az = land.aspect(r, c) * kDeg;
            // One step in the aspect's direction (east = +column, north = -row) goes down.
            const int64_t rr = r - std::lround(std::cos(az)), cc = c + std::lround(std::sin(az));
            EXPECT_LE(land.dem(rr, cc), land.dem(r, c) + 0.5f) << r << "," << c;
            ++checked;
        }
    EXPECT_GT(checked, 20);
    const CornerGrids g = cornerGrids(spec);
    // Corner grids are indexed [row][column], so the lower-left pixel must match [1][0] exactly
    // and the upper-right pixel [0][1].
    const PixelGeometry ll = pixelGeometry(g, spec.rows - 1, 0, spec.rows, spec.cols);
    EXPECT_DOUBLE_EQ(ll.sunZenith, g.sunZenith[1][0]);
    EXPECT_DOUBLE_EQ(ll.viewZenith, g.viewZenith[1][0]);
    const PixelGeometry ur = pixelGeometry(g, 0, spec.cols - 1, spec.rows, spec.cols);
    EXPECT_DOUBLE_EQ(ur.sunAzimuth, g.sunAzimuth[0][1]);
}

TEST(SceneWriter, RadianceOfFlatGroundAndItsTerrainTerms) {
    const BandAtmosphere a{2.1, 30.0, 140.0, 0.8, 0.12, 0.14, 180.0, 0.15, 0.7};
    const double mu = std::cos(35.0 * kDeg), d2 = 0.98;
    for (double rho1 : {0.02, 0.3}) {
        // Flat open ground: the flux equation's lp + rho1 (e0t mu + edift) / pi.
        const double flat = (a.lp + rho1 * (a.e0t * mu + a.edift) / M_PI) / d2;
        EXPECT_NEAR(topOfAtmosphereRadiance(a, rho1, mu, true, 1.0, 0.0, mu, d2), flat, 1e-12 * flat);
        // A slope facing the sun gets more light, one facing away less, a cloud shadow less still.
        const double facing = topOfAtmosphereRadiance(a, rho1, 0.95, true, 0.95, 0.0, mu, d2);
        const double away = topOfAtmosphereRadiance(a, rho1, 0.3, true, 0.95, 0.0, mu, d2);
        const double shade = topOfAtmosphereRadiance(a, rho1, 0.95, false, 0.95, 0.0, mu, d2);
        EXPECT_GT(facing, flat);
        EXPECT_LT(away, flat);
        EXPECT_LT(shade, away);
        // Even in cloud shadow the radiance stays above the path term lp / d2.
        EXPECT_GT(shade, a.lp / d2);
    }
    // Terrain-reflected light: at least 1 % of the direct flux on flat ground, more in a valley.
    EXPECT_DOUBLE_EQ(terrainReflectedFlux(a, mu, 1.0, 1.0, 0.2), 0.01 * a.e0t * mu);
    EXPECT_NEAR(terrainReflectedFlux(a, mu, 0.8, 0.9, 0.2), (a.e0t * mu + a.edift) * 0.04 / (1.0 - 0.02), 1e-9);
}

// The generator's configuration is one the file host accepts, with the scene's geometry.
TEST(SceneConfig, FileHostReadsTheSceneConfiguration) {
    const SceneSpec spec = scenePreset("tiny");
    const Landscape land = makeLandscape(spec);
    auto items = sceneConfiguration(spec, land);
    // The test adds the two folder entries before writing the file.
    items.emplace_back("inputDir", Value("input"));
    items.emplace_back("outputDir", Value("output"));
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vqr_scene_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    writeYaml((dir / "config.yaml").string(), items);
    const auto cfg = host::FileConfig::load((dir / "config.yaml").string());
    // The folder is removed right after loading, so the checks below read the loaded values, not
    // the file.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(cfg->getInt("resolution"), 20);
    // The look-up table path and VQR_UP_DIR come back resolved against the configuration's folder.
    EXPECT_EQ(cfg->getText("atmDataFn"), (dir / "lut" / "lut_rura_summer_wv20.atm").string());
    const CornerGrids g = cornerGrids(spec);
    EXPECT_EQ(cfg->getGrid("vza_arr")(0, 1), g.viewZenith[0][1]);
    EXPECT_GT(cfg->getReal("altit"), 0.2);
    EXPECT_EQ(cfg->getText("VQR_UP_DIR"), dir.string());
}

// The scene's radiance is the closed-form atmosphere's own at the pixel's state.
TEST(SceneModels, RadianceFromTheClosedFormAtmosphere) {
    const SceneModels m = closedFormModels();
    const PixelState p{23.0, 0.6, 1.2, {36.0, 150.0, 6.0, 100.0}};
    for (int band : {1, 3, 8, 12}) {
        const BandAtmosphere a = m.atmosphere(band, p);
        AtmosphereModel model;
        model.waterVapourCm = 1.2 * std::exp(0.6 / 2.0);  // the column above sea level
        const AtmFunctions f = evaluate(model, kBandWavelength[band], 23.0, 0.6, {36.0, 6.0, 50.0});
        EXPECT_DOUBLE_EQ(a.lp, f.lp);
        EXPECT_DOUBLE_EQ(a.e0t, f.e0t);
        const double mu = std::cos(36.0 * kDeg);
        // The surface reflectance 0.25 goes through fluxReflectance with the band's spha before
        // entering the flat-ground radiance.
        EXPECT_NEAR(topOfAtmosphereRadiance(a, fluxReflectance(0.25, a.spha), mu, true, 1.0, 0.0, mu, 1.0),
                    toaRadiance(f, 0.25, 36.0), 1e-9 * f.lp);
    }
    EXPECT_DOUBLE_EQ(m.aot(23.0, 0.6), aerosolDepth550(23.0, 0.6));
}

TEST(SceneWriter, WritesTheSceneFolder) {
    SceneSpec spec = scenePreset("tiny");
    // The scene is shrunk to 20 x 30 so the writer stays quick.
    spec.rows = 20;
    spec.cols = 30;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vqr_write_" + std::to_string(::getpid()));
    // Bands 1, 3 and 12 come out as B02, B04 and B12.
    const SceneFiles f = writeScene(spec, dir.string(), closedFormModels(), {1, 3, 12});
    for (const char* name : {"B02", "B04", "B12", "SCL", "DEM", "SLP", "ASP", "SDW"}) {
        const Raster r = readSceneTiff(f.input + "/" + name + ".tif");
        EXPECT_EQ(r.shape(), (Shape{20, 30})) << name;
    }
    EXPECT_EQ(readSceneTiff(f.input + "/B02.tif").dtype(), DType::UInt16);
    EXPECT_EQ(readSceneTiff(f.truth + "/RHO_B04.tif").dtype(), DType::Float32);
    // The truth WVP raster equals the landscape's water vapour exactly.
    EXPECT_EQ(readSceneTiff(f.truth + "/WVP.tif").as<float>().vec(), makeLandscape(spec).waterVapour.vec());
    for (const char* type : {"rura", "mari"})
        EXPECT_TRUE(std::filesystem::exists(f.lut + "/lut_" + type + "_summer_wv20.atm")) << type;
    EXPECT_NO_THROW(host::FileConfig::load(f.config));
    std::filesystem::remove_all(dir);
}

TEST(SceneCompare, StatisticsOverKeptPixels) {
    const Raster retrieved(NdArray<uint16_t>(Shape{1, 5}, {0, 1100, 900, 1000, 3000}));
    const Raster truth(NdArray<float>(Shape{1, 5}, {0.5f, 0.1f, 0.1f, 0.1f, 0.1f}));
    const Raster classes(NdArray<uint8_t>(Shape{1, 5}, {4, 4, 4, 5, 9}));
    CompareOptions o;
    o.scale = 1e-4;
    o.noData = 0;
    o.classes = &classes;
    o.keep = {4, 5};
    // Pixel 0 holds the no-data value 0 and pixel 4 has class 9, so three pixels remain. Scaled,
    // they are 0.11, 0.09 and 0.10 against truth 0.1. The errors +0.01, -0.01 and 0 give bias 0,
    // RMSE sqrt(2e-4 / 3) and a largest error of 0.01.
    const CompareStats s = compareRasters(retrieved, truth, o);
    EXPECT_EQ(s.count, 3);
    EXPECT_NEAR(s.bias, 0.0, 1e-7);
    EXPECT_NEAR(s.rmse, std::sqrt(2e-4 / 3.0), 1e-7);
    EXPECT_NEAR(s.maxAbs, 0.01, 1e-7);
    // A 1 x 5 raster against a 5 x 1 truth has the same pixel count but another shape, and is
    // refused.
    EXPECT_THROW(compareRasters(retrieved, Raster(NdArray<float>(Shape{5, 1})), o), ShapeError);
    o.classes = nullptr;  // classes to keep but no classification: not silently all pixels
    EXPECT_THROW(compareRasters(retrieved, truth, o), DomainError);
}

}  // namespace
}  // namespace vqr::tools
