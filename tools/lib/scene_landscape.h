#pragma once
// The true ground of a synthetic tile: relief, surface cover, clouds, aerosol and water vapour.
// Everything is drawn from a seed, so a preset always gives the same scene.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/value.h"
#include "numerics/ndarray.h"

namespace vqr::tools {

// Spectrum of the vegetation cover at texture brightness 1. Dense dark vegetation keeps the
// relations the aerosol retrieval assumes: red = ratio x 2.2 um, blue = ratio x red + offset.
struct VegetationSpectrum {
    double swir22 = 0.03;      // 2.2 um
    double red = 0.015;        // 0.665 um
    double blueRatio = 0.5;    // blue (0.443 and 0.49 um) = blueRatio x red + blueOffset
    double blueOffset = 0.005;
    double green = 0.06;
    double nir = 0.33;         // 0.783 ... 0.945 um
};

struct SceneSpec {
    std::string name;
    int64_t rows = 0, cols = 0;
    int resolution = 20;
    double pixelSize = 20.0;   // metres
    double baseElevation = 200.0;   // metres
    double eastElevation = -1.0;    // metres of the right half's flat ground when >= 0 (no relief)
    double reliefHeight = 0.0;      // metres of the highest hill above the base
    double waterShare = 0.0;        // share of the tile under a lake
    bool uniform = false;           // the whole tile one vegetation cover, without texture
    VegetationSpectrum vegetation;
    int64_t cloudBlock = 0;         // side in pixels of a square opaque cloud (with its shadow)
    bool cirrus = false;            // a band of thin cirrus
    // With cirrusRampMax > 0 the cirrus instead rises pixel by pixel, in row-major order, from
    // cirrusRampMin to cirrusRampMax over the whole tile (apparent reflectance at 1.375 µm).
    double cirrusRampMin = 0.0, cirrusRampMax = 0.0;
    // Without a ramp: thin cirrus of this reflectance everywhere beneath the band (0: the band alone).
    double cirrusFloor = 0.0;
    int64_t noDataRows = 0;         // bottom rows without data: class 0 and DN 0 in every band
    double visibilityMin = 20.0, visibilityMax = 40.0;   // km, truth field range
    double configVisibility = 0.0;                        // km; 0: the middle of the truth range
    // Water vapour: a smooth field between the two values at sea level, thinned with the
    // ground's height; or, with `waterVapourHalves`, the column above the ground of the upper
    // (min) and the lower (max) half of the tile.
    double waterVapourMin = 1.0, waterVapourMax = 2.0;   // cm
    bool waterVapourHalves = false;
    double sunZenith = 35.0, sunAzimuth = 150.0;          // degrees at the tile centre
    double viewZenithWest = 8.0, viewZenithEast = 2.0;    // degrees at the left and right edge
    double viewAzimuth = 100.0;
    double angleSpread = 1.0;       // factor on the corner-to-corner change of the sun angles
    // Configuration values of the preset that differ from the reference configuration.
    std::vector<std::pair<std::string, Value>> config;
    uint32_t seed = 1;
};

// Presets: "tiny" (240 x 300 pixels with relief, every cover, a cloud), "demo" (a 20 m tile of
// 1830 x 1830 pixels, two image cells), the small stage scenes "flat-ddv", "flat-ddv-cirrus",
// "two-cells", "fallback" and "flat-wv", and the whole tiles of the benchmark, "tile20"
// (5490 x 5490 at 20 m) and "tile60" (1830 x 1830 at 60 m). Throws DomainError for another name.
SceneSpec scenePreset(const std::string& name);
// The preset names, in the order above.
std::vector<std::string> scenePresetNames();

// Surface cover of a pixel.
enum class Cover : uint8_t { Vegetation, BareSoil, Water, Cloud };

// The instrument's 13 bands in wavelength order (µm).
inline constexpr double kBandWavelength[13] = {0.443, 0.490, 0.560, 0.665, 0.705, 0.740, 0.783,
                                               0.842, 0.865, 0.945, 1.375, 1.610, 2.190};

struct Landscape {
    NdArray<float> dem;            // metres
    NdArray<float> slope;          // degrees
    NdArray<float> aspect;         // degrees clockwise from north, the way the slope faces
    NdArray<uint8_t> cover;        // Cover
    NdArray<float> vegetation;     // 1 where a land pixel is vegetation, 0 for bare soil
    NdArray<uint8_t> cloudShadow;  // 1 where a cloud hides the sun
    NdArray<float> cirrus;         // apparent reflectance of thin cirrus at 1.375 µm
    NdArray<float> visibility;     // km
    NdArray<float> waterVapour;    // cm above the pixel
    NdArray<float> brightness;     // factor on the land covers' spectra
    VegetationSpectrum spectrum;   // of the vegetation cover
};

Landscape makeLandscape(const SceneSpec& spec);

// Nominal surface reflectance of band `band` (0-12) at flat index i. In the bands where
// vegetationSeenByTheFluxEquation holds, a vegetation pixel's value is the reflectance that the
// aerosol inversion's flux equation gives over a uniform surface of that cover; the scene writer
// turns it into the truth with the retrieval's spherical-albedo correction.
float surfaceReflectance(const Landscape& land, int band, int64_t i);
// Blue (0.443, 0.49 um), red and 2.2 um: the bands of the aerosol inversion's relations.
inline bool vegetationSeenByTheFluxEquation(int band) { return band == 0 || band == 1 || band == 3 || band == 12; }

// Sun and view angles at a pixel, varying bilinearly between the corner values.
struct PixelGeometry {
    double sunZenith, sunAzimuth, viewZenith, viewAzimuth;
};
// The 2 x 2 corner grids [upper left, upper right; lower left, lower right] of a spec.
struct CornerGrids {
    double sunZenith[2][2], sunAzimuth[2][2], viewZenith[2][2], viewAzimuth[2][2];
};
CornerGrids cornerGrids(const SceneSpec& spec);
PixelGeometry pixelGeometry(const CornerGrids& g, int64_t row, int64_t col, int64_t rows, int64_t cols);

}  // namespace vqr::tools
