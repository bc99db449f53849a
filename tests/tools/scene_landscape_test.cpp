#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "core/image_cells.h"
#include "interfaces/errors.h"
#include "scene_config.h"
#include "scene_landscape.h"
#include "scene_writer.h"

namespace vqr::tools {
namespace {

std::map<std::string, Value> configOf(const SceneSpec& spec, const Landscape& land) {
    const auto items = sceneConfiguration(spec, land);
    return {items.begin(), items.end()};
}

bool is(const Landscape& land, int64_t i, Cover c) { return land.cover[i] == static_cast<uint8_t>(c); }

// Pixels the reference-pixel search excludes for clouds: the cloud mask (255) averaged over a
// box of 1 km (edges repeated) above 5.
std::vector<uint8_t> cloudBuffer(const Landscape& land, const SceneSpec& spec) {
    NdArray<double> mask(land.cover.shape(), 0.0);
    for (int64_t i = 0; i < mask.size(); ++i) mask[i] = is(land, i, Cover::Cloud) ? 255.0 : 0.0;
    int64_t nf = static_cast<int64_t>(1000.0 / spec.pixelSize);
    nf = std::min(nf, std::min(spec.cols / 2, spec.rows / 2));
    if (nf % 2 == 0) ++nf;
    const NdArray<double> m = boxMeanNearest(mask, nf / 2);
    std::vector<uint8_t> out(static_cast<size_t>(mask.size()));
    for (int64_t i = 0; i < mask.size(); ++i) out[static_cast<size_t>(i)] = m[i] > 5.0;
    return out;
}

TEST(SceneLandscape, PresetsAndTheirSizes) {
    const std::map<std::string, std::pair<int64_t, int64_t>> sizes{{"tiny", {240, 300}},      {"demo", {1830, 1830}},
                                                                  {"flat-ddv", {200, 200}},  {"flat-ddv-cirrus", {200, 200}},
                                                                  {"two-cells", {64, 1000}},
                                                                  {"fallback", {200, 200}},  {"flat-wv", {200, 200}},
                                                                  {"tile20", {5490, 5490}},  {"tile60", {1830, 1830}}};
    for (const std::string& name : scenePresetNames()) {
        const SceneSpec s = scenePreset(name);
        EXPECT_EQ(std::make_pair(s.rows, s.cols), sizes.at(name)) << name;
        EXPECT_EQ(s.name, name);
        EXPECT_EQ(s.pixelSize, name == "tile60" ? 60.0 : 20.0) << name;
    }
    EXPECT_EQ(scenePresetNames().size(), sizes.size());
    EXPECT_THROW(scenePreset("flat"), DomainError);
}

// Dark-vegetation reference pixels keep the relations the aerosol inversion assumes (on the
// flux-equation reflectance the landscape holds for these bands), pass the search's tests, and
// are many in the tile and in every image cell; water stays above the near-infrared cut-off;
// cloud shadows cover less than 1 % of the tile.
TEST(SceneLandscape, ReferencePixelsFollowTheInversionsRelations) {
    for (const char* name : {"tiny", "flat-ddv", "flat-ddv-cirrus", "two-cells", "flat-wv"}) {
        const SceneSpec spec = scenePreset(name);
        const Landscape land = makeLandscape(spec);
        const auto cfg = configOf(spec, land);
        auto real = [&](const char* key) { return cfg.at(key).toReal(); };
        EXPECT_EQ(real("AC_Ddv_Smooting_Window"), 1.0) << name;
        const std::vector<uint8_t> buffer = cloudBuffer(land, spec);
        const ImageCells cells = image_cells(spec.rows, spec.cols, 915);
        std::vector<int64_t> perCell(static_cast<size_t>(cells.nx_cell * cells.ny_cell), 0);
        // The near-nadir strip of the scene-wide aerosol stages.
        NdArray<double> vza(Shape{2, 2});
        const auto& grid = cfg.at("vza_arr").asList();
        for (int k = 0; k < 4; ++k) vza[k] = grid[static_cast<size_t>(k / 2)].asList()[static_cast<size_t>(k % 2)].toReal();
        const auto strip = column_subset(vza, spec.cols, static_cast<int64_t>(real("AC_Limit_Area_Path_Rad_Scale")));
        int64_t refs = 0, inStrip = 0, shadows = 0;
        for (int64_t r = 0; r < spec.rows; ++r)
            for (int64_t c = 0; c < spec.cols; ++c) {
                const int64_t i = r * spec.cols + c;
                shadows += land.cloudShadow[i];
                if (is(land, i, Cover::Water)) {
                    EXPECT_GT(surfaceReflectance(land, 8, i), real("AC_Cut_Off_Aot_Iter_Water"));
                }
                if (!is(land, i, Cover::Vegetation) || land.cloudShadow[i] || buffer[static_cast<size_t>(i)]) continue;
                const double swir = surfaceReflectance(land, 12, i), red = surfaceReflectance(land, 3, i);
                ASSERT_GT(swir, real("AC_Swir_Refl_Lower_Th")) << name;
                ASSERT_LT(swir, std::min(real("AC_Ddv_Swir_Refl_Th1"), real("AC_Ddv_16um_Refl_Th1"))) << name;
                ASSERT_NEAR(red, real("AC_Swir_22um_Red_Refl_Ratio") * swir, 1e-6) << name;
                for (int blue : {0, 1})
                    ASSERT_NEAR(surfaceReflectance(land, blue, i), real("AC_Red_Blue_Refl_Ratio") * red + 0.005, 1e-6) << name;
                ASSERT_GT(surfaceReflectance(land, 8, i), 0.25) << name;  // NDVI far above the tests' 0.4
                ++refs;
                inStrip += c >= strip[0] && c <= strip[1];
                int64_t jx = 0, jy = 0;
                while (c > cells.xcell(jx, 1)) ++jx;
                while (r > cells.ycell(jy, 1)) ++jy;
                ++perCell[static_cast<size_t>(jy * cells.nx_cell + jx)];
            }
        EXPECT_GE(inStrip, 1000) << name;
        for (int64_t n : perCell) EXPECT_GE(n, 1000) << name;
        EXPECT_LT(shadows, land.cover.size() / 100) << name;
        if (std::string(name).rfind("flat-ddv", 0) == 0) {
            EXPECT_EQ(refs, land.cover.size());  // every pixel one cover
        }
        if (std::string(name) == "two-cells") {
            EXPECT_EQ(cells.nx_cell, 2);
        }
    }
}

// tiny: the cloud is a block wide enough for the cloud buffer and its shadow partly leaves the tile.
TEST(SceneLandscape, TinyCloudBlockAndShadow) {
    const SceneSpec spec = scenePreset("tiny");
    const Landscape land = makeLandscape(spec);
    int64_t clouds = 0, shadows = 0;
    for (int64_t i = 0; i < land.cover.size(); ++i) clouds += is(land, i, Cover::Cloud), shadows += land.cloudShadow[i];
    EXPECT_EQ(clouds, spec.cloudBlock * spec.cloudBlock);
    EXPECT_GT(shadows, 0);
    EXPECT_LT(shadows, land.cover.size() / 100);
}

// fallback: no dark reference pixel in any pass, bright vegetation at the configured red
// reference, bright enough in the near infrared; the configured visibility is 15 km.
TEST(SceneLandscape, FallbackHasBrightVegetationOnly) {
    const SceneSpec spec = scenePreset("fallback");
    const Landscape land = makeLandscape(spec);
    const auto cfg = configOf(spec, land);
    EXPECT_EQ(cfg.at("AC_Red_Ref_Refl_Th").toReal(), 0.03);
    EXPECT_EQ(cfg.at("visibility").toReal(), 15.0);
    int64_t bright = 0;
    for (int64_t i = 0; i < land.cover.size(); ++i) {
        ASSERT_TRUE(is(land, i, Cover::Vegetation));
        EXPECT_GT(surfaceReflectance(land, 12, i), cfg.at("AC_Ddv_Swir_Refl_Th3").toReal());
        EXPECT_FLOAT_EQ(surfaceReflectance(land, 3, i), 0.03f);
        const double nir = surfaceReflectance(land, 8, i), red = surfaceReflectance(land, 3, i);
        bright += nir > cfg.at("AC_Dbv_Nir_Refl_Th").toReal() && (nir - red) / (nir + red) > cfg.at("AC_Dbv_Ndvi_Th").toReal();
    }
    EXPECT_GE(bright, 11);
}

// flat-ddv-cirrus: one vegetation cover under cirrus rising pixel by pixel from 0.008 to 0.02,
// with the cirrus correction asked for; flat-ddv asks for it too, with no cirrus at all.
TEST(SceneLandscape, FlatDdvCirrusRamp) {
    const SceneSpec spec = scenePreset("flat-ddv-cirrus");
    const Landscape land = makeLandscape(spec);
    const int64_t n = land.cover.size();
    EXPECT_FLOAT_EQ(land.cirrus[0], 0.008f);
    EXPECT_FLOAT_EQ(land.cirrus[n - 1], 0.02f);
    for (int64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(is(land, i, Cover::Vegetation));
        ASSERT_EQ(surfaceReflectance(land, 3, i), surfaceReflectance(land, 3, 0));
        if (i > 0) {
            ASSERT_GT(land.cirrus[i], land.cirrus[i - 1]);
        }
    }
    EXPECT_EQ(configOf(spec, land).at("icirrus").asInt(), 1);
    const SceneSpec ddv = scenePreset("flat-ddv");
    const Landscape flat = makeLandscape(ddv);
    EXPECT_EQ(configOf(ddv, flat).at("icirrus").asInt(), 1);
    EXPECT_EQ(*std::max_element(flat.cirrus.begin(), flat.cirrus.end()), 0.0f);
    EXPECT_EQ(ddv.noDataRows, 1);
}

// The demo and the benchmark tiles run with every correction on: their cirrus band lies on thin
// cirrus over the whole tile, whose mean over land clears the 60 (1/10000) at which the cirrus
// correction switches on, and most of the land stays below the thin-cirrus class (0.01).
// (tile20 takes the same path at 5490 x 5490.)
TEST(SceneLandscape, LargeTilesCarryCirrusThatSwitchesTheCorrectionOn) {
    for (const char* name : {"demo", "tile60"}) {
        const Landscape land = makeLandscape(scenePreset(name));
        double sum = 0.0;
        int64_t landCount = 0, clear = 0;
        for (int64_t i = 0; i < land.cover.size(); ++i) {
            ASSERT_GE(land.cirrus[i], 0.0055f) << name;
            if (is(land, i, Cover::Water) || is(land, i, Cover::Cloud)) continue;
            sum += land.cirrus[i];
            ++landCount;
            clear += land.cirrus[i] <= 0.01f;
        }
        EXPECT_GT(sum / static_cast<double>(landCount), 0.0065) << name;
        EXPECT_GT(static_cast<double>(clear), 0.6 * static_cast<double>(landCount)) << name;
        EXPECT_NEAR(*std::max_element(land.cirrus.begin(), land.cirrus.end()), 0.02f, 1e-4) << name;
    }
}

// flat-wv: two water-vapour halves above the ground, two ground heights, no slope, no cloud.
TEST(SceneLandscape, FlatWaterVapourHalves) {
    const SceneSpec spec = scenePreset("flat-wv");
    const Landscape land = makeLandscape(spec);
    const int64_t C = spec.cols;
    for (int64_t i = 0; i < land.cover.size(); ++i) {
        EXPECT_EQ(land.waterVapour[i], i / C < spec.rows / 2 ? 0.7f : 2.5f);
        EXPECT_EQ(land.dem[i], i % C < C / 2 ? 200.0f : 1250.0f);
        EXPECT_EQ(land.slope[i], 0.0f);
        EXPECT_FALSE(is(land, i, Cover::Cloud));
        EXPECT_EQ(land.visibility[i], land.visibility[0]);
    }
}

}  // namespace
}  // namespace vqr::tools
