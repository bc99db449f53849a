/*
 * Checks the square-root-law evaluators, which give exp(c0 + c1·√u) from coefficient pairs. polx1
 * uses one pair for every element. polx chooses a pair from the interval of a grid that each
 * element falls in. polx2 takes the pairs from the row of each element, and polx3 reads one fixed
 * segment from a table broadcast over the input. check_if_finite replaces a pair that has a
 * non-finite value with ln(w) and 1e-06. Result element types follow NumPy promotion.
 */
#include "numerics/sqrt_law.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vqr {
namespace {

using D = NdArray<double>;

// Pair k evaluates to k + 1 everywhere: c0 = ln(k + 1), c1 = 0.
D markerPairs(int pairs) {
    // The slope column stays 0, so u drops out.
    D c(Shape{2 * pairs}, 0.0);
    for (int k = 0; k < pairs; ++k) c[2 * k] = std::log(k + 1.0);
    return c;
}

TEST(Polx1, OnePairForEveryElement) {
    const D c{std::log(2.0), 0.0};
    const auto r = polx1(NdArray<float>{0, 100, 4000}, c);
    static_assert(std::is_same_v<decltype(r), const NdArray<float>>);
    for (float v : r) EXPECT_FLOAT_EQ(v, 2.0f);
    // √9 = 3, so the result is exp(0.5 + 0.75).
    EXPECT_DOUBLE_EQ(polx1(D{9}, D{0.5, 0.25})[0], std::exp(0.5 + 0.25 * 3.0));
    // Element types: the pair, a scalar to NumPy, does not widen an array.
    struct Case { Raster uu, coeff; DType expected; };
    // Small integer types and float32 give float32 against the float64 pair, while int32 widens to
    // float64.
    const Case cases[] = {
        {NdArray<float>{4}, c, DType::Float32},
        {NdArray<int16_t>{4}, c, DType::Float32},
        {NdArray<uint16_t>{4}, c, DType::Float32},
        {NdArray<int32_t>{4}, c, DType::Float64},
        {NdArray<float>::scalar(4), c, DType::Float64},  // scalar with scalar: common type
        {NdArray<float>::scalar(4), NdArray<float>{0.5f, 0}, DType::Float32},
    };
    for (const Case& k : cases) EXPECT_EQ(polx1(k.uu, k.coeff).dtype(), k.expected);
}

TEST(Polx, IntervalsByGridSize) {
    struct Case { D grid; int pairs; double u; float expected; };
    const D g6{400, 1000, 2000, 2900, 4000, 5000}, g5{400, 1000, 2000, 2900, 4000}, g4{200, 400, 800, 1100};
    // With g6 and four pairs, the breaks fall at grid[1] = 1000, grid[3] = 2900 and grid[4] =
    // 4000, and each break belongs to the lower interval. So 1000 gives pair 0 (value 1) and
    // 1000.5 gives pair 1 (value 2). Anything below 400 still falls in the first interval.
    const Case cases[] = {
        {g6, 4, 0, 1}, {g6, 4, 1000, 1}, {g6, 4, 1000.5, 2}, {g6, 4, 2900, 2}, {g6, 4, 3500, 3},
        {g6, 4, 4000, 3}, {g6, 4, 4000.5, 4}, {g6, 4, 9000, 4},
        {g5, 3, 2900, 2}, {g5, 3, 2900.5, 3}, {g5, 3, 9000, 3},
        {g4, 2, 400, 1}, {g4, 2, 500, 2}, {g4, 2, 2000, 2},  // no third pair is read
        {g6, 4, std::nan(""), 0},                             // in no interval
    };
    for (const Case& c : cases) {
        EXPECT_EQ(polx(c.grid, D{c.u}, markerPairs(c.pairs))[0], c.expected) << c.u;
        // A scalar input gives a rank-0 result holding the same value.
        const NdArray<float> single = polx(c.grid, D::scalar(c.u), markerPairs(c.pairs));
        EXPECT_EQ(single.rank(), 0);
        EXPECT_EQ(single[0], c.expected);
    }
}

TEST(Polx, ShapesAndShortPairVectors) {
    const D g6{400, 1000, 2000, 2900, 4000, 5000};
    // Elements 0, 1500, 3000 and 6000 land in the four intervals in order, and the uint16 input
    // gives a float result.
    const NdArray<float> r = polx(g6, NdArray<uint16_t>(Shape{2, 2}, {0, 1500, 3000, 6000}), markerPairs(4));
    EXPECT_EQ(r, NdArray<float>(Shape{2, 2}, {1, 2, 3, 4}));
    EXPECT_EQ(polx(g6, D(Shape{0}), markerPairs(4)).size(), 0);
    // A pair vector too short for an interval fails only when that interval is used.
    EXPECT_EQ(polx(g6, D{500}, markerPairs(2))[0], 1.0f);
    EXPECT_THROW(polx(g6, D{3500}, markerPairs(2)), IndexError);
    // A grid of three points is too short for the interval breaks and fails even for u = 1.
    EXPECT_THROW(polx(D{1, 2, 3}, D{1}, markerPairs(4)), IndexError);
    // Actual curve values in float32.
    EXPECT_FLOAT_EQ(polx(g6, NdArray<float>{3600}, D{0, 0, 0, 0, 0.1, 0.002})[0], static_cast<float>(std::exp(0.1 + 0.002 * 60)));
}

// polx2 reads the pair for element i from row i of the table, using the column pair of that
// element's interval.
TEST(Polx2, PairsPerElement) {
    const D g6{400, 1000, 2000, 2900, 4000, 5000};
    D c(Shape{2, 8}, 0.0);
    c(0, 0) = std::log(7.0);
    c(1, 4) = std::log(5.0);
    c(1, 0) = std::log(99.0);  // not used: element 1 lies in interval 3
    // 500 lies in interval 0, which uses c(0, 0) and gives 7. 3000 lies in interval 2, which uses
    // c(1, 4) and gives 5.
    const NdArray<float> r = polx2(g6, D{500, 3000}, c);
    EXPECT_FLOAT_EQ(r[0], 7.0f);
    EXPECT_FLOAT_EQ(r[1], 5.0f);
    // A scalar input has no row to match and fails.
    EXPECT_THROW(polx2(g6, D::scalar(500), c), IndexError);
    EXPECT_THROW(polx2(g6, D{500, 3000, 600}, c), IndexError);  // no row for element 2
    EXPECT_EQ(polx2(Raster(g6), Raster(NdArray<int16_t>{500}), Raster(c))[0], 7.0f);
}

TEST(Polx3, OneSegmentPerCallAnyRank) {
    // Columns 0..3 of each row: [ln 2, 9, ln 3, 0.5] — segment ju = 2 evaluates exp(ln 3 + 0.5·√u).
    const double l2 = std::log(2.0), l3 = std::log(3.0);
    const NdArray<float> c2(Shape{2, 4}, {static_cast<float>(l2), 9, static_cast<float>(l3), 0.5f,
                                          static_cast<float>(l2), 9, static_cast<float>(l3), 0.25f});
    // Element i uses row i, so 4 with 0.5 gives exp(ln 3 + 1) and 16 with 0.25 gives exp(ln 3 +
    // 0.25·4). Both equal 3e.
    const auto r1 = polx3(2, NdArray<int16_t>{4, 16}, c2);
    static_assert(std::is_same_v<decltype(r1), const NdArray<float>>);
    EXPECT_FLOAT_EQ(r1[0], static_cast<float>(3.0 * std::exp(1.0)));
    EXPECT_FLOAT_EQ(r1[1], static_cast<float>(3.0 * std::exp(1.0)));
    const NdArray<float> c3 = c2.reshaped(Shape{1, 2, 4});
    // The input's last index picks the row: (1, 0) with u = 0 gives 3, and (0, 1) uses row 1's
    // 0.25 with u = 16.
    const auto r2 = polx3(2, NdArray<float>(Shape{2, 2}, {4, 16, 0, 0}), c3);  // table broadcast over rows
    EXPECT_EQ(r2.shape(), (Shape{2, 2}));
    EXPECT_FLOAT_EQ(r2(1, 0), 3.0f);
    EXPECT_FLOAT_EQ(r2(0, 1), static_cast<float>(3.0 * std::exp(1.0)));
    // A float64 table makes the result float64.
    EXPECT_EQ(polx3(0, Raster(NdArray<float>{1}), Raster(D(Shape{1, 2}, {0, 0}))).dtype(), DType::Float64);
    // Segment 3 would read column 4 of a four-column table.
    EXPECT_THROW(polx3(3, NdArray<float>{1, 2}, c2), IndexError);
    // Three elements do not match two table rows.
    EXPECT_THROW(polx3(0, NdArray<float>{1, 2, 3}, c2), ShapeError);
    EXPECT_THROW(polx3(0, NdArray<float>{1, 2}, c3), ShapeError);
}

// The pair is returned by reference and changed in place.
TEST(CheckIfFinite, ReplacesANonFinitePairInPlace) {
    D a{std::nan(""), 0.5};
    D& same = check_if_finite(a, 1.0);
    EXPECT_EQ(&same, &a);
    // ln 1 = 0, paired with 1e-06.
    EXPECT_EQ(a, (D{0.0, 1e-06}));
    D b{1.0, INFINITY};
    check_if_finite(b, 2.0);
    EXPECT_EQ(b, (D{std::log(2.0), 1e-06}));
    D c{std::nan(""), 1};
    check_if_finite(c, 0.0);
    // With w = 0 the replacement intercept is ln 0 = −inf.
    EXPECT_EQ(c[0], -INFINITY);
    D d{1.5, 2.5};
    // A finite pair is left unchanged.
    check_if_finite(d, 3.0);
    EXPECT_EQ(d, (D{1.5, 2.5}));
    NdArray<float> f{NAN, 0};
    check_if_finite(f, 2.0);
    EXPECT_EQ(f, (NdArray<float>{static_cast<float>(std::log(2.0)), 1e-06f}));
}

}  // namespace
}  // namespace vqr
