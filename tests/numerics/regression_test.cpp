#include "numerics/regression.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vqr {
namespace {

using D = NdArray<double>;

// Expected values of the non-trivial cases from numpy.linalg.lstsq(A, y, rcond=-1) (NumPy 1.24).
TEST(Regress, LinesAndRankDeficientMinimumNorm) {
    struct Case { D x, y; double intercept, slope; };
    const Case cases[] = {
        {D{0, 1, 2}, D{1, 3, 5}, 1.0, 2.0},
        {D{0, 0, 0}, D{1, 2, 3}, 2.0, 0.0},  // all x equal at 0
        {D{3, 3, 3}, D{1, 2, 3}, 0.2, 0.6},  // ȳ/(x0² + 1), x0·ȳ/(x0² + 1)
        {D{2}, D{5}, 1.0, 2.0},              // one point
        {D{0.5, 1.7, 2.2, 3.9, 5.0}, D{1.1, 2.9, 3.2, 6.8, 8.1}, 0.11109896971589263, 1.6198876053699658},
    };
    for (const Case& c : cases) {
        const D r = regress(c.x, c.y);
        ASSERT_EQ(r.shape(), Shape{2});
        EXPECT_NEAR(r[0], c.intercept, 1e-12);
        EXPECT_NEAR(r[1], c.slope, 1e-12);
    }
}

// 38 equal abscissae: the rounded SVD leaves a second singular value just above eps times the
// largest, which NumPy keeps too (answer ~1e15); equal abscissae must still give the
// minimum-norm pair ȳ/(x0² + 1), x0·ȳ/(x0² + 1).
TEST(Regress, ManyEqualAbscissaeStayMinimumNorm) {
    const double x0 = 0.6279377690391311;
    D x(Shape{38}, x0), y(Shape{38});
    for (int64_t i = 0; i < 38; ++i) y[i] = static_cast<double>(i);
    const D r = regress(x, y);
    EXPECT_NEAR(r[0], 18.5 / (x0 * x0 + 1), 1e-9);
    EXPECT_NEAR(r[1], x0 * 18.5 / (x0 * x0 + 1), 1e-9);
}

TEST(Regress, SeveralOrdinateSetsAsColumns) {
    const D x{0.5, 1.7, 2.2, 3.9, 5.0};
    const D y(Shape{5, 2}, {1.1, -1.2, 2.9, -4.8, 3.2, -5.4, 6.8, -12.6, 8.1, -15.2});
    const D r = regress(x, y);
    ASSERT_EQ(r.shape(), (Shape{2, 2}));
    EXPECT_NEAR(r(0, 0), 0.11109896971589263, 1e-12);
    EXPECT_NEAR(r(1, 0), 1.6198876053699658, 1e-12);
    EXPECT_NEAR(r(0, 1), 0.7778020605682125, 1e-12);
    EXPECT_NEAR(r(1, 1), -3.2397752107399316, 1e-12);
}

TEST(Regress, Failures) {
    EXPECT_THROW(regress(D{1, 2}, D{1, 2, 3}), ShapeError);
    EXPECT_THROW(regress(D(Shape{2, 1}, {1, 2}), D{1, 2}), ShapeError);
    const D r = regress(D{0, std::nan(""), 2}, D{1, 2, 3});
    EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]));
}

TEST(FitCoeff, SquareRootLaw) {
    const double e = std::exp(1.0);
    const D r = fit_coeff(D{0, 1, 4}, D{1, e, e * e});
    EXPECT_NEAR(r[0], 0.0, 1e-12);
    EXPECT_NEAR(r[1], 1.0, 1e-12);
}

// Expected from regress(sqrt(x), nan_to_num(log(y))) in NumPy 1.24.
TEST(FitCoeff, NonFiniteLogarithmsAreReplacedInTheirOwnType) {
    // ln 0 = −inf becomes the most negative float32 and dominates the fit.
    const NdArray<double> f = fit_coeff(NdArray<float>{0, 1, 4, 9}, NdArray<float>{1, static_cast<float>(std::exp(1.0)), 0, 3});
    EXPECT_NEAR(f[0] / -3.4028234663852877e+37, 1.0, 1e-6);
    EXPECT_NEAR(f[1] / -3.402823466385291e+37, 1.0, 1e-6);
    // ln of a negative value is NaN and becomes 0.
    const D g = fit_coeff(Raster(D{0, 1, 4, 9}), Raster(D{1, std::exp(1.0), -1, 3}));
    EXPECT_NEAR(g[0], 0.1802775422663781, 1e-12);
    EXPECT_NEAR(g[1], 0.2295836866004329, 1e-12);
    EXPECT_THROW(fit_coeff(D{1, 2}, D{1}), ShapeError);
}

}  // namespace
}  // namespace vqr
