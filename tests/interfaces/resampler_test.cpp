#include "interfaces/resampler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vqr {
namespace {

TEST(RectBivariateSpline, ExactAtNodesLinearBetweenHeldBeyond) {
    // 2 x 3 grid: z[i][j] = 10 i + j^2
    NdArray<double> z(Shape{2, 3}, {0, 1, 4, 10, 11, 14});
    const auto r = rectBivariateSpline({0, 0.5, 1, 2}, {0, 1, 1.5, 2, 3}, z);
    ASSERT_EQ(r.rows(), 4);
    ASSERT_EQ(r.cols(), 5);
    EXPECT_EQ(r(0, 0), 0.0);
    EXPECT_EQ(r(0, 1), 1.0);
    EXPECT_EQ(r(2, 3), 14.0);
    EXPECT_DOUBLE_EQ(r(1, 0), 5.0);    // between rows
    EXPECT_DOUBLE_EQ(r(0, 2), 2.5);    // between columns
    EXPECT_DOUBLE_EQ(r(1, 2), 7.5);    // both
    EXPECT_EQ(r(3, 4), 14.0);          // beyond the last node on both axes: edge value
    EXPECT_EQ(r(3, 1), 11.0);
}

TEST(RectBivariateSpline, TwoNodesPerAxisAndTheAngleGridCall) {
    // The corner-grid call reaches position n (one spacing beyond the last node).
    NdArray<double> z(Shape{2, 2}, {30, 32, 34, 36});
    const int R = 5, C = 3;
    std::vector<double> x, y;
    for (int r = 0; r < R; ++r) x.push_back(r * 2.0 / (R - 1));
    for (int c = 0; c < C; ++c) y.push_back(c * 2.0 / (C - 1));
    const auto a = rectBivariateSpline(x, y, z);
    EXPECT_EQ(a(0, 0), 30.0);
    EXPECT_DOUBLE_EQ(a(1, 0), 32.0);
    EXPECT_EQ(a(2, 1), 36.0);
    EXPECT_EQ(a(4, 2), 36.0);
}

TEST(RectBivariateSpline, SingleNodeAxisAndNaN) {
    NdArray<double> z(Shape{1, 2}, {1, 3});
    const auto a = rectBivariateSpline({0, 5}, {0.5}, z);
    EXPECT_DOUBLE_EQ(a(0, 0), 2.0);
    EXPECT_DOUBLE_EQ(a(1, 0), 2.0);
    EXPECT_THROW(rectBivariateSpline({std::nan("")}, {0}, z), DomainError);
}

}  // namespace
}  // namespace vqr
