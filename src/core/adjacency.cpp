#include "core/adjacency.h"

#include <cmath>
#include <string>

#include "interfaces/errors.h"

namespace vqr {
namespace {

struct ZoneRow {
    std::vector<double> fraction;  // radius as a fraction of the whole range
    std::vector<double> weight;
};

const ZoneRow& zoneRow(int64_t count) {
    static const ZoneRow rows[5] = {
        {{1.0}, {1.0}},
        {{0.7, 1.0}, {0.5355, 0.4645}},
        {{0.65, 0.9, 1.0}, {0.4699, 0.3757, 0.1545}},
        {{0.52, 0.75, 0.9, 1.0}, {0.315, 0.3101, 0.2249, 0.15}},
        {{0.45, 0.65, 0.8, 0.9, 1.0}, {0.2384, 0.2455, 0.2169, 0.1501, 0.1491}},
    };
    return rows[count - 1];
}

// Whole part of x + 0.5: the nearest whole number with halves going up (x >= 0).
int64_t roundHalfUp(double x) { return static_cast<int64_t>(x + 0.5); }

}  // namespace

AdjacencyZones adjacency_weight(int64_t nadj_regions, double adj_km, double pixelsize) {
    if (!(pixelsize > 0.0) || !std::isfinite(pixelsize))
        throw DomainError("adjacency_weight: pixelsize must be above 0");
    if (!(adj_km >= 0.0) || !std::isfinite(adj_km))
        throw DomainError("adjacency_weight: adj_km must be finite and not negative");

    // Compared before any conversion, so a huge range never reaches an integer cast.
    const double range_pix = adj_km * 1000 / pixelsize + 0.5;
    if (range_pix >= 256.0) return {{50}, {1.0}};

    if (nadj_regions < 1 || nadj_regions > 5)
        throw DomainError("adjacency_weight: nadj_regions must be 1 to 5, got " + std::to_string(nadj_regions));
    const ZoneRow& row = zoneRow(nadj_regions);
    AdjacencyZones zones;
    zones.wadj = row.weight;
    for (double f : row.fraction) zones.nadj_pix.push_back(roundHalfUp(f * adj_km * 1000.0 / pixelsize));
    return zones;
}

}  // namespace vqr
