#include "scene_writer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "interfaces/errors.h"
#include "scene_geotiff.h"
#include "scene_yaml.h"

namespace fs = std::filesystem;

namespace vqr::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kCirrusGamma = 0.6;        // cirrus reflectance at 1.375 µm over its share in other bands

const char* const kBandStem[13] = {"B01", "B02", "B03", "B04", "B05", "B06", "B07",
                                   "B08", "B8A", "B09", "B10", "B11", "B12"};

// Mean over a square window of half-width w, the window cut at the tile's edges.
NdArray<float> boxMean(const NdArray<float>& a, int64_t w) {
    const int64_t R = a.rows(), C = a.cols();
    NdArray<double> tmp(Shape{R, C});
    std::vector<double> cum(static_cast<size_t>(std::max(R, C)) + 1);
    for (int64_t r = 0; r < R; ++r) {
        cum[0] = 0;
        for (int64_t c = 0; c < C; ++c) cum[static_cast<size_t>(c + 1)] = cum[static_cast<size_t>(c)] + a(r, c);
        for (int64_t c = 0; c < C; ++c) {
            const int64_t lo = std::max<int64_t>(0, c - w), hi = std::min(C, c + w + 1);
            tmp(r, c) = (cum[static_cast<size_t>(hi)] - cum[static_cast<size_t>(lo)]) / static_cast<double>(hi - lo);
        }
    }
    NdArray<float> out(Shape{R, C});
    for (int64_t c = 0; c < C; ++c) {
        cum[0] = 0;
        for (int64_t r = 0; r < R; ++r) cum[static_cast<size_t>(r + 1)] = cum[static_cast<size_t>(r)] + tmp(r, c);
        for (int64_t r = 0; r < R; ++r) {
            const int64_t lo = std::max<int64_t>(0, r - w), hi = std::min(R, r + w + 1);
            out(r, c) = static_cast<float>((cum[static_cast<size_t>(hi)] - cum[static_cast<size_t>(lo)]) /
                                           static_cast<double>(hi - lo));
        }
    }
    return out;
}

const Value& item(const std::map<std::string, Value>& cfg, const std::string& key) {
    auto it = cfg.find(key);
    if (it == cfg.end()) throw ConfigError("scene configuration lacks '" + key + "'");
    return it->second;
}

// Position of an instrument band in the per-band lists of a 20 m or 60 m run (no B08 there).
size_t listPosition(int band) { return static_cast<size_t>(band < 7 ? band : band - 1); }

}  // namespace

double topOfAtmosphereRadiance(const BandAtmosphere& a, double rho, double rhoBackground, double cosBeta,
                               bool sunlit, double skyView, double cosSunZenith, double d2) {
    const double lit = sunlit ? std::max(cosBeta, 0.0) : 0.0;
    // The diffuse light splits into a part around the sun, which follows the direct beam's
    // geometry, and an isotropic part from the visible sky.
    const double sunShare = a.e0 > 0 ? std::clamp(a.e0t / a.e0, 0.0, 1.0) : 0.0;
    const double irradiance =
        a.e0t * lit + a.edift * (sunShare * lit / cosSunZenith + (1.0 - sunShare) * skyView);
    // The direct view sees the pixel, the diffuse one its surroundings; multiple reflections
    // between ground and atmosphere go with the surroundings too.
    const double reflected = (a.tdir * rho + a.tdif * rhoBackground) * irradiance /
                             (kPi * (1.0 - a.spha * rhoBackground));
    return (a.lp + reflected) / d2;
}

SceneFiles writeScene(const SceneSpec& spec, const std::string& folder, const SceneModels& models,
                      const std::vector<int>& bands) {
    SceneFiles files;
    files.folder = folder;
    files.config = (fs::path(folder) / "config.yaml").string();
    files.input = (fs::path(folder) / "input").string();
    files.output = (fs::path(folder) / "output").string();
    files.truth = (fs::path(folder) / "truth").string();
    files.lut = (fs::path(folder) / "lut").string();
    for (const auto& d : {files.input, files.truth, files.lut}) fs::create_directories(d);

    const Landscape land = makeLandscape(spec);
    auto items = models.configuration(spec, land);
    items.emplace_back("inputDir", Value("input"));
    items.emplace_back("outputDir", Value("output"));
    std::map<std::string, Value> cfg(items.begin(), items.end());
    // The product folder the processor stores its configuration in.
    fs::create_directories(fs::path(folder) / "GRANULE" / item(cfg, "VQR_TILE_ID").asText());
    const double d2 = item(cfg, "d2").toReal();
    const auto& c0 = item(cfg, "c0").asList();
    const auto& c1 = item(cfg, "c1").asList();
    const double adjKm = item(cfg, "adj_km").toReal();
    auto code = [&](const char* key) { return static_cast<uint8_t>(item(cfg, key).asInt()); };

    models.writeTables(files.lut);

    const int64_t R = spec.rows, C = spec.cols, n = R * C;
    const Shape shape{R, C};
    const CornerGrids grids = cornerGrids(spec);

    // Per-pixel geometry and terrain, shared by all bands.
    std::vector<PixelState> state(static_cast<size_t>(n));
    NdArray<float> cosBeta(shape), skyView(shape);
    NdArray<uint8_t> sunlit(shape);
    for (int64_t r = 0; r < R; ++r)
        for (int64_t c = 0; c < C; ++c) {
            const int64_t i = r * C + c;
            const PixelGeometry g = pixelGeometry(grids, r, c, R, C);
            state[static_cast<size_t>(i)] = {land.visibility[i], land.dem[i] / 1000.0, land.waterVapour[i], g};
            const bool cloud = land.cover[i] == static_cast<uint8_t>(Cover::Cloud);
            const double s = cloud ? 0.0 : land.slope[i] * kDeg;
            const double cb = std::cos(g.sunZenith * kDeg) * std::cos(s) +
                              std::sin(g.sunZenith * kDeg) * std::sin(s) * std::cos((g.sunAzimuth - land.aspect[i]) * kDeg);
            cosBeta[i] = static_cast<float>(cb);
            skyView[i] = static_cast<float>((1.0 + std::cos(s)) / 2.0);
            sunlit[i] = cb > 0.0 && !land.cloudShadow[i];
        }

    const int64_t halfWindow = std::max<int64_t>(1, std::llround(adjKm * 1000.0 / spec.pixelSize / 2.0));
    for (int b : bands) {
        NdArray<float> rho(shape);
        for (int64_t i = 0; i < n; ++i) rho[i] = surfaceReflectance(land, b, i);
        const NdArray<float> background = boxMean(rho, halfWindow);
        const size_t p = listPosition(b);
        const double off = c0.at(p).toReal(), gain = c1.at(p).toReal();
        NdArray<uint16_t> dn(shape);
        for (int64_t i = 0; i < n; ++i) {
            const PixelState& st = state[static_cast<size_t>(i)];
            const double mu = std::cos(st.geometry.sunZenith * kDeg);
            const BandAtmosphere a = models.atmosphere(b, st);
            double L = topOfAtmosphereRadiance(a, rho[i], background[i], cosBeta[i], sunlit[i] != 0, skyView[i], mu, d2);
            // Thin cirrus above the atmosphere's scattering layer: an apparent reflectance of its own.
            const double cirrus = b == 10 ? land.cirrus[i] : land.cirrus[i] / kCirrusGamma;
            L += cirrus * a.e0 * mu / (kPi * d2);
            const double value = std::round((L - off) / gain);
            dn[i] = static_cast<uint16_t>(std::clamp(value, 1.0, 65535.0));
        }
        writeSceneTiff((fs::path(files.input) / (std::string(kBandStem[b]) + ".tif")).string(), dn, spec.pixelSize);
        writeSceneTiff((fs::path(files.truth) / ("RHO_" + std::string(kBandStem[b]) + ".tif")).string(), rho,
                       spec.pixelSize);
    }

    // Classification, terrain and the truth of aerosol and water vapour.
    NdArray<uint8_t> scl(shape), slp(shape), sdw(shape);
    NdArray<uint16_t> asp(shape);
    NdArray<int16_t> dem(shape);
    NdArray<float> aot(shape), wv(shape);
    for (int64_t i = 0; i < n; ++i) {
        switch (static_cast<Cover>(land.cover[i])) {
            case Cover::Vegetation: scl[i] = code("vegetation"); break;
            case Cover::BareSoil: scl[i] = code("bareSoils"); break;
            case Cover::Water: scl[i] = code("water"); break;
            case Cover::Cloud: scl[i] = code("highProbaClouds"); break;
        }
        if (land.cover[i] != static_cast<uint8_t>(Cover::Cloud)) {
            if (land.cloudShadow[i]) scl[i] = code("cloudShadows");
            else if (land.cirrus[i] > 0.01f) scl[i] = code("thinCirrus");
        }
        dem[i] = static_cast<int16_t>(std::lround(land.dem[i]));
        slp[i] = static_cast<uint8_t>(std::lround(land.slope[i]));
        asp[i] = static_cast<uint16_t>(std::lround(land.aspect[i]) % 360);
        sdw[i] = static_cast<uint8_t>(std::lround(std::max(0.0f, cosBeta[i]) * 255.0f));
        aot[i] = static_cast<float>(models.aot(land.visibility[i], land.dem[i] / 1000.0));
        wv[i] = land.waterVapour[i];
    }
    const fs::path in(files.input), truth(files.truth);
    writeSceneTiff((in / "SCL.tif").string(), scl, spec.pixelSize);
    writeSceneTiff((in / "DEM.tif").string(), dem, spec.pixelSize);
    writeSceneTiff((in / "SLP.tif").string(), slp, spec.pixelSize);
    writeSceneTiff((in / "ASP.tif").string(), asp, spec.pixelSize);
    writeSceneTiff((in / "SDW.tif").string(), sdw, spec.pixelSize);
    writeSceneTiff((truth / "AOT.tif").string(), aot, spec.pixelSize);
    writeSceneTiff((truth / "WVP.tif").string(), wv, spec.pixelSize);
    writeSceneTiff((truth / "VIS.tif").string(), land.visibility, spec.pixelSize);

    writeYaml(files.config, items);
    return files;
}

}  // namespace vqr::tools
