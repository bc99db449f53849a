/*
 * Tests the interpolation helpers. interplin evaluates a piecewise-linear profile and continues
 * its end segments outward, linear_interpolation and interpol1d sample a profile by node index or
 * evenly, and bilinear_interpolation and interpol2d read grids with edge clamping. extrap1d wraps
 * an interpolator with linear extension, while extrapl and reverse reshape arrays. The cases pin
 * result dtypes, integer floor division, NaN and zero-width segments, and which input raises which
 * error.
 */
#include "numerics/interpolation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vqr {
namespace {

using D = NdArray<double>;

TEST(Interplin, SegmentChoiceInsideAtNodesAndBeyondBothEnds) {
    const D v{10.0, 20.0, 40.0}, x{0.0, 1.0, 3.0};
    struct Case { double u, expected; };
    // For u = 2 the segment 1..3 gives 20 + (2 − 1)·(40 − 20)/(3 − 1) = 30, and u = −1 uses the
    // first slope of 10, giving 10 − 10 = 0.
    const Case cases[] = {
        {2.0, 30.0},   // inside the second segment
        {-1.0, 0.0},   // below: first segment continued
        {0.0, 10.0},   // first node
        {1.0, 20.0},   // inner node: segment 0 yields its value
        {3.0, 40.0},   // last node
        {5.0, 60.0},   // above: last segment continued
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(interplin(v, x, D::scalar(c.u))[0], c.expected) << c.u;
    const D all = interpol(v, x, D{-1, 0, 3, 5});
    EXPECT_EQ(all, (D{0, 10, 40, 60}));
    EXPECT_TRUE(std::isnan(interplin(v, x, D{std::nan("")})[0]));
}

TEST(Interplin, IntegerOperandsFloorTheirQuotients) {
    using I = NdArray<int64_t>;
    EXPECT_EQ(interplin(I{10, 20, 40}, I{0, 1, 3}, I{2, -1, 5}), (I{30, 0, 60}));
    // 1·10/3 = 3.33 -> 3; −1·10/3 = −3.33 -> −4
    EXPECT_EQ(interplin(I{0, 10}, I{0, 3}, I{1, -1}), (I{3, -4}));
    // Zero-width segment: the integer quotient is 0.
    EXPECT_EQ(interplin(I{5, 6, 7}, I{1, 1, 2}, I{1}), (I{5}));
}

TEST(Interplin, ZeroWidthSegmentGivesNaNOnlyOnIt) {
    const D v{5.0, 6.0, 7.0}, x{1.0, 1.0, 2.0};
    // 1.5 lies in the second segment, giving 6 + 0.5·1/1 = 6.5, while 1.0 falls into the
    // zero-width first segment, where 0/0 gives NaN.
    EXPECT_DOUBLE_EQ(interplin(v, x, D{1.5})[0], 6.5);
    EXPECT_TRUE(std::isnan(interplin(v, x, D{1.0})[0]));
}

TEST(Interplin, ResultTypeFollowsArrayPromotion) {
    const NdArray<float> f{10.0f, 20.0f, 40.0f};
    struct Case { Raster v, x, u; DType expected; };
    // Every case evaluates 10, 20, 40 over 0, 1, 3 at 2, which is 30 in each type; only the result
    // dtype differs, for example uint8 with int8 widens to Int16.
    const Case cases[] = {
        {f, NdArray<float>{0, 1, 3}, NdArray<float>{2}, DType::Float32},
        {f, NdArray<float>{0, 1, 3}, D{2}, DType::Float64},                      // a double number widens
        {f, NdArray<int32_t>{0, 1, 3}, NdArray<float>{2}, DType::Float64},       // int32 with float32
        {f, NdArray<int16_t>{0, 1, 3}, NdArray<float>{2}, DType::Float32},       // int16 with float32
        {NdArray<int32_t>{10, 20, 40}, NdArray<int32_t>{0, 1, 3}, NdArray<int32_t>{2}, DType::Int32},
        {NdArray<uint8_t>{10, 20, 40}, NdArray<int8_t>{0, 1, 3}, NdArray<int8_t>{2}, DType::Int16},
    };
    for (const Case& c : cases) {
        const Raster r = interplin(c.v, c.x, c.u);
        EXPECT_EQ(r.dtype(), c.expected);
        EXPECT_EQ(r.as<double>()[0], 30.0);
    }
    // float32 arithmetic stays in float32.
    const float expected = (1.0f - 0.0f) * (0.7f - 0.1f) / (3.0f - 0.0f) + 0.1f;
    // Exact equality pins the float32 rounding of each step.
    EXPECT_EQ(interplin(NdArray<float>{0.1f, 0.7f}, NdArray<float>{0, 3}, NdArray<float>{1})[0], expected);
}

TEST(Interplin, RowsPerNodeWithOneAbscissa) {
    const D v(Shape{3, 2}, {1, 2, 3, 4, 5, 6});
    // Each node owns a row of two values, so u = 0.5, halfway between rows (1, 2) and (3, 4),
    // gives the single row (2, 3).
    const D r = interplin(v, D{0, 1, 2}, D::scalar(0.5));
    EXPECT_EQ(r, D(Shape{1, 2}, {2, 3}));
    EXPECT_THROW(interplin(v, D{0, 1, 2}, D{0.5, 1.5}), ShapeError);
}

TEST(Interplin, Failures) {
    EXPECT_THROW(interplin(D{1}, D{0}, D{0}), DomainError);                      // one abscissa
    EXPECT_THROW(interplin(D{1, 2}, D{0, 1, 2}, D{5}), IndexError);              // values too short
    EXPECT_THROW(interplin(D{1, 2}, D{0, 1}, D(Shape{1, 1}, {0})), ShapeError);  // 2-D new abscissae
}

TEST(LinearInterpolation, SamplesInsideAndRejectsOutside) {
    // Positions are node indices from 0 to n − 1, so 0.25 between 1 and 3 gives 1.5, and a 2-D
    // grid of positions keeps its shape.
    EXPECT_EQ(linear_interpolation(D{1, 3}, D{0, 0.25, 1}), (D{1.0, 1.5, 3.0}));
    const D grid(Shape{2, 2}, {0, 0.5, 1.5, 2});
    EXPECT_EQ(linear_interpolation(D{0, 10, 30}, grid), D(Shape{2, 2}, {0, 5, 20, 30}));
    // A position even slightly outside 0 to n − 1 is rejected.
    EXPECT_THROW(linear_interpolation(D{1, 3}, D{0, 1.0001}), DomainError);
    EXPECT_THROW(linear_interpolation(D{1, 3}, D{-1e-9}), DomainError);
    EXPECT_THROW(linear_interpolation(D{1}, D{0}), DomainError);
    EXPECT_TRUE(std::isnan(linear_interpolation(D{1, 3}, D{std::nan("")})[0]));
    // Integer values are sampled as reals.
    EXPECT_EQ(linear_interpolation(Raster(NdArray<int32_t>{1, 2}), Raster(D{0.5}))[0], 1.5);
}

TEST(Interpol1d, EvenlySpacedSamples) {
    // Samples are spaced evenly from the first node to the last as float32; one sample gives the
    // first node and zero samples give an empty array.
    EXPECT_EQ(interpol1d(D{0, 10}, 3), (NdArray<float>{0, 5, 10}));
    EXPECT_EQ(interpol1d(D{4, 7, 9}, 1), (NdArray<float>{4}));
    EXPECT_EQ(interpol1d(D{4, 7, 9}, 0).size(), 0);
    EXPECT_THROW(interpol1d(D{4, 7}, -1), DomainError);
    EXPECT_THROW(interpol1d(D{4}, 3), DomainError);
    // A profile of m nodes sampled 25·(m − 1) + 1 times hits every node on every 25th sample.
    const D nodes{0.3, 1.7, -2.2, 5.9, 4.1};
    const NdArray<float> fine = interpol1d(nodes, 101);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(fine[25 * j], static_cast<float>(nodes[j])) << j;
}

TEST(BilinearInterpolation, CornerValuesAndGridPositions) {
    const D corners{1, 2, 3, 4};
    struct Case { D x, y; NdArray<float> expected; };
    // The corners form a 2×2 grid with x along columns and y along rows, and the result has one
    // row per x and one column per y.
    const Case cases[] = {
        {D{0.5}, D{0.5}, NdArray<float>(Shape{1, 1}, {2.5f})},
        {D{0, 1}, D{0}, NdArray<float>(Shape{2, 1}, {1, 2})},
        {D{0}, D{0, 1}, NdArray<float>(Shape{1, 2}, {1, 3})},
        {D{2}, D{-1}, NdArray<float>(Shape{1, 1}, {2})},  // clamped to column 1, row 0
    };
    for (const Case& c : cases) EXPECT_EQ(bilinear_interpolation(corners, c.x, c.y), c.expected);
    // A grid is used as it is; four rows of two values are no corner set.
    const D grid(Shape{2, 3}, {0, 1, 2, 10, 11, 12});
    // At x = 1.5 the two rows give 1.5 and 11.5, and y = 0.5 takes their mean, 6.5.
    EXPECT_EQ(bilinear_interpolation(grid, D{1.5}, D{0.5}), NdArray<float>(Shape{1, 1}, {6.5f}));
    EXPECT_THROW(bilinear_interpolation(D(Shape{4, 2}, {1, 2, 3, 4, 5, 6, 7, 8}), D{0}, D{0}), ShapeError);
}

TEST(Interpol2d, SortsPositionsAndDropsASingleRowAxis) {
    const D grid(Shape{2, 3}, {0, 1, 2, 10, 11, 12});
    // Positions are sorted first, so y = {1, 0} yields the row for y = 0 before the row for y = 1.
    EXPECT_EQ(interpol2d(grid, D{0, 2}, D{1, 0}), NdArray<float>(Shape{2, 2}, {0, 2, 10, 12}));
    // With a single y the row axis is dropped, and x = {2, 0.5} comes back ordered as 0.5 then 2.
    EXPECT_EQ(interpol2d(grid, D{2, 0.5}, D{0.5}), (NdArray<float>{5.5f, 7}));
    EXPECT_TRUE(std::isnan(interpol2d(grid, D{std::nan("")}, D{0})[0]));
    EXPECT_THROW(interpol2d(D(Shape{1, 3}, {0, 1, 2}), D{0}, D{0}), ShapeError);
}

// Expected from scipy.interpolate.interp2d over float32 nodes 0..2, linear (SciPy 1.10).
TEST(Interpol2d, MatchesTheReferenceInsideAndBeyondTheGrid) {
    const D lp(Shape{3, 3}, {0, 1, 2, 10, 11, 12, 20, 25, 40});
    // Positions outside the grid clamp to the edge, so x = −1 reads column 0 and at y = 0.2 gives
    // 0 + 0.2·10 = 2.
    const NdArray<float> r = interpol2d(lp, D{2.5, 0.3, -1}, D{1.7, 0.2});
    const double want[] = {2.0, 2.3000000000000003, 4.0, 17.0, 18.14, 31.6};
    ASSERT_EQ(r.shape(), (Shape{2, 3}));
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(r[i], static_cast<float>(want[i])) << i;
    // y = 2.5 clamps to row 2, giving 25 + 0.25·(40 − 25) = 28.75.
    EXPECT_EQ(interpol2d(lp, D{1.25}, D{0.5, 2.5}), NdArray<float>(Shape{2, 1}, {6.25f, 28.75f}));
}

TEST(Extrap1d, ContinuesOutsideAndAsksTheInterpolatorInside) {
    const std::vector<double> xs{0, 1, 2}, ys{0, 10, 30};
    int calls = 0;
    const auto linear = [&](double x) {
        ++calls;
        return interplin(D{0, 10, 30}, D{0, 1, 2}, D{x})[0];
    };
    const Extrap1d f = extrap1d(xs, ys, linear);
    // Outside the nodes the end slopes are used, so −1 gives −10 and 3 gives 30 + 20 = 50; only
    // 0.5 reaches the interpolator, hence the single call.
    EXPECT_EQ(f(D{-1, 0.5, 3}), (D{-10, 5, 50}));
    EXPECT_EQ(calls, 1);
    // The end nodes themselves go to the interpolator.
    const Extrap1d marker = extrap1d(xs, ys, [](double) { return 99.0; });
    EXPECT_EQ(marker.ufunclike(D{0, 2}), (D{99, 99}));
    EXPECT_THROW(marker.ufunclike(D::scalar(1)), TypeError);
    // With a single node there is no slope to extend, and the call fails with IndexError.
    EXPECT_THROW(extrap1d({0}, {1}, linear).pointwise(-1), IndexError);
}

TEST(Extrapl, AppendsOneLinearStep) {
    // The last step is repeated, 4 + (4 − 2) = 6, and a single element is simply repeated.
    EXPECT_EQ(extrapl(D{1.0, 2.0, 4.0}), (D{1.0, 2.0, 4.0, 6.0}));
    EXPECT_EQ(extrapl(D{5.0}), (D{5.0, 5.0}));
    const Raster f = extrapl(Raster(NdArray<float>{1.5f, 2.0f}));
    EXPECT_EQ(f.dtype(), DType::Float32);
    EXPECT_EQ(f.get<float>(), (NdArray<float>{1.5f, 2.0f, 2.5f}));
    EXPECT_EQ(extrapl(NdArray<int8_t>{100, 127}), (NdArray<int8_t>{100, 127, -102}));  // wraps as int8
    EXPECT_THROW(extrapl(D(Shape{0})), IndexError);
}

TEST(Reverse, FirstAxisOnly) {
    // Rows swap as wholes, and the values inside each row keep their order.
    EXPECT_EQ(reverse(NdArray<int>(Shape{2, 3}, {1, 2, 3, 4, 5, 6})), NdArray<int>(Shape{2, 3}, {4, 5, 6, 1, 2, 3}));
    EXPECT_EQ(reverse(NdArray<int>{7}), (NdArray<int>{7}));
    EXPECT_EQ(reverse(D(Shape{0})).size(), 0);
}

}  // namespace
}  // namespace vqr
