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
// atmosphere (path radiance in mW cm-2 sr-1 µm-1, at-sensor irradiance terms in mW cm-2 µm-1 at
// 1 AU), the solar irradiance above the atmosphere, and the two terms the retrieval derives
// from the table: the adjacency weight q and the sun-path transmittance Ts.
struct BandAtmosphere {
    double lp;      // path radiance
    double edift;   // diffuse irradiance term
    double e0t;     // direct-sun term per unit cosine of the illumination angle
    double tdir;    // direct ground-to-sensor transmittance
    double tdif;    // diffuse ground-to-sensor transmittance
    double spha;    // spherical albedo
    double e0;      // solar irradiance above the atmosphere
    double q = 0.0;     // adjacency weight, tdif / tdir (bridged across absorption windows)
    double tsun = 0.0;  // sun-path direct transmittance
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

// Top-of-atmosphere radiance of a pixel by the retrieval's flux equation: lp plus the
// flux-equation reflectance rho1 times the flux on the pixel over pi, divided by the Earth-Sun
// distance factor d2. The flux is e0t cos(beta) (none when not `sunlit`) plus the diffuse
// term, its share Ts following the direct beam (cos(beta) / cos(sza)) where the pixel is
// sunlit and the rest isotropic over the visible sky `skyView` (0..1), plus `terrainFlux`.
double topOfAtmosphereRadiance(const BandAtmosphere& a, double rho1, double cosBeta, bool sunlit, double skyView,
                               double terrainFlux, double cosSunZenith, double d2);
// The retrieval's terrain-reflected flux: max((e0t cos(sza) + edift) x / (1 - xa),
// 0.01 e0t cos(sza)), x = (1 - skyView) rhoTerrain, xa = (1 - skyViewMean) rhoTerrain, with the
// sky-view factors as fractions and rhoTerrain the neighbourhood mean reflectance.
double terrainReflectedFlux(const BandAtmosphere& a, double cosSunZenith, double skyView, double skyViewMean,
                            double rhoTerrain);

// `src` with every pixel that `cloudy` marks set to the mean of the others (unchanged when
// `cloudy` is empty or marks every pixel): the retrieval's cloud filling before its
// neighbourhood means.
NdArray<double> cloudFilled(const NdArray<double>& src, const std::vector<uint8_t>& cloudy);

// The flux-equation reflectance rho1 of every pixel: the field that the retrieval's adjacency
// and spherical-albedo corrections, (rho1 + q (rho1 - m)) (1 - (m - 0.15) s) with m the
// cloud-filled mean of rho1 over 2 nadj + 1 pixels (edges repeated) raised to at least 0, turn
// into the true reflectance `rho`; solved by fixed-point iteration. With `albedoOnly` (the
// bands the retrieval corrects for the spherical albedo alone) m is the pixel's own rho1.
// `q` and `spha` hold one value per pixel.
NdArray<double> fluxReflectanceField(const NdArray<float>& rho, const std::vector<float>& q, const std::vector<float>& spha,
                                     const std::vector<uint8_t>& cloudy, int64_t nadj, bool albedoOnly);

// The retrieval's adjacency and spherical-albedo corrections of a flux-equation reflectance
// field, (rho1 + q (rho1 - m)) (1 - (m - 0.15) s) as above: the inverse of fluxReflectanceField.
NdArray<float> correctedReflectance(const NdArray<double>& rho1, const std::vector<float>& q, const std::vector<float>& spha,
                                    const std::vector<uint8_t>& cloudy, int64_t nadj, bool albedoOnly);

// Mean over a square window of width 2 w + 1 centred on each pixel, the raster extended beyond
// its border by repeating the border pixels; the window may be wider than the raster.
NdArray<double> boxMeanNearest(const NdArray<double>& a, int64_t w);

}  // namespace vqr::tools
