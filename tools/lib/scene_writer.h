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

// The atmosphere seen by one pixel in one band: the six table quantities of the closed-form
// atmosphere (path radiance in mW cm-2 sr-1 µm-1, irradiance terms in mW cm-2 µm-1 at 1 AU)
// and the solar irradiance above the atmosphere.
struct BandAtmosphere {
    double lp;      // path radiance
    double edift;   // diffuse irradiance on a horizontal surface at the ground
    double e0t;     // direct-sun irradiance per unit cosine of the illumination angle
    double tdir;    // direct ground-to-sensor transmittance
    double tdif;    // diffuse ground-to-sensor transmittance
    double spha;    // spherical albedo
    double e0;      // solar irradiance above the atmosphere
};

struct PixelState {
    double visibilityKm, elevationKm, waterVapourCm;
    PixelGeometry geometry;
};

// Band 0-12 of the instrument at the pixel's own state.
using PixelAtmosphere = std::function<BandAtmosphere(int band, const PixelState&)>;
// Aerosol optical thickness at 550 nm for a visibility (km) at an elevation (km).
using AotModel = std::function<double(double visibilityKm, double elevationKm)>;

struct SceneModels {
    PixelAtmosphere atmosphere;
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

// Top-of-atmosphere radiance of a pixel of reflectance `rho` amid surroundings of mean
// reflectance `rhoBackground`, lit under the illumination cosine `cosBeta` (no direct sun
// when not `sunlit`) with the share `skyView` of the sky in view. On flat open ground of one
// reflectance it is the closed-form atmosphere's own lp + (tdir + tdif) ρ (e0t μs + edift) /
// (π (1 − spha ρ)), divided by the Earth-Sun distance factor d2.
double topOfAtmosphereRadiance(const BandAtmosphere& a, double rho, double rhoBackground, double cosBeta,
                               bool sunlit, double skyView, double cosSunZenith, double d2);

}  // namespace vqr::tools
