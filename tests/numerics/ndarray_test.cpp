#include <gtest/gtest.h>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {
namespace {

// Arrays made by shape are zeros even where the allocator leaves fresh elements alone; reuse a
// freed block full of other numbers to tell.
TEST(NdArray, ShapeMeansZerosUninitOnlyWhenAsked) {
    for (int round = 0; round < 3; ++round) {
        { NdArray<double> junk(Shape{512, 512}, 7.5); }
        const NdArray<double> a(Shape{512, 512});
        EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](double v) { return v == 0.0; }));
    }
    const auto u = NdArray<float>::uninit(Shape{3, 4});
    EXPECT_EQ(u.shape(), (Shape{3, 4}));
    EXPECT_EQ(u.size(), 12);
}

TEST(NdArray, ElementsCompareWithStandardVectors) {
    const NdArray<int16_t> a(Shape{2, 2}, std::vector<int16_t>{1, -2, 3, 4});
    EXPECT_EQ(a.vec(), (std::vector<int16_t>{1, -2, 3, 4}));
    EXPECT_EQ((std::vector<int16_t>{1, -2, 3, 4}), a.vec());
    EXPECT_NE(a.vec(), (std::vector<int16_t>{1, -2, 3}));
    EXPECT_EQ(a.toVector(), (std::vector<int16_t>{1, -2, 3, 4}));
    EXPECT_EQ(a.reshaped(Shape{4}).vec(), a.toVector());
    EXPECT_THROW(NdArray<int16_t>(Shape{3}, std::vector<int16_t>{1, 2}), ShapeError);
    // Conversions write every element.
    EXPECT_EQ(Raster(a).as<double>().vec(), (std::vector<double>{1, -2, 3, 4}));
    EXPECT_EQ(a.astype<uint8_t>().vec(), (std::vector<uint8_t>{1, 254, 3, 4}));
}

}  // namespace
}  // namespace vqr
