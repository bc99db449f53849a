// The clear line of two band rasters over a list of clear pixels.
#include <gtest/gtest.h>

#include "classification/clear_line.h"
#include "interfaces/errors.h"

namespace vqr {
namespace {

TEST(ClearLine, FitsBandThreeAgainstBandOne) {
    // y = 2x + 5 at the listed pixels; the others lie far off the line and must not count.
    const NdArray<int16_t> b1(Shape{2, 3}, {1, 2, 3, 4, 5, 6});
    const NdArray<int16_t> b3(Shape{2, 3}, {7, 9, 500, 13, -80, 17});
    for (const int64_t datyp : {1, 2, 12, 3, 4}) {
        const NdArray<double> r = clear_line(datyp, Raster(b1), Raster(b3), NdArray<int64_t>{5, 0, 3, 1});
        EXPECT_NEAR(r[0], 5.0, 1e-12) << datyp;
        EXPECT_NEAR(r[1], 2.0, 1e-12) << datyp;
    }
    // A repeated index counts again: three of one point pull the line towards it.
    const NdArray<double> once = clear_line(1, Raster(b1), Raster(b3), NdArray<int64_t>{0, 1, 2});
    const NdArray<double> thrice = clear_line(1, Raster(b1), Raster(b3), NdArray<int64_t>{0, 1, 2, 2, 2});
    EXPECT_NE(once[1], thrice[1]);
    const NdArray<double> reordered = clear_line(1, Raster(b1), Raster(b3), NdArray<int64_t>{2, 0, 2, 1, 2});
    EXPECT_NEAR(thrice[0], reordered[0], 1e-9);
    EXPECT_NEAR(thrice[1], reordered[1], 1e-9);
}

TEST(ClearLine, RefusesUnknownCodesAndIndicesOutsideTheRasters) {
    const Raster b(NdArray<float>(Shape{2, 2}, {1, 2, 3, 4}));
    for (const int64_t datyp : {0, 5, 11}) {
        try {
            clear_line(datyp, b, b, NdArray<int64_t>{0, 1});
            ADD_FAILURE() << datyp;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "no match found for expression");
        }
    }
    EXPECT_THROW(clear_line(4, b, b, NdArray<int64_t>{0, 4}), IndexError);
    EXPECT_THROW(clear_line(4, b, b, NdArray<int64_t>{-1, 1}), IndexError);
    const Raster small(NdArray<float>(Shape{1, 2}, {1, 2}));
    EXPECT_THROW(clear_line(1, b, small, NdArray<int64_t>{0, 3}), IndexError);
    // The code is tested before any pixel is read.
    EXPECT_THROW(clear_line(7, b, b, NdArray<int64_t>{99}), Error);
    EXPECT_NO_THROW(clear_line(4, b, b, NdArray<int64_t>{0, 3}));
}

}  // namespace
}  // namespace vqr
