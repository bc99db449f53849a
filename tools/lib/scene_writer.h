#pragma once
// Writes a synthetic scene folder: configuration, the tile's GeoTIFF files, the look-up tables
// and the truth the processor should retrieve.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/value.h"
#include "scene_landscape.h"

namespace vqr::tools {

// The atmosphere seen by one pixel in one band, in the terms the processor's inversion uses.
struct BandAtmosphere {
    double pathRadiance;       // mW cm-2 sr-1 µm-1
    double directIrradiance;   // direct-sun irradiance term (times the illumination cosine)
    double diffuseIrradiance;  // diffuse irradiance term
    double sunTransmittance;   // direct transmittance along the sun path
    double diffuseRatio;       // diffuse over direct ground-to-sensor transmittance
    double sphericalAlbedo;
};

struct PixelState {
    double visibilityKm, elevationKm, waterVapourCm;
    PixelGeometry geometry;
};

// Band 0-12 of the instrument at the pixel's own state.
using AtmosphereModel = std::function<BandAtmosphere(int band, const PixelState&)>;
// Aerosol optical thickness at 550 nm for a visibility (km) at an elevation (km).
using AotModel = std::function<double(double visibilityKm, double elevationKm)>;

struct SceneModels {
    AtmosphereModel atmosphere;
    AotModel aot;
    // Writes the look-up-table files into a folder; returns their paths.
    std::function<std::vector<std::string>(const std::string& folder)> writeTables;
    // The configuration of the tile: every attribute with its value, in file order.
    std::function<std::vector<std::pair<std::string, Value>>(const SceneSpec&, const Landscape&)> configuration;
};

struct SceneFiles {
    std::string folder, config, input, output, truth, lut;
};

// Apparent top-of-atmosphere radiance and digital numbers of every band, the classification,
// the terrain rasters and the truth. `bands` are the instrument band numbers written.
SceneFiles writeScene(const SceneSpec& spec, const std::string& folder, const SceneModels& models,
                      const std::vector<int>& bands);

// Top-of-atmosphere radiance of a pixel whose ground has reflectance `rho`, background
// reflectance `rhoBackground` and illumination cosine `cosBeta` (sky-view share `skyView`).
double topOfAtmosphereRadiance(const BandAtmosphere& a, double rho, double rhoBackground, double cosBeta,
                               bool sunlit, double skyView, double cosSunZenith, double d2);

}  // namespace vqr::tools
