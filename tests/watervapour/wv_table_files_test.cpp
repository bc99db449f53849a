/*
 * Checks that waterVapourTableFiles expands one table path into the paths of every water-vapour
 * column of the named season, in ascending column order, by replacing each wvNN token in the path,
 * and that it throws ConfigError for an unknown season, for a path with no token and for a token
 * with only one digit.
 */
#include <gtest/gtest.h>

#include "interfaces/errors.h"
#include "watervapour/wv_table_files.h"

namespace vqr {
namespace {

TEST(WaterVapourTableFiles, EachColumnOfTheSeasonInOrder) {
    // Summer has six columns, 04 to 50, and the given wv20 path is the third of them.
    EXPECT_EQ(waterVapourTableFiles("/lib/lut_rura_summer_wv20.atm", "SUMMER"),
              (std::vector<std::string>{"/lib/lut_rura_summer_wv04.atm", "/lib/lut_rura_summer_wv10.atm",
                                        "/lib/lut_rura_summer_wv20.atm", "/lib/lut_rura_summer_wv29.atm",
                                        "/lib/lut_rura_summer_wv40.atm", "/lib/lut_rura_summer_wv50.atm"}));
    // The token is replaced wherever it stands, the folder included.
    EXPECT_EQ(waterVapourTableFiles("/wv04/lut_mari_winter_wv04.atm", "WINTER"),
              (std::vector<std::string>{"/wv02/lut_mari_winter_wv02.atm", "/wv04/lut_mari_winter_wv04.atm",
                                        "/wv08/lut_mari_winter_wv08.atm", "/wv11/lut_mari_winter_wv11.atm"}));
    EXPECT_THROW(waterVapourTableFiles("/lib/lut_rura_summer_wv20.atm", "AUTUMN"), ConfigError);
    EXPECT_THROW(waterVapourTableFiles("/lib/lut_rura_summer.atm", "SUMMER"), ConfigError);
    // A token with a single digit after wv is not accepted.
    EXPECT_THROW(waterVapourTableFiles("/lib/lut_wv2", "SUMMER"), ConfigError);
}

}  // namespace
}  // namespace vqr
