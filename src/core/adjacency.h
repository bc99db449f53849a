#pragma once
// Concentric adjacency zones around a pixel: radius in pixels and weight of each zone.
#include <cstdint>
#include <vector>

namespace vqr {

struct AdjacencyZones {
    std::vector<int64_t> nadj_pix;  // zone radii in pixels, innermost first
    std::vector<double> wadj;       // zone weights, same order
};

// `nadj_regions` zones (1 to 5) over `adj_km` kilometres at `pixelsize` metres. A range of
// more than 255 pixels collapses to one zone of 50 pixels. Throws DomainError for a pixel
// size of 0 or less, a negative or non-finite range, or a zone count without a zone table.
AdjacencyZones adjacency_weight(int64_t nadj_regions, double adj_km, double pixelsize);

}  // namespace vqr
