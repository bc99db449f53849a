/*
 * Checks block-mean rebinning of arrays and rasters to smaller sizes per axis. Real inputs keep
 * their element type, and integer inputs come back as int64 after floor division along each axis.
 * The last test lists the size vectors that raise ShapeError.
 */
#include "numerics/rebin.h"

#include <gtest/gtest.h>

namespace vqr {
namespace {

TEST(Rebin, BlockMeansRealAndInteger) {
    // Blocks of 2×2: {1, 2, 5, 6} averages 3.5 and {3, 4, 7, 8} averages 5.5.
    const NdArray<float> f(Shape{2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(rebin(f, {1, 2}), NdArray<float>(Shape{1, 2}, {3.5f, 5.5f}));
    // 14 div 2 div 2 and 22 div 2 div 2
    EXPECT_EQ(rebin(f.astype<int32_t>(), {1, 2}), NdArray<int64_t>(Shape{1, 2}, {3, 5}));
    // Integer division rounds toward minus infinity at each axis.
    EXPECT_EQ(rebin(NdArray<int16_t>(Shape{2, 2}, {-1, -2, 0, 0}), {1, 1}), NdArray<int64_t>(Shape{1, 1}, {-1}));
    // −1 + −2 = −3, and floor(−3 / 2) is −2, not the −1 that truncation would give.
    EXPECT_EQ(rebin(NdArray<int16_t>{-1, -2}, {1}), (NdArray<int64_t>{-2}));
    // Unsigned sums do not wrap in their own width.
    EXPECT_EQ(rebin(NdArray<uint8_t>{200, 250}, {1}), (NdArray<int64_t>{225}));
    const NdArray<double> cube(Shape{2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    // Each output element averages the four inputs that share its last index: 1, 3, 5, 7 give 4
    // and 2, 4, 6, 8 give 5.
    EXPECT_EQ(rebin(cube, {1, 1, 2}), NdArray<double>(Shape{1, 1, 2}, {4, 5}));
}

TEST(Rebin, SameSizesAndSurplusVectorSizes) {
    const NdArray<double> d(Shape{2, 3}, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(rebin(d, {2, 3}), d);
    // The Raster overload keeps the held element type.
    const Raster r = rebin(Raster(NdArray<float>{1, 2}), {2});
    EXPECT_EQ(r.dtype(), DType::Float32);
    // A rank-1 array takes its size from the first entry, so the extra 7 is not checked here.
    EXPECT_EQ(rebin(NdArray<int32_t>{500, 1000, 1500}, {3, 7}), (NdArray<int64_t>{500, 1000, 1500}));
}

TEST(Rebin, Failures) {
    EXPECT_THROW(rebin(NdArray<double>(Shape{6}), {4}), ShapeError);   // does not divide
    EXPECT_THROW(rebin(NdArray<double>(Shape{6}), {7}), ShapeError);   // larger
    EXPECT_THROW(rebin(NdArray<double>(Shape{6}), {}), ShapeError);    // no sizes
    EXPECT_THROW(rebin(NdArray<double>(Shape{2, 2}), {1}), ShapeError);
    // A rank-2 array with three sizes fails, unlike the rank-1 case above.
    EXPECT_THROW(rebin(NdArray<double>(Shape{2, 2}), {1, 1, 1}), ShapeError);
    EXPECT_THROW(rebin(NdArray<double>(Shape{6}), {-2}), ShapeError);
}

}  // namespace
}  // namespace vqr
