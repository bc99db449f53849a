#pragma once
// Weighted non-linear least squares: minimise sum(((model(x_k; p) - y_k) / sigma_k)^2) by the
// Levenberg-Marquardt method with a forward-difference Jacobian (MINPACK lmdif), with the
// defaults of SciPy's unbounded curve_fit: ftol = xtol = 1.49012e-8, gtol = 0,
// epsfcn = machine epsilon, factor 100, maxfev = 200 * (n + 1), automatic scaling.
#include <functional>
#include <string>
#include <vector>

namespace vqr {

// The model's value at one abscissa for the parameters `p` (as many as the start vector).
using CurveModel = std::function<double(double x, const double* p)>;

struct CurveFitResult {
    std::vector<double> params;  // the solution (the last iterate when not ok)
    int info = 0;                // MINPACK's termination code
    int nfev = 0;                // model evaluations over all points
    bool ok = false;             // info 1-4 or 6-8 and every parameter finite
    std::string message;         // why the fit was not accepted (empty when ok)
};

// `x`, `y`, `sigma` of equal length m and at least as many points as parameters (else
// DomainError). Non-finite data give a result that is not ok, without running the solver.
CurveFitResult curveFit(const CurveModel& model, const std::vector<double>& x, const std::vector<double>& y,
                        const std::vector<double>& p0, const std::vector<double>& sigma);

}  // namespace vqr
