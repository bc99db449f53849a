/*
 * Fits model parameters by weighted least squares: curveFit checks lengths and finiteness, wraps
 * the data and 1/sigma weights in a Problem, and hands it to MINPACK's lmdif, which calls
 * residuals repeatedly while updating the parameters in place. The result is then judged by
 * lmdif's termination code and by whether every parameter is finite.
 */
#include "numerics/curve_fit.h"

#include <cminpack.h>

#include <cmath>
#include <limits>

#include "interfaces/errors.h"

namespace vqr {
namespace {

// Passed to lmdif as an opaque pointer; it borrows the caller's vectors, which stay alive for the
// whole call.
struct Problem {
    const CurveModel* model;
    const std::vector<double>* x;
    const std::vector<double>* y;
    std::vector<double> transform;  // 1 / sigma
};

// Each residual is divided by its sigma, e.g. sigma 0.5 doubles it. Returning 0 means the callback
// never asks lmdif to stop early.
int residuals(void* p, int m, int, const double* params, double* fvec, int) {
    const Problem& pr = *static_cast<const Problem*>(p);
    for (int k = 0; k < m; ++k) {
        const size_t i = static_cast<size_t>(k);
        fvec[k] = pr.transform[i] * ((*pr.model)((*pr.x)[i], params) - (*pr.y)[i]);
    }
    return 0;
}

const char* infoText(int info) {
    switch (info) {
        case 0: return "improper input parameters";
        case 5: return "number of calls to the function has reached maxfev";
        default: return "the fit did not converge";
    }
}

}  // namespace

CurveFitResult curveFit(const CurveModel& model, const std::vector<double>& x, const std::vector<double>& y,
                        const std::vector<double>& p0, const std::vector<double>& sigma) {
    const size_t m = x.size(), n = p0.size();
    if (y.size() != m || sigma.size() != m) throw ShapeError("curve fit: x, y and sigma differ in length");
    // lmdif needs at least as many residuals as parameters.
    if (n == 0 || m < n) throw DomainError("curve fit: fewer data points than parameters");
    CurveFitResult r;
    r.params = p0;
    for (size_t k = 0; k < m; ++k)
        if (!std::isfinite(x[k]) || !std::isfinite(y[k]) || !std::isfinite(sigma[k])) {
            // Returned before lmdif runs, so info and nfev stay 0 and params equal p0.
            r.message = "array must not contain infs or NaNs";
            return r;
        }
    Problem pr{&model, &x, &y, {}};
    pr.transform.resize(m);
    for (size_t k = 0; k < m; ++k) pr.transform[k] = 1.0 / sigma[k];

    const int mi = static_cast<int>(m), ni = static_cast<int>(n);
    std::vector<double> fvec(m), diag(n), fjac(m * n), qtf(n), wa1(n), wa2(n), wa3(n), wa4(m);
    std::vector<int> ipvt(n);
    const double tol = 1.49012e-8;
    // lmdif overwrites r.params in place; fjac has leading dimension m.
    r.info = lmdif(residuals, &pr, mi, ni, r.params.data(), fvec.data(), tol, tol, 0.0, 200 * (ni + 1),
                   std::numeric_limits<double>::epsilon(), diag.data(), 1, 100.0, 0, &r.nfev, fjac.data(), mi,
                   ipvt.data(), qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
    bool finite = true;
    for (double v : r.params) finite = finite && std::isfinite(v);
    // Code 5 (evaluation limit reached) and code 0 (bad input) are rejected; codes 6 to 8 are
    // accepted.
    const bool accepted = (r.info >= 1 && r.info <= 4) || (r.info >= 6 && r.info <= 8);
    r.ok = accepted && finite;
    if (!accepted) r.message = infoText(r.info);
    else if (!finite) r.message = "the fitted parameters are not finite";
    return r;
}

}  // namespace vqr
