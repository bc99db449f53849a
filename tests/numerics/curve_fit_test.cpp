/*
 * Tests curveFit, a weighted nonlinear least-squares fit of a model that takes x and a parameter
 * array. It is checked against reference parameters, on exact data, and on bad input. The result
 * carries ok, info, nfev, message and params. Non-finite data fails with ok false and no model
 * calls, while too few points or mismatched lengths throw.
 */
#include "numerics/curve_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "interfaces/errors.h"

namespace vqr {
namespace {

const std::vector<double> kX{400, 1000, 2000, 2900, 4000, 5000};
const std::vector<double> kY{0.62, 0.47, 0.35, 0.29, 0.235, 0.20};

// A stretched exponential p0·exp(−p1·x^p2); froexp below fixes the exponent at 0.5 and fits two
// parameters.
double triexp(double x, const double* p) { return p[0] * std::exp(-p[1] * std::pow(x, p[2])); }
double froexp(double x, const double* p) { return p[0] * std::exp(-p[1] * std::sqrt(x)); }

// Reference values from scipy.optimize.curve_fit (SciPy 1.10) on the same data.
TEST(CurveFit, MatchesScipyWeightedAndUnweighted) {
    // Sigma 0.2 at the first and last points weights them more heavily than the others.
    const CurveFitResult three = curveFit(triexp, kX, kY, {1.0, 0.01, 0.5}, {0.2, 1, 1, 1, 1, 0.2});
    ASSERT_TRUE(three.ok) << three.message;
    EXPECT_EQ(three.info, 1);
    const double p3[] = {1.06808361, 0.03774763, 0.44528446};
    // The tolerance is relative: 1e-7 of each reference value.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(three.params[static_cast<size_t>(i)], p3[i], 1e-7 * std::abs(p3[i])) << i;

    const CurveFitResult two = curveFit(froexp, kX, kY, {1.0, 0.01}, std::vector<double>(6, 1.0));
    ASSERT_TRUE(two.ok);
    EXPECT_NEAR(two.params[0], 0.96585782, 1e-7);
    EXPECT_NEAR(two.params[1], 0.02245618, 1e-8);
}

TEST(CurveFit, RecoversExactDataAndIgnoresACommonScaleOfSigma) {
    const double truth[] = {0.9, 0.02, 0.5};
    std::vector<double> y;
    for (double x : kX) y.push_back(triexp(x, truth));
    const CurveFitResult a = curveFit(triexp, kX, y, {1.0, 0.01, 0.5}, std::vector<double>(6, 1.0));
    // Scaling every sigma by the same factor scales the weighted residual sum without moving its
    // minimum, so a and b agree to 1e-9.
    const CurveFitResult b = curveFit(triexp, kX, y, {1.0, 0.01, 0.5}, std::vector<double>(6, 0.2));
    ASSERT_TRUE(a.ok && b.ok);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.params[static_cast<size_t>(i)], truth[i], 1e-6 * truth[i]);
        EXPECT_NEAR(a.params[static_cast<size_t>(i)], b.params[static_cast<size_t>(i)], 1e-9 * truth[i]);
    }
}

TEST(CurveFit, RejectsNonFiniteDataAndTooFewPoints) {
    std::vector<double> y = kY;
    y[2] = std::numeric_limits<double>::quiet_NaN();
    const CurveFitResult r = curveFit(froexp, kX, y, {1.0, 0.01}, std::vector<double>(6, 1.0));
    EXPECT_FALSE(r.ok);
    // nfev 0 means the NaN is caught before the model is called.
    EXPECT_EQ(r.nfev, 0);
    EXPECT_FALSE(r.message.empty());
    // Two points cannot fit three parameters; x and y of different lengths are a shape error.
    EXPECT_THROW(curveFit(triexp, {1, 2}, {1, 2}, {1, 1, 1}, {1, 1}), DomainError);
    EXPECT_THROW(curveFit(froexp, {1, 2, 3}, {1, 2}, {1, 1}, {1, 1, 1}), ShapeError);
}

TEST(CurveFit, NonFiniteParametersAreNotAccepted) {
    // A model that overflows for every parameter set: the solver cannot make sense of it.
    const CurveModel bad = [](double, const double* p) { return std::exp(1000.0 * p[0]); };
    // One parameter, and every evaluation of exp(1000·p0) near the start value overflows.
    const CurveFitResult r = curveFit(bad, kX, kY, {1.0}, std::vector<double>(6, 1.0));
    EXPECT_FALSE(r.ok);
}

}  // namespace
}  // namespace vqr
