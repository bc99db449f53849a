#pragma once
// How far retrieved rasters are from a synthetic scene's truth.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "numerics/raster.h"

namespace vqr::tools {

struct CompareStats {
    int64_t count = 0;        // pixels compared
    double bias = 0.0;        // mean of retrieved - truth
    double rmse = 0.0;
    double meanAbs = 0.0;
    double maxAbs = 0.0;
};

struct CompareOptions {
    double scale = 1.0;                 // retrieved values are multiplied by it first
    std::optional<double> noData;       // retrieved pixels of this value are left out
    const Raster* classes = nullptr;    // classification raster of the tile
    std::vector<int64_t> keep;          // classes compared (all when empty)
};

// Compares pixel by pixel; rasters of different shapes throw ShapeError, classes to keep
// without a classification raster DomainError.
CompareStats compareRasters(const Raster& retrieved, const Raster& truth, const CompareOptions& options);

std::string formatStats(const std::string& label, const CompareStats& s);

}  // namespace vqr::tools

namespace vqr::tools {

// Errors of one retrieved raster against its truth over a mask.
struct ErrorStats {
    int64_t count = 0;      // pixels compared
    double truthMean = 0.0;
    double bias = 0.0;      // mean of retrieved - truth
    double rmse = 0.0;
    double p90 = 0.0;       // 90th percentile of |retrieved - truth|, interpolated linearly as NumPy's
};

struct SceneRow {
    std::string name;        // AOT, VIS, WVP or the band name
    std::string truthFile;   // relative to the scene folder
    std::string outputFile;  // as found, empty when the run wrote none
    bool absorptionGap = false;
    ErrorStats stats;
};

struct SceneComparison {
    std::string scene;
    std::string outputDir;
    int64_t clearLand = 0;   // pixels of the mask
    std::vector<SceneRow> rows;
};

// Compares every truth raster of a scene folder (config.yaml, input/SCL.tif, truth/) with what
// the run wrote into the configured output folder: AOT (code / 1000), VIS (index turned into km
// through the processor's visibility table), WVP (code / 1000 cm) and every band RHO_<band>
// (digital number / dnScale), over clear land: every class but background, saturated or
// defective, cloud shadow, water, cloud, thin cirrus and snow. Bands whose centre lies in a
// strong absorption gap (0.945 and 1.375 µm) are marked. Throws FileError or ShapeError.
SceneComparison compareScene(const std::string& sceneDir);

// The human table and the machine-readable form (JSON) of a comparison.
std::string formatSceneTable(const SceneComparison& c);
std::string sceneJson(const SceneComparison& c);

// |error| percentile q (0 … 100) of the values, with NumPy's linear interpolation; reorders them.
double percentileAbs(std::vector<double>& absErrors, double q);

}  // namespace vqr::tools
