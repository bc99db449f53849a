#include "scene_models.h"

#include <cmath>
#include <filesystem>

#include "lut_model.h"
#include "lut_writer.h"
#include "scene_config.h"

namespace fs = std::filesystem;

namespace vqr::tools {
namespace {

// The 20 m and 60 m band set: the instrument's bands without B08, in wavelength order.
std::vector<int> bandSet() { return {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}; }

// Absorption windows across which the retrieval bridges the adjacency weight linearly in
// wavelength, between the last band at least 0.05 um below and the first band at least 0.05 um
// above the window, in the band set of the run.
constexpr double kWindows[5][2] = {{0.75, 0.77}, {0.91, 0.98}, {1.11, 1.18}, {1.4, 1.5}, {1.78, 2.0}};
constexpr double kAnchorMargin = 0.05;

struct Anchors {
    int lower = -1, upper = -1;
};

Anchors bridgeAnchors(double wl) {
    for (const auto& w : kWindows) {
        if (wl < w[0] || wl > w[1]) continue;
        Anchors a;
        for (int b : bandSet()) {
            if (kBandWavelength[b] <= w[0] - kAnchorMargin) a.lower = b;
            if (a.upper < 0 && kBandWavelength[b] >= w[1] + kAnchorMargin) a.upper = b;
        }
        return a.lower >= 0 && a.upper >= 0 ? a : Anchors{};
    }
    return {};
}

}  // namespace

SceneModels closedFormModels() {
    SceneModels m;
    m.atmosphere = [](int band, const PixelState& p) {
        AtmosphereModel model;
        model.aerosol = AerosolType::Rural;
        model.season = Season::Summer;
        // The closed form takes the column above sea level and thins it with the ground's height.
        model.waterVapourCm = p.waterVapourCm * std::exp(p.elevationKm / 2.0);
        double relaz = std::fabs(p.geometry.sunAzimuth - p.geometry.viewAzimuth);
        if (relaz > 180.0) relaz = 360.0 - relaz;
        const Geometry g{p.geometry.sunZenith, p.geometry.viewZenith, relaz};
        const double wl = kBandWavelength[band];
        const AtmFunctions f = evaluate(model, wl, p.visibilityKm, p.elevationKm, g);
        double q = adjacencyWeight(f.tdir, f.tdif);
        const Anchors a = bridgeAnchors(wl);
        if (a.lower >= 0) {
            const double w0 = kBandWavelength[a.lower], w1 = kBandWavelength[a.upper];
            const AtmFunctions f0 = evaluate(model, w0, p.visibilityKm, p.elevationKm, g);
            const AtmFunctions f1 = evaluate(model, w1, p.visibilityKm, p.elevationKm, g);
            const double q0 = adjacencyWeight(f0.tdir, f0.tdif), q1 = adjacencyWeight(f1.tdir, f1.tdif);
            q = q0 + (q1 - q0) * (wl - w0) / (w1 - w0);
        }
        return BandAtmosphere{f.lp,   f.edift, f.e0t, f.tdir, f.tdif, f.spha, solarIrradiance(wl),
                              q,      sunPathTransmittance(f.tdir, p.geometry.sunZenith)};
    };
    m.aot = [](double visibilityKm, double elevationKm) { return aerosolDepth550(visibilityKm, elevationKm); };
    m.writeTables = [](const std::string& folder) {
        std::vector<std::string> written;
        std::vector<double> centres;
        for (int b : bandSet()) centres.push_back(kBandWavelength[b]);
        for (AerosolType type : {AerosolType::Rural, AerosolType::Maritime})
            for (const std::string& token : seasonTokens(Season::Summer)) {
                LutSpec lut;
                lut.bandCentres = centres;
                lut.model.aerosol = type;
                lut.model.season = Season::Summer;
                lut.model.waterVapourCm = tokenWaterVapour(token);
                const std::string path = (fs::path(folder) / lutFileName(type, Season::Summer, token)).string();
                writeLutFile(path, lut);
                written.push_back(path);
            }
        return written;
    };
    m.configuration = [](const SceneSpec& s, const Landscape& land) {
        auto items = sceneConfiguration(s, land);
        // Solar irradiance of the closed form, and a gain that maps a reflectance of 1 at the
        // scene's sun to 10000.
        std::vector<double> e0, c1;
        double solze = 0.0;
        for (const auto& [k, v] : items)
            if (k == "solze") solze = v.toReal();
        for (int b : bandSet()) {
            const double e = solarIrradiance(kBandWavelength[b]);
            e0.push_back(e);
            c1.push_back(e * std::cos(solze * M_PI / 180.0) / M_PI / 10000.0);
        }
        for (auto& [k, v] : items) {
            if (k == "e0") v = Value(e0);
            if (k == "c1") v = Value(c1);
            if (k == "midLatitude") v = Value("SUMMER");
            if (k == "aerosolType") v = Value("RURAL");
        }
        return items;
    };
    return m;
}

}  // namespace vqr::tools
