// Slope of the cirrus band against a reference band: two selection-and-fit passes above a
// start line within the darker part of the reference band, extrapolated from their change.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/regression.h"

namespace vqr {
namespace {

constexpr double kNoFit = -999.0;

void requireSameLength(const NdArray<int16_t>& red, const NdArray<int16_t>& cir) {
    if (red.size() != cir.size())
        throw ShapeError("scatter regression: " + std::to_string(red.size()) + " reference values but " +
                         std::to_string(cir.size()) + " cirrus values");
}

// Mean and population standard deviation in double, stored as float32.
std::pair<float, float> meanAndSigma(const NdArray<int16_t>& a) {
    int64_t sum = 0;
    for (int16_t v : a) sum += v;
    const double n = static_cast<double>(a.size());
    const double mean = static_cast<double>(sum) / n;
    double sq = 0.0;
    for (int16_t v : a) {
        const double d = static_cast<double>(v) - mean;
        sq += d * d;
    }
    return {static_cast<float>(mean), static_cast<float>(std::sqrt(sq / n))};
}

}  // namespace

std::pair<double, double> VQR_Retrieval::scatter_red_cir(int64_t /*niter*/, float mean_red, float sig_red, int16_t /*x1*/,
                                                         float /*x2*/, const NdArray<int16_t>& rho_red_app,
                                                         const NdArray<int16_t>& rho_cir_app, double d_in, double gamma_in) {
    requireSameLength(rho_red_app, rho_cir_app);
    const double bound = static_cast<double>(mean_red) + 0.5 * static_cast<double>(sig_red);
    std::vector<double> xs, ys;
    xs.reserve(static_cast<size_t>(rho_red_app.size()));
    ys.reserve(static_cast<size_t>(rho_red_app.size()));
    for (int64_t k = 0, n = rho_red_app.size(); k < n; ++k) {
        const double x = rho_red_app[k];
        const double y = rho_cir_app[k];
        if (x < bound && y > d_in + gamma_in * x) {
            xs.push_back(x);
            ys.push_back(y);
        }
    }
    if (xs.size() <= 1000) return {kNoFit, kNoFit};
    const NdArray<double> line = regress(NdArray<double>::fromVector(std::move(xs)), NdArray<double>::fromVector(std::move(ys)));
    return {line[0], line[1]};
}

double VQR_Retrieval::iterate_scatter_red_cir(int64_t /*ired*/, const NdArray<int16_t>& rho_red_app,
                                              const NdArray<int16_t>& rho_cir_app) {
    requireSameLength(rho_red_app, rho_cir_app);
    if (rho_red_app.size() == 0) return kNoFit;  // nothing to fit
    const auto [mean_red, sig_red] = meanAndSigma(rho_red_app);
    const auto [mean_cir, sig_cir] = meanAndSigma(rho_cir_app);
    const int16_t x1 = *std::min_element(rho_red_app.begin(), rho_red_app.end());
    const float x2 = mean_red + sig_red / 2.0f;
    const float y2 = mean_cir + 2.0f * sig_cir;
    const float y1 = 0.0f;
    // An all-equal reference band divides by zero here: the start line is not finite and
    // the first pass selects nothing.
    const double gamma = static_cast<double>(y2 - y1) / static_cast<double>(x2 - static_cast<float>(x1));
    const double d = (-gamma) * static_cast<double>(x1);

    const auto [d1, gamma1] = scatter_red_cir(1, mean_red, sig_red, x1, x2, rho_red_app, rho_cir_app, d, gamma);
    if (gamma1 == kNoFit) return kNoFit;
    const auto [d2, gamma2] = scatter_red_cir(2, mean_red, sig_red, x1, x2, rho_red_app, rho_cir_app, d1, gamma1);
    if (gamma2 == kNoFit) return kNoFit;
    (void)d2;
    return gamma1 + 3.0 * (gamma2 - gamma1);
}

}  // namespace vqr
