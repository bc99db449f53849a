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

// A raster about to be dropped gives its elements away when it holds the type asked for, and
// converts as a kept one does otherwise; the kept one is left as it was.
TEST(Raster, DroppedRastersGiveTheirElementsAway) {
    const NdArray<int16_t> a(Shape{2, 2}, std::vector<int16_t>{1, -2, 3, 4});
    Raster same(a);
    const int16_t* storage = same.get<int16_t>().data();
    const NdArray<int16_t> taken = std::move(same).as<int16_t>();
    EXPECT_EQ(taken.data(), storage);
    EXPECT_EQ(taken, a);
    EXPECT_EQ(Raster(a).as<uint8_t>(), a.astype<uint8_t>());

    const Raster kept(a);
    EXPECT_EQ(Raster(a).converted(DType::Float32).get<float>(), kept.converted(DType::Float32).get<float>());
    Raster whole(a);
    const int16_t* held = whole.get<int16_t>().data();
    const Raster moved = std::move(whole).converted(DType::Int16);
    EXPECT_EQ(moved.get<int16_t>().data(), held);
    EXPECT_EQ(kept.converted(DType::Int16).get<int16_t>(), a);
    EXPECT_EQ(kept.get<int16_t>(), a);
}

}  // namespace
}  // namespace vqr
