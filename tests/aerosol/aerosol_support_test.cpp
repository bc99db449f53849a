// Window widths of the cloud buffer and the optical-thickness smoothing; elevation levels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "aerosol/aerosol_support.h"
#include "interfaces/errors.h"

namespace vqr::aerosol {
namespace {

// Every expected width is odd: at 20 m the raw width of 50 becomes 51. A zero or negative pixel
// size gives 1.
TEST(Widths, CloudBuffer) {
    struct Case {
        double pixelsize;
        int64_t rows, cols, nf;
    };
    const Case cases[] = {
        {20, 5490, 5490, 51},  // 50, even
        {60, 1830, 1830, 17},  // 16.67 -> 16, even
        {20, 40, 60, 21},      // capped at min(30, 20), even
        {10, 5490, 5490, 101},
        {0, 100, 100, 1},      // no usable pixel size
        {-20, 100, 100, 1},
        {20, 1, 1, 1},         // cap 0, even
    };
    for (const Case& c : cases) EXPECT_EQ(cloudBufferWidth(c.pixelsize, c.rows, c.cols), c.nf) << c.pixelsize << " " << c.rows << "x" << c.cols;
}

// Widths grow as pixels get finer, but 5 m and 4 m both give 21. Narrow scenes of 3 or 1 columns
// give 1, while pixel size 0 still gives 3.
TEST(Widths, OpticalThicknessSmoothing) {
    struct Case {
        double pixelsize;
        int64_t rows, cols, nf;
    };
    const Case cases[] = {
        {20, 100, 100, 5},  {60, 100, 100, 3}, {10, 100, 100, 11}, {5, 100, 100, 21}, {4, 100, 100, 21},
        {20, 100, 8, 5},    // cap 4, even
        {20, 100, 3, 1},    {20, 100, 1, 1},   {0, 100, 100, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(aotWindowWidth(c.pixelsize, c.rows, c.cols), c.nf) << c.pixelsize << " " << c.rows << "x" << c.cols;
}

// levelOf truncates toward zero (3.9 gives 3) and accepts only values below the level count of
// 126. Negative values, 126 itself, NaN and infinity throw DomainError.
TEST(Levels, GuardedConversion) {
    EXPECT_EQ(levelOf(3.0, 126), 3);
    EXPECT_EQ(levelOf(3.9, 126), 3);
    for (double bad : {-1.0, 126.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_THROW(levelOf(bad, 126), DomainError) << bad;
    // LevelReader applies the same check to each pixel of a uint8 raster: 4 reads as level 4, and
    // 200 lies past 126 and throws.
    const Raster u8(NdArray<uint8_t>(Shape{1, 2}, {4, 200}));
    const LevelReader r(u8, 126);
    EXPECT_EQ(r(0), 4);
    EXPECT_THROW(r(1), DomainError);
}

}  // namespace
}  // namespace vqr::aerosol
