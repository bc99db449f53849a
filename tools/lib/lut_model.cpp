#include "lut_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace vqr::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Scale heights in km.
constexpr double kRayleighScaleHeight = 8.0;
constexpr double kWaterScaleHeight = 2.0;
// The processor's visibility-to-optical-depth law: tau550 = exp(a + b ln V) with a and b
// linear in the elevation level (20 m steps) between these nodes, extrapolated beyond them.
constexpr double kAotLevels[3] = {0.0, 36.0, 126.0};
constexpr double kAotA[3] = {1.54641, 1.40593, 0.92664};
constexpr double kAotB[3] = {-0.854022, -0.844382, -0.805663};
constexpr double kLevelHeightKm = 0.02;
// Loss of scattered light along the path radiance's paths (a fraction of it is scattered
// again towards the sensor).
constexpr double kPathLoss = 0.1;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

double gauss(double x, double centre, double width) {
    const double u = (x - centre) / width;
    return std::exp(-0.5 * u * u);
}

double singleScatteringAlbedo(AerosolType t) { return t == AerosolType::Rural ? 0.93 : 0.98; }
double asymmetry(AerosolType t) { return t == AerosolType::Rural ? 0.68 : 0.75; }
double ozoneColumn(Season s) { return s == Season::Summer ? 0.32 : 0.36; }  // atm-cm

// Water-vapour absorption coefficient, per square root of slant column (cm).
double waterAbsorption(double wl) {
    return 0.003                          // continuum
           + 0.03 * gauss(wl, 0.72, 0.008)  //
           + 0.05 * gauss(wl, 0.82, 0.010)  //
           + 0.55 * gauss(wl, 0.94, 0.025)  // band of the water-vapour retrieval
           + 0.35 * gauss(wl, 1.13, 0.025)  //
           + 6.0 * gauss(wl, 1.375, 0.045)  // cirrus band: the ground is hidden
           + 5.0 * gauss(wl, 1.87, 0.06)    //
           + 8.0 * gauss(wl, 2.7, 0.10);
}

double oxygenAbsorption(double wl) { return 1.2 * gauss(wl, 0.762, 0.004) + 0.1 * gauss(wl, 0.688, 0.004); }

double ozoneCrossSection(double wl) { return 0.12 * gauss(wl, 0.60, 0.07); }  // per atm-cm

}  // namespace

AerosolType parseAerosolType(const std::string& text) {
    const std::string t = lower(text);
    if (t == "rural") return AerosolType::Rural;
    if (t == "maritime") return AerosolType::Maritime;
    throw std::invalid_argument("unknown aerosol type '" + text + "' (rural or maritime)");
}

Season parseSeason(const std::string& text) {
    const std::string t = lower(text);
    if (t == "summer") return Season::Summer;
    if (t == "winter") return Season::Winter;
    throw std::invalid_argument("unknown season '" + text + "' (summer or winter)");
}

double solarIrradiance(double wl) {
    constexpr double h = 6.62607015e-34, c = 2.99792458e8, k = 1.380649e-23, T = 5778.0;
    constexpr double sunOverAu2 = 2.1627e-5;  // (solar radius / astronomical unit)^2
    const double lambda = wl * 1e-6;
    const double planck = 2.0 * h * c * c / std::pow(lambda, 5) / std::expm1(h * c / (lambda * k * T));  // W m-2 sr-1 m-1
    return kPi * planck * 1e-6 * sunOverAu2 * 0.1;  // W m-2 um-1 -> mW cm-2 um-1
}

double rayleighDepth(double wl, double z) {
    const double l2 = 1.0 / (wl * wl);
    return 0.008569 * l2 * l2 * (1.0 + 0.0113 * l2 + 0.00013 * l2 * l2) * std::exp(-z / kRayleighScaleHeight);
}

double aerosolDepth550(double vis, double z) {
    const double level = z / kLevelHeightKm;
    const int seg = level <= kAotLevels[1] ? 0 : 1;  // first segment up to its node, then the second, extrapolated
    const double t = (level - kAotLevels[seg]) / (kAotLevels[seg + 1] - kAotLevels[seg]);
    const double a = kAotA[seg] + (kAotA[seg + 1] - kAotA[seg]) * t;
    const double b = kAotB[seg] + (kAotB[seg + 1] - kAotB[seg]) * t;
    return std::exp(a + b * std::log(std::max(vis, 1.0)));
}

double angstromExponent(AerosolType t) { return t == AerosolType::Rural ? 1.3 : 0.5; }

double aerosolDepth(const AtmosphereModel& m, double wl, double vis, double z) {
    return aerosolDepth550(vis, z) * std::pow(wl / 0.55, -angstromExponent(m.aerosol));
}

double gasTransmittance(const AtmosphereModel& m, double wl, double z, double airMass) {
    const double water = m.waterVapourCm * std::exp(-z / kWaterScaleHeight);
    const double pressure = std::exp(-z / kRayleighScaleHeight);
    return std::exp(-waterAbsorption(wl) * std::sqrt(airMass * water)) *
           std::exp(-oxygenAbsorption(wl) * std::sqrt(airMass * pressure)) *
           std::exp(-ozoneCrossSection(wl) * ozoneColumn(m.season) * airMass);
}

AtmFunctions evaluate(const AtmosphereModel& m, double wl, double vis, double z, const Geometry& g) {
    const double mus = std::cos(g.solarZenith * kDeg), muv = std::cos(g.viewZenith * kDeg);
    const double ms = 1.0 / mus, mv = 1.0 / muv;
    const double omega = singleScatteringAlbedo(m.aerosol), asym = asymmetry(m.aerosol);
    const double tauR = rayleighDepth(wl, z), tauA = aerosolDepth(m, wl, vis, z);
    const double tau = tauR + tauA;
    // Depth that removes light from the forward hemisphere: backscattered and absorbed light.
    const double backscatter = 0.5 * tauR + 0.5 * (1.0 - asym) * omega * tauA;
    const double tauDiffuse = backscatter + (1.0 - omega) * tauA;
    const double e0 = solarIrradiance(wl);

    AtmFunctions f;
    const double tgSun = gasTransmittance(m, wl, z, ms), tgView = gasTransmittance(m, wl, z, mv);
    f.tdir = std::exp(-tau * mv) * tgView;
    f.tdif = (std::exp(-tauDiffuse * mv) - std::exp(-tau * mv)) * tgView;
    f.spha = -std::expm1(-1.6 * backscatter) * gasTransmittance(m, wl, z, 2.0);
    // The retrieval divides pi (L - lp) by the irradiance terms alone, so they carry the way
    // up to the sensor and the multiple reflection over the reference albedo.
    const double upward = (f.tdir + f.tdif) / (1.0 - kReferenceAlbedo * f.spha);
    f.e0t = e0 * std::exp(-tau * ms) * tgSun * upward;
    f.edift = e0 * mus * (std::exp(-tauDiffuse * ms) - std::exp(-tau * ms)) * tgSun * upward;

    const double cosTheta = -mus * muv - std::sin(g.solarZenith * kDeg) * std::sin(g.viewZenith * kDeg) * std::cos(g.relativeAzimuth * kDeg);
    const double pRayleigh = 0.75 * (1.0 + cosTheta * cosTheta);
    const double pAerosol = (1.0 - asym * asym) / std::pow(1.0 + asym * asym - 2.0 * asym * cosTheta, 1.5);
    const double x = kPathLoss * tau * (ms + mv);
    const double attenuation = x > 0.0 ? -std::expm1(-x) / x : 1.0;
    const double rhoPath = (tauR * pRayleigh + omega * tauA * pAerosol) / (4.0 * mus * muv) * attenuation;
    f.lp = e0 * mus * rhoPath / kPi * gasTransmittance(m, wl, z, 0.5 * (ms + mv));
    return f;
}

double fluxReflectance(double rho, double spha) {
    // Root of s r^2 - (1 + 0.15 s) r + rho = 0 near rho, in the form without cancellation.
    const double p = 1.0 + kReferenceAlbedo * spha;
    const double disc = std::max(p * p - 4.0 * spha * rho, 0.0);
    return 2.0 * rho / (p + std::sqrt(disc));
}

double sphericalAlbedoCorrection(double rho1, double rhoMean, double spha) {
    return rho1 * (1.0 - (rhoMean - kReferenceAlbedo) * spha);
}

double sunPathTransmittance(double tdir, double solarZenithDeg) {
    return std::exp(std::log(std::max(tdir, 0.01)) / std::cos(solarZenithDeg * kDeg));
}

double adjacencyWeight(double tdir, double tdif) { return std::max(tdif / std::max(tdir, 0.01), 0.0); }

double toaRadiance(const AtmFunctions& f, double rho, double solarZenithDeg) {
    const double mus = std::cos(solarZenithDeg * kDeg);
    return f.lp + fluxReflectance(rho, f.spha) * (f.e0t * mus + f.edift) / kPi;
}

}  // namespace vqr::tools
