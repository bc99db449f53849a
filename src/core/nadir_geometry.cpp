#include "core/nadir_geometry.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "interfaces/errors.h"
#include "numerics/interpolation.h"

namespace vqr {
namespace {

void check2x2(const NdArray<double>& a, const char* name) {
    if (a.shape() != Shape{2, 2}) throw ShapeError(std::string(name) + " must be 2 x 2, got " + a.shape().str());
}

// Column position 1 - num / den of the nadir branch. A corner view zenith of 0 makes it
// infinite or NaN, which has no place on the grid: such a position is taken as 0.
double ratioPosition(double num, double den) {
    if (den == 0.0) return 0.0;
    const double x = 1.0 - num / den;
    return std::isfinite(x) ? x : 0.0;
}

// The 2 x 2 grid at column position x of grid row `row`, by the toolkit's bilinear
// interpolation (positions clamped to the grid, single precision).
float sampleRow(const NdArray<double>& g, double x, double row) {
    return bilinear_interpolation(g, NdArray<double>::scalar(x), NdArray<double>::scalar(row))[0];
}

}  // namespace

std::array<float, 4> set_nadir_geometry(const NdArray<double>& sza_arr, const NdArray<double>& saa_arr,
                                        const NdArray<double>& vza_arr, const NdArray<double>& vaa_arr,
                                        int64_t itilt) {
    check2x2(sza_arr, "sza_arr");
    check2x2(saa_arr, "saa_arr");
    check2x2(vza_arr, "vza_arr");
    check2x2(vaa_arr, "vaa_arr");

    if (itilt == 0) {
        float solze;
        if (std::fabs(vza_arr(0, 0) - vza_arr(0, 1)) < 10.0) {
            solze = static_cast<float>((((sza_arr[0] + sza_arr[1]) + sza_arr[2]) + sza_arr[3]) / 4.0);
        } else {
            const float b1 = sampleRow(sza_arr, ratioPosition(vza_arr(0, 1), vza_arr(0, 0)), 0.0);
            const float b2 = sampleRow(sza_arr, ratioPosition(vza_arr(1, 1), vza_arr(1, 0)), 1.0);
            solze = 0.5f * (b1 + b2);  // single precision, as the host's float32 arrays add
        }
        return {0.0f, 0.0f, solze, 0.0f};
    }

    const double delt = std::fabs(vza_arr(0, 0) - vza_arr(0, 1));
    const double fact = delt == 0.0 ? 1.0 : std::min(10.0 / delt, 1.0);
    const int ind = vza_arr(0, 0) < vza_arr(0, 1) ? 0 : 1;
    auto edge = [&](const NdArray<double>& x) {
        return static_cast<float>(x(0, ind) + fact * std::fabs(x(0, 0) - x(0, 1)) +
                                  fact * std::fabs(x(1, ind) - x(0, ind)));
    };
    return {static_cast<float>(vza_arr(0, ind) + fact * delt), edge(vaa_arr), edge(sza_arr), edge(saa_arr)};
}

}  // namespace vqr
