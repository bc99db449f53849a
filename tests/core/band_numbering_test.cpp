// Band position, band number and channel number of both band sets.
#include <gtest/gtest.h>

#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

using namespace vqr;

TEST(BandNumbering, BothBandSets) {
    struct Case {
        double resolution;
        std::vector<int64_t> bandIndex;
        std::vector<std::pair<int64_t, int64_t>> numberToPosition;
    };
    const Case cases[] = {
        {20, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}, {{0, 0}, {1, 1}, {3, 3}, {7, -1}, {8, 7}, {10, 9}, {12, 11}, {13, -1}}},
        {10, {1, 2, 3, 7}, {{1, 0}, {3, 2}, {7, 3}, {4, 3}, {0, -1}, {10, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolution);
        VQR_Retrieval p(host::makeDefaultConfig(c.resolution));
        EXPECT_THROW(bandPosition(p, p._nir_band), IndexError);  // band list not set up yet
        p._band_index = NdArray<int64_t>::fromVector(c.bandIndex);
        for (auto [number, position] : c.numberToPosition) {
            SCOPED_TRACE(number);
            EXPECT_EQ(bandPosition(p, number), position);
            // The four-band set's NIR is asked for as 4 but listed as 7.
            const bool tenMetreNir = c.resolution == 10 && number == 4;
            if (position >= 0 && !tenMetreNir) {
                EXPECT_EQ(bandNumber(p, position), number);
            }
        }
        // The band fields of the set map to positions inside it.
        for (int64_t band : {p._blue_band, p._green_band, p._red_band, p._nir_band}) EXPECT_GE(bandPosition(p, band), 0);
        EXPECT_THROW(bandNumber(p, static_cast<int64_t>(c.bandIndex.size())), IndexError);
        EXPECT_THROW(bandNumber(p, -1), IndexError);
    }
    EXPECT_EQ(channelOfPosition(7), 8);
    EXPECT_EQ(positionOfChannel(9), 8);
}
