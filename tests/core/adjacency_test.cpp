/*
 * Checks adjacency_weight, which turns a zone count, an adjacency range in km and a pixel size in
 * m into zone radii in pixels and zone weights. The range in pixels is adj_km·1000 / pixelsize +
 * 0.5, truncated, so 1 km at 20 m gives 50 and 2 km at 60 m gives 33. Above 255 pixels, a single
 * zone of 50 pixels with weight 1 comes back, whatever count was asked.
 */
#include "core/adjacency.h"

#include <gtest/gtest.h>

#include <cmath>

#include "interfaces/errors.h"

namespace vqr {
namespace {

struct ZoneCase {
    int64_t regions;
    double adj_km;
    double pixelsize;
    std::vector<int64_t> radii;
    std::vector<double> weights;
};

TEST(AdjacencyWeight, ZonesFromTheTable) {
    const ZoneCase cases[] = {
        {1, 1.0, 20, {50}, {1.0}},
        {1, 0.06, 20, {3}, {1.0}},    // 3.0 + 0.5 truncates to 3
        {1, 5.1, 20, {255}, {1.0}},   // 255 pixels is not above the limit
        {1, 5.12, 20, {50}, {1.0}},   // 256 is
        {3, 10.0, 20, {50}, {1.0}},   // above the limit one zone whatever was asked
        {9, 10.0, 20, {50}, {1.0}},   // ... even a count without a table row
        {2, 1.0, 20, {35, 50}, {0.5355, 0.4645}},
        {3, 1.0, 20, {33, 45, 50}, {0.4699, 0.3757, 0.1545}},
        {4, 1.0, 20, {26, 38, 45, 50}, {0.315, 0.3101, 0.2249, 0.15}},
        {5, 2.0, 60, {15, 22, 27, 30, 33}, {0.2384, 0.2455, 0.2169, 0.1501, 0.1491}},
    };
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.regions << ", " << c.adj_km << ", " << c.pixelsize);
        const AdjacencyZones z = adjacency_weight(c.regions, c.adj_km, c.pixelsize);
        EXPECT_EQ(z.nadj_pix, c.radii);
        EXPECT_EQ(z.wadj, c.weights);
    }
}

TEST(AdjacencyWeight, WeightsOfEveryRowSumToOne) {
    for (int64_t n = 1; n <= 5; ++n) {
        const AdjacencyZones z = adjacency_weight(n, 1.0, 20);
        ASSERT_EQ(z.wadj.size(), static_cast<size_t>(n));
        double sum = 0;
        for (double w : z.wadj) sum += w;
        // Weights are listed to four decimals, so a row may miss 1 by a rounding step: 0.4699 +
        // 0.3757 + 0.1545 = 1.0001.
        EXPECT_NEAR(sum, 1.0, 1.5e-4) << n;
        EXPECT_EQ(z.nadj_pix.back(), 50) << "outermost radius is the whole range";
    }
}

// Zone counts outside 1 to 5, a pixel size of 0 or below, and a range that is NaN or hugely
// negative are refused.
TEST(AdjacencyWeight, RejectsInputsOutsideItsDomain) {
    EXPECT_THROW(adjacency_weight(0, 1.0, 20), DomainError);
    EXPECT_THROW(adjacency_weight(6, 1.0, 20), DomainError);
    EXPECT_THROW(adjacency_weight(1, 1.0, 0.0), DomainError);
    EXPECT_THROW(adjacency_weight(1, 1.0, -20), DomainError);
    EXPECT_THROW(adjacency_weight(1, NAN, 20), DomainError);
    EXPECT_THROW(adjacency_weight(1, -1e300, 20), DomainError);
}

}  // namespace
}  // namespace vqr
