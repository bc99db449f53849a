// Reports of missing terrain bands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terrain_tile.h"

namespace vqr::testing {
namespace {

TEST(CheckDem, ReportsMissingBands) {
    using Texts = std::vector<std::string>;
    // Without DEM only the info line, whatever else is missing.
    TerrainTile none(1, 1);
    none.proc().checkDem();
    EXPECT_EQ(none.log().texts(LogLevel::Info), Texts{"DEM is not present, flat surface assumed"});
    EXPECT_TRUE(none.log().texts(LogLevel::Fatal).empty());
    // DEM alone: the three fatal lines in the order SDW, SLP, ASP.
    TerrainTile dem(1, 1);
    dem.set<int16_t>(BandId::DEM, {100});
    dem.proc().checkDem();
    EXPECT_EQ(dem.log().texts(LogLevel::Fatal),
              (Texts{"shadow map is not present", "slope map is not present", "aspect map is not present"}));
    TerrainTile all(1, 1);
    all.flatTerrain(100);
    all.proc().checkDem();
    EXPECT_TRUE(all.log().texts(LogLevel::Fatal).empty());
    EXPECT_TRUE(all.log().texts(LogLevel::Info).empty());
}

}  // namespace
}  // namespace vqr::testing
