#pragma once
// The true ground of a synthetic tile: relief, surface cover, clouds, aerosol and water vapour.
// Everything is drawn from a seed, so a preset always gives the same scene.
#include <cstdint>
#include <string>

#include "numerics/ndarray.h"

namespace vqr::tools {

struct SceneSpec {
    std::string name;
    int64_t rows = 0, cols = 0;
    int resolution = 20;
    double pixelSize = 20.0;   // metres
    double baseElevation = 200.0;   // metres
    double reliefHeight = 0.0;      // metres of the highest hill above the base
    double waterShare = 0.0;        // share of the tile under a lake
    bool clouds = false;            // opaque clouds with their shadows
    bool cirrus = false;            // a band of thin cirrus
    double visibilityMin = 20.0, visibilityMax = 40.0;   // km, truth field range
    double waterVapourMin = 1.0, waterVapourMax = 2.0;   // cm at sea level
    double sunZenith = 35.0, sunAzimuth = 150.0;          // degrees at the tile centre
    double viewZenithWest = 8.0, viewZenithEast = 2.0;    // degrees at the left and right edge
    double viewAzimuth = 100.0;
    uint32_t seed = 1;
};

// "tiny": a few hundred pixels a side, for tests; "demo": a 20 m tile of 1830 x 1830 pixels
// (two image cells). Throws DomainError for another name.
SceneSpec scenePreset(const std::string& name);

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
    NdArray<float> vegetation;     // share of dense vegetation in a land pixel, 0..1
    NdArray<uint8_t> cloudShadow;  // 1 where a cloud hides the sun
    NdArray<float> cirrus;         // apparent reflectance of thin cirrus at 1.375 µm
    NdArray<float> visibility;     // km
    NdArray<float> waterVapour;    // cm above the pixel
    NdArray<float> brightness;     // factor on the land covers' spectra
};

Landscape makeLandscape(const SceneSpec& spec);

// True surface reflectance of band `band` (0-12) at flat index i.
float surfaceReflectance(const Landscape& land, int band, int64_t i);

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
