// Cirrus height and 945 nm transmittance from the built-in table.
#include "cirrus/cirrus_height.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vqr {
namespace {

TEST(CirrusHeight, TableCases) {
    struct Case {
        double gamma;
        float solze;
        double h1, tr945;
    };
    const Case cases[] = {
        {0.9, 0.0f, 11.1854, 0.99448},
        {0.6, 35.0f, 8.0440, 0.94902},
        {0.4, 0.0f, 6.7264, 0.0},     // lower end of the delivered range
        {0.9, 70.0f, 11.9308, 0.0},   // upper end
        {0.4, 80.0f, 7.5526, 0.93698},  // beyond 70°: the 70° column
        {0.4, 70.0f, 7.5526, 0.93698},
        {0.6, 34.9f, 8.0432, 0.0},
        {0.6, 35.1f, 8.0448, 0.0},
        {0.2, 0.0f, 5.4528, 0.70372},   // below the table: 6-7 km segment extended
        {0.99, 0.0f, 15.9239, 0.99837}, // above it: 12-14 km segment extended
    };
    for (const Case& c : cases) {
        const auto [tr945, h1] = read_wv_trans945_1375(c.gamma, c.solze, 20.0);
        EXPECT_NEAR(h1, c.h1, 5e-5) << c.gamma << " " << c.solze;
        if (c.tr945 > 0) {
            EXPECT_NEAR(tr945, c.tr945, 5e-6) << c.gamma << " " << c.solze;
        }
        EXPECT_LT(tr945, 1.0);
    }
}

TEST(CirrusHeight, NodeValueGivesTheNodeHeight) {
    const auto [tr945, h1] = read_wv_trans945_1375(0.84854, 0.0f, 20.0);
    EXPECT_DOUBLE_EQ(h1, 10.0);
    EXPECT_NEAR(tr945, 0.84854 * 1.16355, 1e-12);
}

TEST(CirrusHeight, ZenithClampedAndThirdArgumentIgnored) {
    EXPECT_EQ(read_wv_trans945_1375(0.5, -10.0f, 0.0), read_wv_trans945_1375(0.5, 0.0f, 0.0));
    EXPECT_EQ(read_wv_trans945_1375(0.5, 95.0f, 0.0), read_wv_trans945_1375(0.5, 70.0f, 0.0));
    for (double h : {-1.0, 0.0, 20.0, 1e9}) EXPECT_EQ(read_wv_trans945_1375(0.7, 33.3f, h), read_wv_trans945_1375(0.7, 33.3f, 20.0));
    const auto nan = read_wv_trans945_1375(0.6, std::nanf(""), 20.0);
    EXPECT_TRUE(std::isnan(nan.first) && std::isnan(nan.second));
    // The largest product of the table stays below 1.
    for (double g = 0.0; g <= 1.2; g += 0.01)
        for (float z : {0.0f, 35.0f, 70.0f}) EXPECT_LE(read_wv_trans945_1375(g, z, 0.0).first, 1.0);
}

}  // namespace
}  // namespace vqr
