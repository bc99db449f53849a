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
