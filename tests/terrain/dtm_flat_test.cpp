// Flat terrain: levels and class from the elevation, illumination from the solar zenith grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "interfaces/errors.h"
#include "terrain_tile.h"

namespace vqr::testing {
namespace {

// Builds the solar zenith grid as two rows of two values, upper row first, so ul and ur sit over
// the tile's first row and ll and lr over its last.
Value cornerGrid(double ul, double ur, double ll, double lr) {
    return Value(Value::List{Value(std::vector<double>{ul, ur}), Value(std::vector<double>{ll, lr})});
}

TEST(DtmFlat, LevelsAndClassFromTheElevation) {
    struct Case {
        double altit;
        int64_t elmax, n_alti, imin;
    };
    // Altitudes are in km and the expected top level is in metres, clamped to 0..3500: 0.4099 km
    // gives 410 m and class 21 (20.5 rounded up), 4.0 km and 1e300 both stop at 3500 m and class
    // 175, and -2.0 km stays at 0. The level count is 126 up to 2500 m and then grows by 25.
    for (const Case& c : std::vector<Case>{{0.0, 0, 126, 0},
                                           {0.4, 400, 126, 20},
                                           {0.4099, 410, 126, 21},
                                           {2.6, 2600, 151, 130},
                                           {3.0, 3000, 151, 150},
                                           {3.2, 3200, 176, 160},
                                           {4.0, 3500, 176, 175},
                                           {1e300, 3500, 176, 175},
                                           {-2.0, 0, 126, 0}}) {
        TerrainTile t(2, 3);
        // Class 0 marks the two end pixels as background, so pixels 0 and 5 go to the background
        // list and 1 to 4 to the other.
        t.set<uint8_t>(BandId::SCL, {0, 4, 4, 4, 4, 0});
        VQR_Retrieval& p = t.proc();
        p._altit = c.altit;
        // Both flags start nonzero so the test can see that the call resets them to 0.
        p._ibrdf = 2;
        p._iter_terrain = 1;
        p.dtm_flat();
        SCOPED_TRACE(c.altit);
        EXPECT_EQ(p._elmax, c.elmax);
        EXPECT_EQ(p._n_alti, c.n_alti);
        EXPECT_EQ(p._n_alti1, 126);
        EXPECT_EQ(p._eclass.vec(), std::vector<uint8_t>(6, static_cast<uint8_t>(c.imin)));
        EXPECT_EQ(p._iav_ele, c.imin);
        EXPECT_EQ(p._iav_ele_ref, c.imin);
        EXPECT_EQ(p._altit, c.altit);  // unchanged
        EXPECT_EQ(p._liback, (PixelList{0, 5}));
        EXPECT_EQ(p._cntback, 2);
        EXPECT_EQ(p._li_nonback, (PixelList{1, 2, 3, 4}));
        EXPECT_EQ(p._cnt_nonb, 4);
        EXPECT_EQ(p._vsky.vec(), std::vector<uint8_t>(6, 100));
        EXPECT_EQ(p._ibrdf, 0);
        EXPECT_EQ(p._iter_terrain, 0);
    }
}

TEST(DtmFlat, IlluminationFromTheCornerGrid) {
    struct Case {
        double zenith;
        uint8_t code;
    };
    // Each code is 255 cos(zenith) rounded half up: 30 degrees gives 220.8 + 0.5, so 221, and 95
    // degrees, with a negative cosine, gives 0 like 90.
    for (const Case& c : std::vector<Case>{{30.0, 221}, {0.0, 255}, {95.0, 0}, {90.0, 0}}) {
        TerrainTile t(3, 4);
        t.set<uint8_t>(BandId::SCL, std::vector<uint8_t>(12, 0));  // background pixels included
        t.cfg->set("solze_arr", cornerGrid(c.zenith, c.zenith, c.zenith, c.zenith));
        t.proc().dtm_flat();
        EXPECT_EQ(t.proc()._cbeta.vec(), std::vector<uint8_t>(12, c.code)) << c.zenith;
        EXPECT_TRUE(t.proc()._li_nonback.empty());
    }
    // Distinct corners: the corner pixels take the corner values, bilinear between.
    TerrainTile t(3, 5);
    t.cfg->set("solze_arr", cornerGrid(0.0, 60.0, 30.0, 90.0));
    t.proc().dtm_flat();
    const auto code = [](double z) { return static_cast<uint8_t>(255.0 * std::cos(z * 3.14159265358979323846 / 180.0) + 0.5); };
    const NdArray<uint8_t>& b = t.proc()._cbeta;
    EXPECT_EQ(b(0, 0), 255);
    EXPECT_EQ(b(0, 4), 128);  // 127.5 rounds half up
    EXPECT_EQ(b(2, 0), 221);
    EXPECT_EQ(b(2, 4), 0);
    // The centre takes the mean of the four corners, 45 degrees, and the top middle the mean of 0
    // and 60, 30 degrees.
    EXPECT_EQ(b(1, 2), code(45.0));
    EXPECT_EQ(b(0, 2), code(30.0));
    // One row: row position 0, the upper corners.
    TerrainTile one(1, 3);
    one.cfg->set("solze_arr", cornerGrid(0.0, 60.0, 30.0, 90.0));
    one.proc().dtm_flat();
    EXPECT_EQ(one.proc()._cbeta.vec(), (std::vector<uint8_t>{255, code(30.0), 128}));
}

TEST(DtmFlat, NonFiniteInputsAreConfigurationErrors) {
    TerrainTile t(2, 2);
    // A NaN corner or an infinite altitude is a configuration error.
    t.cfg->set("solze_arr", cornerGrid(30.0, std::numeric_limits<double>::quiet_NaN(), 30.0, 30.0));
    EXPECT_THROW(t.proc().dtm_flat(), ConfigError);
    TerrainTile u(2, 2);
    u.proc()._altit = std::numeric_limits<double>::infinity();
    EXPECT_THROW(u.proc().dtm_flat(), ConfigError);
}

}  // namespace
}  // namespace vqr::testing
