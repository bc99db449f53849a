#include "scene_landscape.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "interfaces/errors.h"

namespace vqr::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Smooth random field in 0..1: a sum of a few plane waves of random direction and phase.
class SmoothField {
public:
    SmoothField(std::mt19937& rng, double wavelengthPixels, int waves = 6) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int i = 0; i < waves; ++i) {
            const double angle = 2.0 * kPi * u(rng);
            const double k = 2.0 * kPi / (wavelengthPixels * (0.6 + 0.8 * u(rng)));
            waves_.push_back({k * std::cos(angle), k * std::sin(angle), 2.0 * kPi * u(rng)});
        }
    }
    double operator()(double r, double c) const {
        double s = 0.0;
        for (const auto& w : waves_) s += std::sin(w.kr * r + w.kc * c + w.phase);
        return std::clamp(0.5 + 0.25 * s / std::sqrt(static_cast<double>(waves_.size()) * 0.5), 0.0, 1.0);
    }

private:
    struct Wave {
        double kr, kc, phase;
    };
    std::vector<Wave> waves_;
};

// Reflectance spectra of the pure covers, band by band in wavelength order. The vegetation
// spectrum's red, blue, green, near-infrared and 2.2 um values come from VegetationSpectrum.
constexpr float kVegetation[13] = {0.02f, 0.02f, 0.06f, 0.015f, 0.09f, 0.22f, 0.29f,
                                   0.32f, 0.33f, 0.33f, 0.30f, 0.10f, 0.03f};
constexpr float kSoil[13] = {0.09f, 0.11f, 0.15f, 0.21f, 0.23f, 0.25f, 0.27f,
                             0.28f, 0.29f, 0.29f, 0.26f, 0.35f, 0.30f};
// Water stays above 1 % in the near infrared, where the aerosol checks cut darker water off.
constexpr float kWater[13] = {0.06f,  0.055f, 0.045f, 0.025f, 0.02f,  0.018f, 0.016f,
                              0.015f, 0.015f, 0.013f, 0.002f, 0.004f, 0.003f};
constexpr float kCloud[13] = {0.55f, 0.56f, 0.57f, 0.58f, 0.58f, 0.58f, 0.58f,
                              0.58f, 0.58f, 0.55f, 0.35f, 0.45f, 0.35f};

// Configuration values every scene sets: a visibility map smoothed over 1 km, as the
// processor's examples use (a window of 100 km makes the map constant).
void commonConfig(SceneSpec& s) { s.config.emplace_back("AC_Ddv_Smooting_Window", Value(1.0)); }

// A preset's own configuration values: the aerosol scenes' Earth-Sun distance factor is not 1,
// so that a missing or doubled d2 shows; flat-ddv asks for the cirrus correction. (Kept out of
// line: inlined into scenePreset, GCC 12 warns of an uninitialised Value it cannot reach.)
[[gnu::noinline]] void sunDistance(SceneSpec& s) { s.config.push_back({"d2", Value(0.97)}); }
// One geometry over the whole tile (the view zenith only 0.2 deg higher along the bottom): the
// inversion works with a cell's mean angles, the scene with each pixel's own, and across the
// default 8 ... 2 deg view zeniths flat-ddv's indices spread from 47 to 42.
void constantGeometry(SceneSpec& s, double viewZenith) {
    s.viewZenithWest = s.viewZenithEast = viewZenith;
    s.angleSpread = 0.0;
}
[[gnu::noinline]] void cirrusAskedFor(SceneSpec& s) { s.config.push_back({"icirrus", Value(int64_t{1})}); }

}  // namespace

std::vector<std::string> scenePresetNames() {
    return {"tiny", "demo", "flat-ddv", "flat-ddv-cirrus", "two-cells", "fallback", "flat-wv", "tile20", "tile60"};
}

SceneSpec scenePreset(const std::string& name) {
    SceneSpec s;
    s.name = name;
    commonConfig(s);
    // Thin cirrus under the band of the large tiles: enough, over their land, for the cirrus
    // correction to switch on (a mean of 60 in 1/10000 at 1.375 um), below the thin-cirrus class.
    constexpr double kCirrusFloor = 0.0055;
    // The middle of the interval of fine visibility index 45.
    constexpr double kVisibility45 = 22.91;
    if (name == "tiny") {
        s.rows = 240;
        s.cols = 300;
        s.reliefHeight = 500.0;
        s.waterShare = 0.08;
        s.cloudBlock = 30;
        s.noDataRows = 2;  // the tile's edge: rasters written by the run hold 0 there
        s.cirrus = true;
        // Thin cirrus over the whole tile, rising from 0.005 to 0.0095 down the rows: above
        // the 60 DN mean over land that switches the cirrus correction on, and below the
        // 0.01 of the thin-cirrus class, so every clear land pixel judges the correction.
        s.cirrusRampMin = 0.005;
        s.cirrusRampMax = 0.0095;
        s.seed = 7;
    } else if (name == "demo") {
        s.rows = 1830;
        s.cols = 1830;
        s.baseElevation = 250.0;
        s.reliefHeight = 1600.0;
        s.waterShare = 0.06;
        s.cloudBlock = 150;
        s.cirrus = true;
        s.cirrusFloor = kCirrusFloor;
        s.seed = 2026;
    } else if (name == "tile20" || name == "tile60") {
        // Whole tiles for the benchmark: 110 km at 20 m and at 60 m.
        const bool sixty = name == "tile60";
        s.rows = s.cols = sixty ? 1830 : 5490;
        s.resolution = sixty ? 60 : 20;
        s.pixelSize = sixty ? 60.0 : 20.0;
        s.baseElevation = 250.0;
        s.reliefHeight = 1600.0;
        s.waterShare = 0.06;
        s.cloudBlock = sixty ? 150 : 450;
        s.cirrus = true;
        s.cirrusFloor = kCirrusFloor;
        s.seed = 2027;
    } else if (name == "flat-ddv") {
        // One cell of one dark-vegetation cover: the aerosol inversion meets no adjacency term.
        s.rows = 200;
        s.cols = 200;
        s.uniform = true;
        s.visibilityMin = s.visibilityMax = kVisibility45;
        s.waterVapourMin = s.waterVapourMax = 1.5;
        // The last row holds no data; the cirrus correction is asked for, and the cirrus
        // stage must switch it off (no cirrus above the atmosphere).
        s.noDataRows = 1;
        constantGeometry(s, 2.0);
        cirrusAskedFor(s);
        sunDistance(s);
        s.seed = 11;
    } else if (name == "flat-ddv-cirrus") {
        // flat-ddv under thin cirrus rising from 0.008 to 0.02 across the tile: the cirrus-on-red
        // scatter of one vegetation cover has the slope 1 / 0.6.
        s.rows = 200;
        s.cols = 200;
        s.uniform = true;
        s.cirrus = true;
        s.cirrusRampMin = 0.008;
        s.cirrusRampMax = 0.02;
        constantGeometry(s, 2.0);
        s.visibilityMin = s.visibilityMax = kVisibility45;
        s.waterVapourMin = s.waterVapourMax = 1.5;
        sunDistance(s);
        s.seed = 15;
    } else if (name == "two-cells") {
        // Two cell columns whose mean angles differ: a wide view-zenith range and a sun that
        // moves across the tile; one dark-vegetation cover without texture, so that the cell-mean
        // adjacency term of the inversion vanishes.
        s.rows = 64;
        s.cols = 1000;
        s.uniform = true;
        // View zeniths of 3 ... 1 deg: the table's view-zenith nodes are 10 deg apart, and with
        // 11 ... 1 deg the cells came back at mean indices 43.0 and 44.1 on one cover.
        s.viewZenithWest = 3.0;
        s.viewZenithEast = 1.0;
        s.angleSpread = 20.0;
        s.visibilityMin = s.visibilityMax = kVisibility45;
        s.waterVapourMin = s.waterVapourMax = 1.5;
        sunDistance(s);
        s.seed = 12;
    } else if (name == "fallback") {
        // Bright vegetation only: no dark reference pixel, red reflectance the configured
        // reference of bright vegetation.
        s.rows = 200;
        s.cols = 200;
        s.uniform = true;
        s.vegetation = VegetationSpectrum{0.15, 0.03, 0.5, 0.005, 0.07, 0.45};
        s.visibilityMin = s.visibilityMax = kVisibility45;
        s.configVisibility = 15.0;
        // The bright-vegetation estimate works with the nadir geometry (view zenith 0).
        constantGeometry(s, 0.0);
        s.waterVapourMin = s.waterVapourMax = 1.5;
        s.config.emplace_back("AC_Red_Ref_Refl_Th", Value(0.03));
        sunDistance(s);
        s.seed = 13;
    } else if (name == "flat-wv") {
        s.rows = 200;
        s.cols = 200;
        s.eastElevation = 1250.0;
        s.visibilityMin = s.visibilityMax = kVisibility45;
        s.waterVapourMin = 0.7;
        s.waterVapourMax = 2.5;
        s.waterVapourHalves = true;
        s.seed = 14;
    } else {
        throw DomainError("unknown scene preset '" + name +
                          "' (tiny, demo, flat-ddv, flat-ddv-cirrus, two-cells, fallback, flat-wv, tile20 or tile60)");
    }
    return s;
}

CornerGrids cornerGrids(const SceneSpec& s) {
    CornerGrids g{};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            // Over a tile the sun moves a little; the view zenith changes across the swath.
            g.sunZenith[r][c] = s.sunZenith + s.angleSpread * ((r ? 0.15 : -0.15) + (c ? 0.1 : -0.1));
            g.sunAzimuth[r][c] = s.sunAzimuth + s.angleSpread * ((r ? -0.3 : 0.3) + (c ? 0.4 : -0.4));
            g.viewZenith[r][c] = (c ? s.viewZenithEast : s.viewZenithWest) + (r ? 0.2 : 0.0);
            g.viewAzimuth[r][c] = s.viewAzimuth + (r ? 0.5 : 0.0);
        }
    return g;
}

PixelGeometry pixelGeometry(const CornerGrids& g, int64_t row, int64_t col, int64_t rows, int64_t cols) {
    const double y = rows > 1 ? static_cast<double>(row) / static_cast<double>(rows - 1) : 0.0;
    const double x = cols > 1 ? static_cast<double>(col) / static_cast<double>(cols - 1) : 0.0;
    auto bil = [&](const double v[2][2]) {
        return (1 - y) * ((1 - x) * v[0][0] + x * v[0][1]) + y * ((1 - x) * v[1][0] + x * v[1][1]);
    };
    return {bil(g.sunZenith), bil(g.sunAzimuth), bil(g.viewZenith), bil(g.viewAzimuth)};
}

Landscape makeLandscape(const SceneSpec& s) {
    std::mt19937 rng(s.seed);
    const int64_t R = s.rows, C = s.cols, n = R * C;
    const Shape shape{R, C};
    Landscape L{NdArray<float>(shape), NdArray<float>(shape, 0.0f), NdArray<float>(shape, 0.0f), NdArray<uint8_t>(shape),
                NdArray<float>(shape), NdArray<uint8_t>(shape, uint8_t{0}), NdArray<float>(shape, 0.0f),
                NdArray<float>(shape), NdArray<float>(shape), NdArray<float>(shape), s.vegetation};
    const double size = static_cast<double>(std::max(R, C));

    // Relief: a few broad hills and a ridge on a smooth undulation.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    struct Hill {
        double r, c, radius, height;
    };
    std::vector<Hill> hills;
    for (int i = 0; i < 5; ++i)
        hills.push_back({u(rng) * R, u(rng) * C, (0.12 + 0.15 * u(rng)) * size, (0.4 + 0.6 * u(rng))});
    // Smaller, steeper hills for slopes that face the sun and slopes that face away.
    for (int i = 0; i < 10; ++i)
        hills.push_back({u(rng) * R, u(rng) * C, (0.03 + 0.04 * u(rng)) * size, (0.15 + 0.25 * u(rng))});
    const SmoothField undulation(rng, size / 3.0);
    double hmax = 1e-9;
    std::vector<double> h(static_cast<size_t>(n));
    for (int64_t r = 0; r < R; ++r)
        for (int64_t c = 0; c < C; ++c) {
            double v = 0.15 * undulation(r, c);
            for (const auto& hl : hills) {
                const double d2 = ((r - hl.r) * (r - hl.r) + (c - hl.c) * (c - hl.c)) / (hl.radius * hl.radius);
                v += hl.height * std::exp(-d2);
            }
            h[static_cast<size_t>(r * C + c)] = v;
            hmax = std::max(hmax, v);
        }
    // A lake fills the lowest ground up to the level that covers the wanted share.
    std::vector<double> sorted(h);
    const size_t lakeIndex = static_cast<size_t>(s.waterShare * static_cast<double>(n));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(lakeIndex), sorted.end());
    const double lakeLevel = s.waterShare > 0 ? sorted[lakeIndex] : -1.0;
    for (int64_t i = 0; i < n; ++i) {
        const double v = std::max(h[static_cast<size_t>(i)], lakeLevel);  // the lake surface is flat
        L.dem[i] = static_cast<float>(s.baseElevation + s.reliefHeight * v / hmax);
        // Flat ground in two halves: a terrace without slopes.
        if (s.reliefHeight <= 0.0 && s.eastElevation >= 0.0 && i % C >= C / 2) L.dem[i] = static_cast<float>(s.eastElevation);
    }

    // Slope and aspect from central differences (north is up); terraces have none.
    if (s.reliefHeight > 0.0)
        for (int64_t r = 0; r < R; ++r)
            for (int64_t c = 0; c < C; ++c) {
                const int64_t r0 = std::max<int64_t>(r - 1, 0), r1 = std::min(r + 1, R - 1);
                const int64_t c0 = std::max<int64_t>(c - 1, 0), c1 = std::min(c + 1, C - 1);
                const double dzdx = (L.dem(r, c1) - L.dem(r, c0)) / (static_cast<double>(c1 - c0) * s.pixelSize);
                const double dzdn = (L.dem(r0, c) - L.dem(r1, c)) / (static_cast<double>(r1 - r0) * s.pixelSize);
                const double g = std::sqrt(dzdx * dzdx + dzdn * dzdn);
                L.slope(r, c) = static_cast<float>(std::atan(g) / kDeg);
                double az = g > 0 ? std::atan2(-dzdx, -dzdn) / kDeg : 0.0;
                if (az < 0) az += 360.0;
                L.aspect(r, c) = static_cast<float>(az);
            }

    // Cover: vegetation and bare soil in patches, the lake, a cloud.
    const SmoothField vegField(rng, size / 5.0);
    const SmoothField visField(rng, size / 1.5, 3);
    const SmoothField wvField(rng, size / 1.5, 3);
    const SmoothField texture(rng, 7.0, 8);
    const int64_t cloudRow = R * 3 / 16, cloudCol = C * 2 / 3 - s.cloudBlock / 2;
    for (int64_t r = 0; r < R; ++r)
        for (int64_t c = 0; c < C; ++c) {
            const int64_t i = r * C + c;
            const bool vegetated = s.uniform || vegField(r, c) >= 0.5;
            L.vegetation[i] = vegetated ? 1.0f : 0.0f;
            Cover cover = vegetated ? Cover::Vegetation : Cover::BareSoil;
            if (h[static_cast<size_t>(i)] <= lakeLevel) cover = Cover::Water;
            if (r >= cloudRow && r < cloudRow + s.cloudBlock && c >= cloudCol && c < cloudCol + s.cloudBlock) cover = Cover::Cloud;
            L.cover[i] = static_cast<uint8_t>(cover);
            L.visibility[i] = static_cast<float>(s.visibilityMin + (s.visibilityMax - s.visibilityMin) * visField(r, c));
            if (s.waterVapourHalves) {
                L.waterVapour[i] = static_cast<float>(r < R / 2 ? s.waterVapourMin : s.waterVapourMax);
            } else {
                // Water vapour above the pixel falls off with its elevation (scale height 2 km).
                const double wv0 = s.waterVapourMin + (s.waterVapourMax - s.waterVapourMin) * wvField(r, c);
                L.waterVapour[i] = static_cast<float>(wv0 * std::exp(-L.dem[i] / 2000.0));
            }
            // Brightness texture inside each cover, the same factor on every band's base value.
            L.brightness[i] = s.uniform ? 1.0f : static_cast<float>(0.8 + 0.4 * texture(r, c));
        }

    // Cloud shadow: the cloud darkens the ground away from the sun (clouds 2 km high).
    if (s.cloudBlock > 0) {
        const double reach = 2000.0 * std::tan(s.sunZenith * kDeg) / s.pixelSize;
        const double east = -std::sin(s.sunAzimuth * kDeg) * reach, north = -std::cos(s.sunAzimuth * kDeg) * reach;
        const int64_t dc = std::llround(east), dr = std::llround(-north);
        for (int64_t r = 0; r < R; ++r)
            for (int64_t c = 0; c < C; ++c) {
                if (L.cover(r, c) != static_cast<uint8_t>(Cover::Cloud)) continue;
                const int64_t rr = r + dr, cc = c + dc;
                if (rr < 0 || rr >= R || cc < 0 || cc >= C) continue;
                if (L.cover(rr, cc) != static_cast<uint8_t>(Cover::Cloud)) L.cloudShadow(rr, cc) = 1;
            }
    }
    // Thin cirrus: a ramp over the tile, or a diagonal band across the lower half.
    if (s.cirrus && s.cirrusRampMax > 0.0) {
        const double last = static_cast<double>(std::max<int64_t>(n - 1, 1));
        for (int64_t i = 0; i < n; ++i)
            L.cirrus[i] = static_cast<float>(s.cirrusRampMin + (s.cirrusRampMax - s.cirrusRampMin) * static_cast<double>(i) / last);
    } else if (s.cirrus) {
        for (int64_t r = 0; r < R; ++r)
            for (int64_t c = 0; c < C; ++c) {
                const double d = (static_cast<double>(r) - 0.65 * R - 0.3 * static_cast<double>(c)) / (0.12 * size);
                L.cirrus(r, c) = static_cast<float>(s.cirrusFloor + (0.02 - s.cirrusFloor) * std::exp(-d * d));
            }
    }
    return L;
}

float surfaceReflectance(const Landscape& land, int band, int64_t i) {
    switch (static_cast<Cover>(land.cover[i])) {
        case Cover::Water: return kWater[band];
        case Cover::Cloud: return kCloud[band];
        default: break;
    }
    const double k = land.brightness[i];
    if (land.vegetation[i] < 0.5f) return static_cast<float>(k * kSoil[band]);
    const VegetationSpectrum& v = land.spectrum;
    switch (band) {
        case 0:
        case 1: return static_cast<float>(v.blueRatio * (k * v.red) + v.blueOffset);
        case 2: return static_cast<float>(k * v.green);
        case 3: return static_cast<float>(k * v.red);
        case 6:
        case 7:
        case 8:
        case 9: return static_cast<float>(k * v.nir);
        case 12: return static_cast<float>(k * v.swir22);
        default: return static_cast<float>(k * kVegetation[band]);
    }
}

}  // namespace vqr::tools
