#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "lut_model.h"
#include "scene_geotiff.h"
#include "scene_models.h"
#include "scene_writer.h"

namespace vqr::tools {
namespace {

namespace fs = std::filesystem;
constexpr double kPi = 3.14159265358979323846;

// Box mean by direct summation, indices clamped to the raster: the retrieval's window with
// edge pixels repeated.
double bruteMean(const NdArray<double>& a, int64_t r, int64_t c, int64_t w) {
    double sum = 0.0;
    for (int64_t dr = -w; dr <= w; ++dr)
        for (int64_t dc = -w; dc <= w; ++dc)
            sum += a(std::clamp<int64_t>(r + dr, 0, a.rows() - 1), std::clamp<int64_t>(c + dc, 0, a.cols() - 1));
    return sum / static_cast<double>((2 * w + 1) * (2 * w + 1));
}

// The reflectance field that the scene radiance carries is the one that the retrieval's
// adjacency and spherical-albedo corrections (clouds filled with the clear mean, the mean
// raised to at least 0) turn back into the true reflectance, also with a window wider than the tile.
TEST(SceneWriter, FluxReflectanceFieldClosesTheAdjacencyCorrection) {
    const int64_t R = 12, C = 17, n = R * C;
    NdArray<float> rho(Shape{R, C});
    std::vector<float> q(static_cast<size_t>(n)), s(static_cast<size_t>(n));
    std::vector<uint8_t> cloudy(static_cast<size_t>(n), 0);
    for (int64_t i = 0; i < n; ++i) {
        rho[i] = static_cast<float>(0.02 + 0.5 * std::pow(std::sin(0.7 * static_cast<double>(i)), 2));
        q[static_cast<size_t>(i)] = static_cast<float>(0.3 + 0.2 * std::cos(0.3 * static_cast<double>(i)));
        s[static_cast<size_t>(i)] = static_cast<float>(0.05 + 0.1 * static_cast<double>(i % 5) / 4.0);
        cloudy[static_cast<size_t>(i)] = i % 13 == 0;
    }
    for (int64_t w : {1, 3, 20}) {
        const NdArray<double> rho1 = fluxReflectanceField(rho, q, s, cloudy, w, false);
        NdArray<double> filled = rho1;
        double sum = 0.0;
        int64_t clear = 0;
        for (int64_t i = 0; i < n; ++i)
            if (!cloudy[static_cast<size_t>(i)]) sum += rho1[i], ++clear;
        for (int64_t i = 0; i < n; ++i)
            if (cloudy[static_cast<size_t>(i)]) filled[i] = sum / static_cast<double>(clear);
        for (int64_t r = 0; r < R; ++r)
            for (int64_t c = 0; c < C; ++c) {
                const int64_t i = r * C + c;
                const double m = std::max(bruteMean(filled, r, c, w), 0.0), qi = q[static_cast<size_t>(i)];
                const double back = (rho1[i] + qi * (rho1[i] - m)) * (1.0 - (m - 0.15) * s[static_cast<size_t>(i)]);
                ASSERT_NEAR(back, rho[i], 1e-8) << w << " " << r << "," << c;
            }
        // correctedReflectance is that correction.
        const NdArray<float> again = correctedReflectance(rho1, q, s, cloudy, w, false);
        for (int64_t i = 0; i < n; ++i) ASSERT_NEAR(again[i], rho[i], 1e-7) << w << " " << i;
    }
    // The spherical-albedo-only bands use the pixel's own value.
    const NdArray<double> own = fluxReflectanceField(rho, q, s, cloudy, 3, true);
    const NdArray<float> ownBack = correctedReflectance(own, q, s, cloudy, 3, true);
    for (int64_t i = 0; i < n; ++i) {
        EXPECT_DOUBLE_EQ(own[i], fluxReflectance(rho[i], s[static_cast<size_t>(i)]));
        EXPECT_NEAR(ownBack[i], rho[i], 1e-7);
    }
}

std::map<std::string, std::string> filesOf(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            out[fs::relative(e.path(), dir).string()] = std::string(std::istreambuf_iterator<char>(f), {});
        }
    return out;
}

const char* const kStems[] = {"B01", "B02", "B03", "B04", "B05", "B06", "B07", "B8A", "B09", "B10", "B11", "B12"};
const std::vector<int> kBands{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};

// Each stage preset writes its truth; the same preset and seed writes the same bytes.
TEST(SceneWriter, PresetsWriteTheirTruthAndTheSameBytesForTheSameSeed) {
    const fs::path root = fs::temp_directory_path() / ("vqr_presets_" + std::to_string(::getpid()));
    for (const char* name : {"flat-ddv", "flat-ddv-cirrus", "two-cells", "fallback", "flat-wv"}) {
        const SceneFiles f = writeScene(scenePreset(name), (root / name).string(), closedFormModels(), kBands);
        for (const char* stem : kStems) EXPECT_TRUE(fs::exists(f.truth + "/RHO_" + std::string(stem) + ".tif")) << name << stem;
        for (const char* t : {"AOT", "WVP", "VIS"}) EXPECT_TRUE(fs::exists(f.truth + "/" + std::string(t) + ".tif")) << name << t;
    }
    writeScene(scenePreset("flat-ddv"), (root / "again").string(), closedFormModels(), kBands);
    const auto a = filesOf(root / "flat-ddv"), b = filesOf(root / "again");
    EXPECT_EQ(a.size(), b.size());
    for (const auto& [file, bytes] : a) EXPECT_TRUE(b.count(file) && b.at(file) == bytes) << file;
    SceneSpec other = scenePreset("flat-wv");
    other.seed = 99;
    writeScene(other, (root / "seed").string(), closedFormModels(), {3});
    EXPECT_NE(filesOf(root / "seed").at("truth/RHO_B04.tif"), filesOf(root / "flat-wv").at("truth/RHO_B04.tif"));

    // flat-ddv: the red and 2.2 um digital numbers give back, through the flux equation with the
    // closed-form terms, the reflectances of the relation red = 0.5 x 2.2 um (up to the DN step);
    // the aerosol truth is the processor's law at 22.91 km and 200 m.
    const SceneSpec spec = scenePreset("flat-ddv");
    const fs::path dir = root / "flat-ddv";
    const NdArray<float> aot = readSceneTiff((dir / "truth/AOT.tif").string()).as<float>();
    EXPECT_FLOAT_EQ(aot[0], static_cast<float>(aerosolDepth550(22.91, 0.2)));
    const SceneModels models = closedFormModels();
    const int64_t centre = spec.rows / 2 * spec.cols + spec.cols / 2;
    const CornerGrids g = cornerGrids(spec);
    const PixelState p{22.91, 0.2, 1.5 * std::exp(-0.1), pixelGeometry(g, spec.rows / 2, spec.cols / 2, spec.rows, spec.cols)};
    const double mu = std::cos(p.geometry.sunZenith * kPi / 180.0);
    double flux[2];
    for (int k = 0; k < 2; ++k) {
        const int band = k == 0 ? 3 : 12;
        const size_t pos = k == 0 ? 3 : 11;  // list positions
        const NdArray<uint16_t> dn = readSceneTiff((dir / ("input/" + std::string(kStems[pos]) + ".tif")).string()).as<uint16_t>();
        const BandAtmosphere atm = models.atmosphere(band, p);
        const auto items = models.configuration(spec, makeLandscape(spec));
        const std::map<std::string, Value> cfg(items.begin(), items.end());
        const double L = cfg.at("c0").asList()[pos].toReal() + cfg.at("c1").asList()[pos].toReal() * dn[centre];
        const double step = kPi * cfg.at("c1").asList()[pos].toReal() / (atm.e0t * mu + atm.edift);
        flux[k] = kPi * (cfg.at("d2").toReal() * L - atm.lp) / (atm.e0t * mu + atm.edift);
        EXPECT_NEAR(flux[k], k == 0 ? 0.015 : 0.03, step) << band;
    }

    // two-cells: the dark-vegetation search computes every pixel's 2.2 um reflectance with one sun
    // zenith, the mean of the corners (35 deg); with it the written radiance gives 0.03 also where
    // the pixel's own sun zenith is 33 or 36.8 deg, while the red gives 0.015 at the pixel's own sun. The
    // 2.2 um truth is what that radiance means under the pixel's own sun.
    {
        const SceneSpec tspec = scenePreset("two-cells");
        const fs::path tdir = root / "two-cells";
        const CornerGrids tg = cornerGrids(tspec);
        const double searchSun = (tg.sunZenith[0][0] + tg.sunZenith[0][1] + tg.sunZenith[1][0] + tg.sunZenith[1][1]) / 4.0;
        EXPECT_DOUBLE_EQ(searchSun, 35.0);
        const auto titems = models.configuration(tspec, makeLandscape(tspec));
        const std::map<std::string, Value> tcfg(titems.begin(), titems.end());
        const NdArray<float> truth = readSceneTiff((tdir / "truth/RHO_B12.tif").string()).as<float>();
        const int64_t row = tspec.rows / 2;
        for (int64_t col : {int64_t{20}, int64_t{950}}) {
            const int64_t i = row * tspec.cols + col;
            PixelState own{22.91, 0.2, 1.5 * std::exp(-0.1), pixelGeometry(tg, row, col, tspec.rows, tspec.cols)};
            PixelState search = own;
            search.geometry.sunZenith = searchSun;
            auto reflectance = [&](size_t pos, int band, const PixelState& st) {
                const fs::path file = tdir / ("input/" + std::string(kStems[pos]) + ".tif");
                const NdArray<uint16_t> dn = readSceneTiff(file.string()).as<uint16_t>();
                const BandAtmosphere atm = models.atmosphere(band, st);
                const double m = std::cos(st.geometry.sunZenith * kPi / 180.0);
                const double gain = tcfg.at("c1").asList()[pos].toReal();
                const double L = tcfg.at("c0").asList()[pos].toReal() + gain * dn[i];
                return std::array<double, 3>{kPi * (tcfg.at("d2").toReal() * L - atm.lp) / (atm.e0t * m + atm.edift),
                                             kPi * gain / (atm.e0t * m + atm.edift), atm.spha};
            };
            const auto swir = reflectance(11, 12, search), red = reflectance(3, 3, own), swirOwn = reflectance(11, 12, own);
            EXPECT_NEAR(swir[0], 0.03, swir[1] + 2e-5) << col;  // a DN step and the 8-bit illumination
            EXPECT_NEAR(red[0], 0.015, red[1] + 1e-5) << col;
            EXPECT_NEAR(truth[i], sphericalAlbedoCorrection(swirOwn[0], swirOwn[0], swirOwn[2]), swirOwn[1] + 2e-5) << col;
            // The two suns differ by about 2 deg here, and the two reflectances by several DN steps.
            EXPECT_GT(std::fabs(own.geometry.sunZenith - searchSun), 1.0) << col;
            EXPECT_GT(std::fabs(swirOwn[0] - swir[0]), 3.0 * swir[1]) << col;
        }
    }

    // The last row of flat-ddv holds no data: class 0 and DN 0 in every band; the row above has data.
    const NdArray<uint8_t> scl = readSceneTiff((dir / "input/SCL.tif").string()).as<uint8_t>();
    for (const char* stem : kStems) {
        const NdArray<uint16_t> dn = readSceneTiff((dir / ("input/" + std::string(stem) + ".tif")).string()).as<uint16_t>();
        for (int64_t c = 0; c < spec.cols; ++c) {
            ASSERT_EQ(dn(spec.rows - 1, c), 0) << stem;
            ASSERT_GT(dn(spec.rows - 2, c), 0) << stem;
        }
    }
    for (int64_t c = 0; c < spec.cols; ++c) {
        EXPECT_EQ(scl(spec.rows - 1, c), 0);
        EXPECT_GT(scl(spec.rows - 2, c), 0);
    }

    // flat-ddv-cirrus: on top of the flat-ddv radiance, the cirrus reflectance / 0.6 below 1.5 um
    // and at 2.19 um (the search band), / 1.2 at 1.61 um; at 1.375 um the cirrus itself (the
    // atmosphere there is nearly opaque); at 0.945 um the whole radiance seen through the cirrus
    // transmittance of the factor 0.6 at 35 deg (0.94902).
    const fs::path cir = root / "flat-ddv-cirrus";
    const SceneSpec cspec = scenePreset("flat-ddv-cirrus");
    const Landscape cland = makeLandscape(cspec);
    const auto citems = closedFormModels().configuration(cspec, cland);
    const double d2 = std::map<std::string, Value>(citems.begin(), citems.end()).at("d2").toReal();
    for (size_t pos : {size_t{3}, size_t{8}, size_t{9}, size_t{10}, size_t{11}}) {
        const NdArray<uint16_t> a = readSceneTiff((cir / ("input/" + std::string(kStems[pos]) + ".tif")).string()).as<uint16_t>();
        const NdArray<uint16_t> b = readSceneTiff((dir / ("input/" + std::string(kStems[pos]) + ".tif")).string()).as<uint16_t>();
        for (int64_t i : {int64_t{0}, centre, cspec.rows * cspec.cols - 2 * cspec.cols}) {
            // The gain maps an apparent reflectance of 1 at the mean sun to 10000 DN (d2 1); the
            // pixel's own sun is within 0.5 % of the mean.
            const double c = cland.cirrus[i] / d2;
            const double added = static_cast<double>(a[i]) - static_cast<double>(b[i]);
            const double share = pos == 9 ? c : pos == 10 ? c / 1.2 : c / 0.6;
            const double t = pos == 8 ? 0.94902 : 1.0;
            const double expected = t * share * 10000.0 - (1.0 - t) * static_cast<double>(b[i]);
            EXPECT_NEAR(added, expected, 0.01 * c / 0.6 * 10000.0 + 1.0) << kStems[pos] << " " << i;
        }
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace vqr::tools
