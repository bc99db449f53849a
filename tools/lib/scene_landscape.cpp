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

double smoothstep(double a, double b, double x) {
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Reflectance spectra of the pure covers, band by band in wavelength order. Dense vegetation
// keeps the red reflectance at half the 2.2 µm one and the blue at half the red one, as the
// aerosol retrieval assumes of dark vegetation.
constexpr float kVegetation[13] = {0.018f, 0.02f, 0.06f, 0.04f, 0.09f, 0.22f, 0.29f,
                                   0.32f,  0.33f, 0.33f, 0.30f, 0.17f, 0.08f};
constexpr float kSoil[13] = {0.09f, 0.11f, 0.15f, 0.21f, 0.23f, 0.25f, 0.27f,
                             0.28f, 0.29f, 0.29f, 0.26f, 0.35f, 0.30f};
constexpr float kWater[13] = {0.06f,  0.055f, 0.045f, 0.02f,  0.012f, 0.008f, 0.006f,
                              0.005f, 0.004f, 0.003f, 0.002f, 0.001f, 0.001f};
constexpr float kCloud[13] = {0.55f, 0.56f, 0.57f, 0.58f, 0.58f, 0.58f, 0.58f,
                              0.58f, 0.58f, 0.55f, 0.35f, 0.45f, 0.35f};

}  // namespace

SceneSpec scenePreset(const std::string& name) {
    SceneSpec s;
    s.name = name;
    if (name == "tiny") {
        s.rows = 240;
        s.cols = 300;
        s.reliefHeight = 500.0;
        s.waterShare = 0.08;
        s.clouds = true;
        s.cirrus = false;
        s.seed = 7;
    } else if (name == "demo") {
        s.rows = 1830;
        s.cols = 1830;
        s.baseElevation = 250.0;
        s.reliefHeight = 1600.0;
        s.waterShare = 0.06;
        s.clouds = true;
        s.cirrus = true;
        s.seed = 2026;
    } else {
        throw DomainError("unknown scene preset '" + name + "' (tiny or demo)");
    }
    return s;
}

CornerGrids cornerGrids(const SceneSpec& s) {
    CornerGrids g{};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            // Over a tile the sun moves a little; the view zenith changes across the swath.
            g.sunZenith[r][c] = s.sunZenith + (r ? 0.15 : -0.15) + (c ? 0.1 : -0.1);
            g.sunAzimuth[r][c] = s.sunAzimuth + (r ? -0.3 : 0.3) + (c ? 0.4 : -0.4);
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
    Landscape L{NdArray<float>(shape), NdArray<float>(shape), NdArray<float>(shape), NdArray<uint8_t>(shape),
                NdArray<float>(shape), NdArray<uint8_t>(shape, uint8_t{0}), NdArray<float>(shape, 0.0f),
                NdArray<float>(shape), NdArray<float>(shape), NdArray<float>(shape)};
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
    }

    // Slope and aspect from central differences (north is up).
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

    // Cover: dense vegetation and bare soil in patches, the lake, clouds.
    const SmoothField vegField(rng, size / 5.0);
    const SmoothField cloudField(rng, size / 6.0);
    const SmoothField visField(rng, size / 1.5, 3);
    const SmoothField wvField(rng, size / 1.5, 3);
    const SmoothField texture(rng, 7.0, 8);
    for (int64_t r = 0; r < R; ++r)
        for (int64_t c = 0; c < C; ++c) {
            const int64_t i = r * C + c;
            const double f = smoothstep(0.46, 0.54, vegField(r, c));
            L.vegetation[i] = static_cast<float>(f);
            Cover cover = f >= 0.5 ? Cover::Vegetation : Cover::BareSoil;
            if (h[static_cast<size_t>(i)] <= lakeLevel) cover = Cover::Water;
            // Clouds only in the upper third, so most of the tile stays clear.
            if (s.clouds && r < R / 3 && cloudField(r, c) > 0.80) cover = Cover::Cloud;
            L.cover[i] = static_cast<uint8_t>(cover);
            L.visibility[i] = static_cast<float>(s.visibilityMin + (s.visibilityMax - s.visibilityMin) * visField(r, c));
            // Water vapour above the pixel falls off with its elevation (scale height 2 km).
            const double wv0 = s.waterVapourMin + (s.waterVapourMax - s.waterVapourMin) * wvField(r, c);
            L.waterVapour[i] = static_cast<float>(wv0 * std::exp(-L.dem[i] / 2000.0));
            // Brightness texture inside each cover, the same factor in every band, so the band
            // ratios of the cover hold at every pixel.
            L.brightness[i] = static_cast<float>(0.8 + 0.4 * texture(r, c));
        }

    // Cloud shadows: each cloud pixel darkens the ground away from the sun (clouds 2 km high).
    if (s.clouds) {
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
    // Thin cirrus: a diagonal band across the lower half.
    if (s.cirrus) {
        for (int64_t r = 0; r < R; ++r)
            for (int64_t c = 0; c < C; ++c) {
                const double d = (static_cast<double>(r) - 0.65 * R - 0.3 * static_cast<double>(c)) / (0.12 * size);
                L.cirrus(r, c) = static_cast<float>(0.02 * std::exp(-d * d));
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
    const float f = land.vegetation[i];
    return land.brightness[i] * (f * kVegetation[band] + (1.0f - f) * kSoil[band]);
}

}  // namespace vqr::tools
