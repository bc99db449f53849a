#pragma once
// Closed-form synthetic atmosphere: smooth, physically plausible atmospheric functions at any
// wavelength, visibility, ground altitude, water-vapour column and sun/view geometry. It feeds
// the look-up-table writer and lets scene simulators compute top-of-atmosphere radiance
// without going through the processor's own table interpolation. Formulas: tools/README.md.
#include <string>
#include <vector>

namespace vqr::tools {

enum class AerosolType { Rural, Maritime };
enum class Season { Summer, Winter };

// "rural"/"maritime" (any case, also "RURAL"); throws std::invalid_argument otherwise.
AerosolType parseAerosolType(const std::string& text);
// "summer"/"winter" (any case); throws std::invalid_argument otherwise.
Season parseSeason(const std::string& text);

struct AtmosphereModel {
    AerosolType aerosol = AerosolType::Rural;
    Season season = Season::Summer;
    double waterVapourCm = 2.0;  // precipitable water of the whole column above sea level
};

// Angles in degrees. Relative azimuth 0: sensor on the sun's side (backscatter).
struct Geometry {
    double solarZenith = 0.0;
    double viewZenith = 0.0;
    double relativeAzimuth = 0.0;
};

// Reference albedo of the surroundings in the tabulated irradiance terms and in the
// retrieval's spherical-albedo correction.
inline constexpr double kReferenceAlbedo = 0.15;

// The six quantities of one look-up-table node, in the table's units: path radiance in
// mW cm-2 sr-1 um-1, irradiance terms in mW cm-2 um-1 at 1 AU, the rest dimensionless.
// The irradiance terms are at-sensor terms, as the retrieval's flux equation uses them: the
// ground irradiance times the ground-to-sensor transmittance tdir + tdif at the node's view
// zenith, divided by 1 - 0.15 spha (multiple reflection over the reference albedo).
struct AtmFunctions {
    double lp = 0.0;     // path radiance
    double edift = 0.0;  // diffuse irradiance term (horizontal surface), at the sensor
    double e0t = 0.0;    // direct-sun term per unit cosine of the illumination angle, at the sensor
    double tdir = 0.0;   // direct ground-to-sensor transmittance
    double tdif = 0.0;   // diffuse ground-to-sensor transmittance
    double spha = 0.0;   // spherical albedo of the atmosphere below the sensor
};

// Building blocks, exposed for tests and simulators.
double solarIrradiance(double wavelengthUm);                 // mW cm-2 um-1 at 1 AU
double rayleighDepth(double wavelengthUm, double altitudeKm);
double aerosolDepth550(double visibilityKm, double altitudeKm);
double angstromExponent(AerosolType type);
double aerosolDepth(const AtmosphereModel& m, double wavelengthUm, double visibilityKm, double altitudeKm);
// Gas transmittance (water vapour, oxygen, ozone) along the slant air mass `airMass`.
double gasTransmittance(const AtmosphereModel& m, double wavelengthUm, double altitudeKm, double airMass);

AtmFunctions evaluate(const AtmosphereModel& m, double wavelengthUm, double visibilityKm, double altitudeKm,
                      const Geometry& g);

// The retrieval's spherical-albedo correction rho = rho1 (1 - (rhoMean - 0.15) spha), and the
// flux-equation reflectance rho1 that it turns into `rho` over a uniform surface (rhoMean =
// rho1): the root of spha rho1^2 - (1 + 0.15 spha) rho1 + rho = 0 next to rho. To first order
// in spha it is the physical rho (1 - 0.15 spha) / (1 - spha rho), exactly so at rho = 0.15.
double fluxReflectance(double rho, double spha);
double sphericalAlbedoCorrection(double rho1, double rhoMean, double spha);
// The retrieval's derived terms: the sun-path transmittance max(tdir, 0.01)^(1 / cos(sza))
// and the adjacency weight max(tdif / max(tdir, 0.01), 0).
double sunPathTransmittance(double tdir, double solarZenithDeg);
double adjacencyWeight(double tdir, double tdif);

// Top-of-atmosphere radiance (mW cm-2 sr-1 um-1) over a flat uniform Lambertian surface of
// reflectance `rho` in full view of the sky, at Earth-Sun distance factor 1: the retrieval's
// forward equation lp + rho1 (e0t cos(sza) + edift) / pi with rho1 = fluxReflectance(rho, spha).
double toaRadiance(const AtmFunctions& f, double rho, double solarZenithDeg);

}  // namespace vqr::tools
