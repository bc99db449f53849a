#include "scene_writer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "cirrus/cirrus_height.h"
#include "core/nadir_geometry.h"
#include "interfaces/errors.h"
#include "lut_model.h"
#include "scene_geotiff.h"
#include "scene_yaml.h"

namespace fs = std::filesystem;

namespace vqr::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kCirrusGamma = 0.6;        // the true cirrus factor: reflectance at 1.375 µm over its share below 1.5 µm
constexpr int kSearchBand = 12;             // 2.19 µm: the band of the dark-vegetation reference search

const char* const kBandStem[13] = {"B01", "B02", "B03", "B04", "B05", "B06", "B07",
                                   "B08", "B8A", "B09", "B10", "B11", "B12"};

const Value& item(const std::map<std::string, Value>& cfg, const std::string& key) {
    auto it = cfg.find(key);
    if (it == cfg.end()) throw ConfigError("scene configuration lacks '" + key + "'");
    return it->second;
}

// Position of an instrument band in the per-band lists of a 20 m or 60 m run (no B08 there).
size_t listPosition(int band) { return static_cast<size_t>(band < 7 ? band : band - 1); }

NdArray<double> cornerGrid(const double v[2][2]) {
    NdArray<double> g(Shape{2, 2});
    for (int64_t r = 0; r < 2; ++r)
        for (int64_t c = 0; c < 2; ++c) g(r, c) = v[r][c];
    return g;
}

}  // namespace

NdArray<double> boxMeanNearest(const NdArray<double>& a, int64_t w) {
    const int64_t R = a.rows(), C = a.cols();
    const double width = static_cast<double>(2 * w + 1);
    // One running mean along a line of n values, the ends repeated beyond the line.
    std::vector<double> cum;
    auto line = [&](auto get, auto put, int64_t n) {
        cum.assign(static_cast<size_t>(n) + 1, 0.0);
        for (int64_t k = 0; k < n; ++k) cum[static_cast<size_t>(k + 1)] = cum[static_cast<size_t>(k)] + get(k);
        const double first = get(0), last = get(n - 1);
        for (int64_t k = 0; k < n; ++k) {
            const int64_t lo = k - w, hi = k + w + 1;
            double sum = cum[static_cast<size_t>(std::min(hi, n))] - cum[static_cast<size_t>(std::max<int64_t>(lo, 0))];
            if (lo < 0) sum += static_cast<double>(-lo) * first;
            if (hi > n) sum += static_cast<double>(hi - n) * last;
            put(k, sum / width);
        }
    };
    NdArray<double> tmp(Shape{R, C}), out(Shape{R, C});
    for (int64_t r = 0; r < R; ++r)
        line([&](int64_t c) { return a(r, c); }, [&](int64_t c, double v) { tmp(r, c) = v; }, C);
    for (int64_t c = 0; c < C; ++c)
        line([&](int64_t r) { return tmp(r, c); }, [&](int64_t r, double v) { out(r, c) = v; }, R);
    return out;
}

NdArray<double> cloudFilled(const NdArray<double>& src, const std::vector<uint8_t>& cloudy) {
    if (cloudy.empty()) return src;
    const int64_t n = src.size();
    double sum = 0.0;
    int64_t clear = 0;
    for (int64_t i = 0; i < n; ++i)
        if (!cloudy[static_cast<size_t>(i)]) sum += src[i], ++clear;
    if (clear == 0) return src;
    const double clearMean = sum / static_cast<double>(clear);
    NdArray<double> out = src;
    for (int64_t i = 0; i < n; ++i)
        if (cloudy[static_cast<size_t>(i)]) out[i] = clearMean;
    return out;
}

NdArray<float> correctedReflectance(const NdArray<double>& rho1, const std::vector<float>& q, const std::vector<float>& spha,
                                    const std::vector<uint8_t>& cloudy, int64_t nadj, bool albedoOnly) {
    const NdArray<double> m = albedoOnly ? rho1 : boxMeanNearest(cloudFilled(rho1, cloudy), nadj);
    NdArray<float> rho(rho1.shape());
    for (int64_t i = 0; i < rho1.size(); ++i) {
        const size_t k = static_cast<size_t>(i);
        const double mi = albedoOnly ? rho1[i] : std::max(m[i], 0.0), qi = albedoOnly ? 0.0 : q[k];
        rho[i] = static_cast<float>((rho1[i] + qi * (rho1[i] - mi)) * (1.0 - (mi - kReferenceAlbedo) * spha[k]));
    }
    return rho;
}

NdArray<double> fluxReflectanceField(const NdArray<float>& rho, const std::vector<float>& q, const std::vector<float>& spha,
                                     const std::vector<uint8_t>& cloudy, int64_t nadj, bool albedoOnly) {
    const int64_t n = rho.size();
    NdArray<double> rho1(rho.shape());
    for (int64_t i = 0; i < n; ++i) rho1[i] = fluxReflectance(rho[i], spha[static_cast<size_t>(i)]);
    if (albedoOnly) return rho1;
    // A contraction: the mean enters with the weight q / (1 + q) < 1 and through the small s.
    for (int iter = 0; iter < 200; ++iter) {
        const NdArray<double> m = boxMeanNearest(cloudFilled(rho1, cloudy), nadj);
        double change = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(i);
            const double mi = std::max(m[i], 0.0);
            const double next = (rho[i] / (1.0 - (mi - kReferenceAlbedo) * spha[k]) + q[k] * mi) / (1.0 + q[k]);
            change = std::max(change, std::fabs(next - rho1[i]));
            rho1[i] = next;
        }
        if (change < 1e-10) break;
    }
    return rho1;
}

double topOfAtmosphereRadiance(const BandAtmosphere& a, double rho1, double cosBeta, bool sunlit, double skyView,
                               double terrainFlux, double cosSunZenith, double d2) {
    const double b = sunlit ? 1.0 : 0.0;
    // The diffuse light splits by the sun-path transmittance into a part around the sun, which
    // follows the direct beam's geometry, and an isotropic part from the visible sky.
    const double flux = a.e0t * cosBeta * b + a.edift * (b * a.tsun * cosBeta / cosSunZenith + (1.0 - b * a.tsun) * skyView);
    return (a.lp + rho1 * (flux + terrainFlux) / kPi) / d2;
}

double terrainReflectedFlux(const BandAtmosphere& a, double cosSunZenith, double skyView, double skyViewMean,
                            double rhoTerrain) {
    const double x = (1.0 - skyView) * rhoTerrain, xa = (1.0 - skyViewMean) * rhoTerrain;
    return std::max((a.e0t * cosSunZenith + a.edift) * x / (1.0 - xa), a.e0t * cosSunZenith * 0.01);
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
    auto code = [&](const char* key) { return static_cast<uint8_t>(item(cfg, key).asInt()); };

    models.writeTables(files.lut);

    const int64_t R = spec.rows, C = spec.cols, n = R * C;
    const Shape shape{R, C};
    const CornerGrids grids = cornerGrids(spec);

    // The retrieval's windows: the adjacency half-width (at least three pixels of range, odd)
    // and the radius of the terrain neighbourhood.
    const double adjKm = std::max(item(cfg, "adj_km").toReal(), 3.0 * spec.pixelSize * 0.001);
    int64_t nadj = static_cast<int64_t>(adjKm * 1000.0 / spec.pixelSize + 0.5);
    if (nadj % 2 == 0) ++nadj;
    int64_t nfRad = std::max<int64_t>(static_cast<int64_t>(item(cfg, "AC_Rng_Nbhd_Terrain_Corr").toReal() * 1000.0 / spec.pixelSize), 3);
    nfRad = std::min(nfRad, std::min(C / 2 - 2, R / 2 - 2));
    // Terrain-reflected light where the processor's terrain stage does not take the tile for
    // quasi-flat (height range below 300 m and few steep pixels).
    const auto [demLo, demHi] = std::minmax_element(land.dem.begin(), land.dem.end());
    int64_t steep = 0;
    const double slopeTh = item(cfg, "AC_Slope_Th").toReal();
    for (int64_t i = 0; i < n; ++i) steep += land.slope[i] > slopeTh ? 1 : 0;
    const bool quasiFlat = *demHi - *demLo < 300.0f &&
                           static_cast<double>(steep) < item(cfg, "AC_Topo_Corr_Th").toReal() * static_cast<double>(n);
    const bool terrain = !quasiFlat && item(cfg, "AC_Max_Nr_Topo_Iter").toReal() > 0;
    // The one sun zenith with which the dark-vegetation search computes every pixel's 2.2 µm reflectance.
    const double searchSunZenith =
        set_nadir_geometry(cornerGrid(grids.sunZenith), cornerGrid(grids.sunAzimuth), cornerGrid(grids.viewZenith),
                           cornerGrid(grids.viewAzimuth), static_cast<int64_t>(item(cfg, "AC_Limit_Area_Path_Rad_Scale").toReal()))[2];

    // Classification first: the retrieval fills cloud and cirrus pixels before its neighbourhood means.
    NdArray<uint8_t> scl(shape);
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
    }
    // Rows without data at the bottom: class 0 here, DN 0 in every band below.
    const int64_t firstNoData = R - std::clamp<int64_t>(spec.noDataRows, 0, R);
    for (int64_t i = firstNoData * C; i < n; ++i) scl[i] = 0;
    std::vector<uint8_t> cloudy(static_cast<size_t>(n));
    int64_t cloudCount = 0;
    for (int64_t i = 0; i < n; ++i) {
        cloudy[static_cast<size_t>(i)] = land.cover[i] == static_cast<uint8_t>(Cover::Cloud) || scl[i] == code("thinCirrus");
        cloudCount += cloudy[static_cast<size_t>(i)];
    }
    // Thin cirrus as the retrieval removes it: its 1.375 um reflectance over the factor (twice the
    // factor from 1.5 um), and the 945 nm band seen through the cirrus transmittance the
    // retrieval derives from the factor under the tile's one sun zenith (a scene with cirrus has
    // it over the whole tile).
    const double tr945 = read_wv_trans945_1375(kCirrusGamma, static_cast<float>(searchSunZenith), 0.0).first;
    const bool fillClouds = static_cast<double>(cloudCount) > 0.01 * static_cast<double>(n) && cloudCount < n;

    // Per-pixel geometry and terrain, shared by all bands: the illumination and sky view as the
    // processor reads them from the written rasters (8-bit illumination, whole-degree slopes).
    std::vector<PixelState> state(static_cast<size_t>(n));
    NdArray<float> cosBeta(shape), skyView(shape);
    NdArray<uint8_t> sunlit(shape), sdw(shape), slp(shape);
    NdArray<double> vsky(shape);
    // The 8-bit illumination the processor reads under a sun at these angles.
    auto illumination = [&](double sunZenith, double sunAzimuth, int64_t i) {
        const bool cloud = land.cover[i] == static_cast<uint8_t>(Cover::Cloud);
        const double s = cloud ? 0.0 : land.slope[i] * kDeg;
        const double cb = std::cos(sunZenith * kDeg) * std::cos(s) +
                          std::sin(sunZenith * kDeg) * std::sin(s) * std::cos((sunAzimuth - land.aspect[i]) * kDeg);
        return static_cast<uint8_t>(std::lround(std::max(0.0, cb) * 255.0));
    };
    // The retrieval raises the illumination of sunlit pixels to 26 / 255.
    auto readIllumination = [](uint8_t sdwValue) { return static_cast<float>(std::max<int>(sdwValue, 26) / 255.0); };
    for (int64_t r = 0; r < R; ++r)
        for (int64_t c = 0; c < C; ++c) {
            const int64_t i = r * C + c;
            const PixelGeometry g = pixelGeometry(grids, r, c, R, C);
            state[static_cast<size_t>(i)] = {land.visibility[i], land.dem[i] / 1000.0, land.waterVapour[i], g};
            sdw[i] = illumination(g.sunZenith, g.sunAzimuth, i);
            slp[i] = static_cast<uint8_t>(std::lround(land.slope[i]));
            cosBeta[i] = readIllumination(sdw[i]);
            sunlit[i] = sdw[i] > 0 && !land.cloudShadow[i];
            const int v = static_cast<int>(0.5 * (1.0 + std::cos(slp[i] * kDeg)) * 100.0 + 0.5);
            vsky[i] = terrain ? v : 100;
            skyView[i] = static_cast<float>(vsky[i] * 0.01);
        }
    const NdArray<double> vskyMean = terrain ? boxMeanNearest(vsky, nfRad) : vsky;

    std::vector<float> lp(static_cast<size_t>(n)), e0t(lp), edift(lp), q(lp), spha(lp), tsun(lp), e0(lp);
    const std::vector<uint8_t> noClouds;
    const std::vector<uint8_t>& fillMask = fillClouds ? cloudy : noClouds;
    for (int b : bands) {
        NdArray<float> rho(shape);
        for (int64_t i = 0; i < n; ++i) {
            rho[i] = surfaceReflectance(land, b, i);
            const BandAtmosphere a = models.atmosphere(b, state[static_cast<size_t>(i)]);
            const size_t k = static_cast<size_t>(i);
            lp[k] = static_cast<float>(a.lp), e0t[k] = static_cast<float>(a.e0t), edift[k] = static_cast<float>(a.edift);
            q[k] = static_cast<float>(a.q), spha[k] = static_cast<float>(a.spha), tsun[k] = static_cast<float>(a.tsun);
            e0[k] = static_cast<float>(a.e0);
        }
        // Vegetation's blue, red and 2.2 um values are those the aerosol inversion computes (the flux
        // equation without the spherical-albedo correction), so its relations hold exactly on a
        // uniform surface; the truth is their spherical-albedo-corrected value.
        if (vegetationSeenByTheFluxEquation(b))
            for (int64_t i = 0; i < n; ++i)
                if (land.cover[i] == static_cast<uint8_t>(Cover::Vegetation))
                    rho[i] = static_cast<float>(sphericalAlbedoCorrection(rho[i], rho[i], spha[static_cast<size_t>(i)]));
        const double wl = kBandWavelength[b];
        const bool albedoOnly = wl > 2.46 || (wl >= 1.35 && wl <= 1.45) || (wl >= 1.8 && wl <= 1.95);
        NdArray<double> rho1 = fluxReflectanceField(rho, q, spha, fillMask, nadj, albedoOnly);
        // The search predicts the red from the 2.2 µm reflectance it computes with its one sun
        // zenith. Where a vegetation pixel's own sun differs, its 2.2 µm radiance is the one it
        // has under that sun, so the search sees the spectrum's value; the pixel's rho1, and the
        // truth, become what that radiance is under the pixel's own sun. Relief is left alone:
        // there the search's flat flux equation departs from the slopes' illumination anyway.
        // (Suns within 1e-6 deg are one: a one-geometry tile's pixels differ from it by rounding.)
        bool searchSun = false;
        if (b == kSearchBand && !terrain)
            for (int64_t i = 0; i < n; ++i) {
                const size_t k = static_cast<size_t>(i);
                const PixelGeometry& g = state[k].geometry;
                if (land.cover[i] != static_cast<uint8_t>(Cover::Vegetation) || std::fabs(g.sunZenith - searchSunZenith) < 1e-6)
                    continue;
                PixelState under = state[k];
                under.geometry.sunZenith = searchSunZenith;
                const BandAtmosphere atSearchSun = models.atmosphere(b, under);
                const float cbSearch = readIllumination(illumination(searchSunZenith, g.sunAzimuth, i));
                const double target = topOfAtmosphereRadiance(atSearchSun, rho1[i], cbSearch, sunlit[i] != 0, skyView[i], 0.0,
                                                              std::cos(searchSunZenith * kDeg), d2);
                const BandAtmosphere own{lp[k], edift[k], e0t[k], 0.0, 0.0, spha[k], e0[k], q[k], tsun[k]};
                const double mu = std::cos(g.sunZenith * kDeg);
                const double dark = topOfAtmosphereRadiance(own, 0.0, cosBeta[i], sunlit[i] != 0, skyView[i], 0.0, mu, d2);
                const double unit = topOfAtmosphereRadiance(own, 1.0, cosBeta[i], sunlit[i] != 0, skyView[i], 0.0, mu, d2) - dark;
                rho1[i] = (target - dark) / unit;
                searchSun = true;
            }
        if (searchSun) rho = correctedReflectance(rho1, q, spha, fillMask, nadj, albedoOnly);
        const NdArray<double> terrainMean = terrain ? boxMeanNearest(cloudFilled(rho1, fillMask), nfRad) : NdArray<double>();
        const size_t p = listPosition(b);
        // Twice the factor from 1.5 um, as the reflectance steps remove it; but the 2.19 um band
        // carries the one factor with which the dark-vegetation search removes it there (the
        // steps then leave half of it in that band's reflectance).
        const double cirrusGamma = wl >= 1.5 && b != kSearchBand ? 2.0 * kCirrusGamma : kCirrusGamma;
        const double cirrusT = spec.cirrus && std::fabs(wl - 0.945) < 0.01 ? tr945 : 1.0;
        const double off = c0.at(p).toReal(), gain = c1.at(p).toReal();
        NdArray<uint16_t> dn(shape);
        for (int64_t i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(i);
            const double mu = std::cos(state[k].geometry.sunZenith * kDeg);
            BandAtmosphere a{lp[k], edift[k], e0t[k], 0.0, 0.0, spha[k], e0[k], q[k], tsun[k]};
            const double ter = terrain ? terrainReflectedFlux(a, mu, skyView[i], vskyMean[i] * 0.01, terrainMean[i]) : 0.0;
            double L = topOfAtmosphereRadiance(a, rho1[i], cosBeta[i], sunlit[i] != 0, skyView[i], ter, mu, d2);
            // Thin cirrus above the atmosphere's scattering layer: an apparent reflectance of its own.
            if (b == 10) {
                L += land.cirrus[i] * a.e0 * mu / (kPi * d2);
            } else {
                L = cirrusT * (L + land.cirrus[i] / cirrusGamma * a.e0 * mu / (kPi * d2));
            }
            const double value = std::round((L - off) / gain);
            dn[i] = i >= firstNoData * C ? uint16_t{0} : static_cast<uint16_t>(std::clamp(value, 1.0, 65535.0));
        }
        writeSceneTiff((fs::path(files.input) / (std::string(kBandStem[b]) + ".tif")).string(), dn, spec.pixelSize);
        writeSceneTiff((fs::path(files.truth) / ("RHO_" + std::string(kBandStem[b]) + ".tif")).string(), rho,
                       spec.pixelSize);
    }

    // Terrain and the truth of aerosol and water vapour.
    NdArray<uint16_t> asp(shape);
    NdArray<int16_t> dem(shape);
    NdArray<float> aot(shape), wv(shape);
    for (int64_t i = 0; i < n; ++i) {
        dem[i] = static_cast<int16_t>(std::lround(land.dem[i]));
        asp[i] = static_cast<uint16_t>(std::lround(land.aspect[i]) % 360);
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
