/*
 * Fits straight lines by least squares through a singular value decomposition of the [x, 1] design
 * matrix, and builds the square-root law on top of it. fit_coeff turns x into √x and y into ln y,
 * each in its argument's floating type, clamps non-finite logarithms with cleaned and passes both
 * to regress as doubles.
 */
#include "numerics/regression.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include "numerics/npy_types.h"

namespace vqr {

// Row i of the system is [x_i, 1]·[slope, intercept] = y_i, and every set of ordinates shares one
// decomposition. Example: x = [2, 2], y = [1, 3] is rank one, and the minimum-norm answer is slope
// 0.8, intercept 0.4, which meets the mean 2 at x = 2.
NdArray<double> regress(const NdArray<double>& x, const NdArray<double>& y) {
    if (x.rank() != 1) throw ShapeError("regress: the abscissae must be one-dimensional");
    if (y.rank() < 1 || y.rank() > 2) throw ShapeError("regress: the ordinates must be a vector or n × k");
    const int64_t n = x.size();
    if (y.dim(0) != n) throw ShapeError("regress: abscissae and ordinates differ in length");
    const bool sets = y.rank() == 2;
    const int64_t k = sets ? y.dim(1) : 1;
    NdArray<double> out(sets ? Shape{2, k} : Shape{2}, 0.0);
    if (n == 0) return out;  // every singular value is zero: the minimum-norm answer is 0

    // One pass finds both cases: any non-finite abscissa turns the whole result into NaN, and
    // abscissae all equal to the first zero the second singular value below.
    bool finite = true, equal = true;
    for (double v : x) {
        finite = finite && std::isfinite(v);
        equal = equal && v == x[0];
    }
    if (!finite) {
        out.fill(std::numeric_limits<double>::quiet_NaN());
        return out;
    }
    Eigen::MatrixXd a(n, 2);
    for (int64_t i = 0; i < n; ++i) {
        a(i, 0) = x[i];
        a(i, 1) = 1.0;
    }
    // Reads y's storage in place as an n × k row-major matrix, one column per set.
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> b(y.data(), n, k);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd s = svd.singularValues();
    const double cut = std::numeric_limits<double>::epsilon() * s(0);
    Eigen::MatrixXd uty = svd.matrixU().transpose() * b;
    // Equal abscissae make the matrix rank one, but rounding can leave its second singular
    // value just above the cut-off, which would blow the answer up to ~1e15.
    for (Eigen::Index i = 0; i < s.size(); ++i) uty.row(i) *= (s(i) > cut && !(equal && i > 0)) ? 1.0 / s(i) : 0.0;
    const Eigen::MatrixXd w = svd.matrixV() * uty;  // rows: slope, intercept
    // w holds slopes in row 0, but the result puts intercepts first: out[c] is the intercept and
    // out[k + c] the slope of set c.
    for (int64_t c = 0; c < k; ++c) {
        out[c] = w(1, c);
        out[k + c] = w(0, c);
    }
    return out;
}

NdArray<double> regress(const Raster& x, const Raster& y) { return regress(x.as<double>(), y.as<double>()); }

namespace {

template <class F>
F cleaned(F v) {
    if (std::isnan(v)) return F{0};
    if (v == std::numeric_limits<F>::infinity()) return std::numeric_limits<F>::max();
    if (v == -std::numeric_limits<F>::infinity()) return std::numeric_limits<F>::lowest();
    return v;
}

}  // namespace

template <class TX, class TY>
NdArray<double> fit_coeff(const NdArray<TX>& x, const NdArray<TY>& y) {
    using FX = npy::FloatOf<TX>;
    using FY = npy::FloatOf<TY>;
    NdArray<double> xr(x.shape()), yr(y.shape());
    for (int64_t i = 0; i < x.size(); ++i) xr[i] = static_cast<double>(std::sqrt(static_cast<FX>(x[i])));
    // A zero y gives −inf and becomes the lowest finite value; a negative y gives NaN and becomes
    // 0.
    for (int64_t i = 0; i < y.size(); ++i) yr[i] = static_cast<double>(cleaned(std::log(static_cast<FY>(y[i]))));
    return regress(xr, yr);
}

NdArray<double> fit_coeff(const Raster& x, const Raster& y) {
    return std::visit([](const auto& a, const auto& b) { return fit_coeff(a, b); }, x.variant(), y.variant());
}

#define VQR_TYPES(X) X(uint8_t) X(int8_t) X(int16_t) X(uint16_t) X(int32_t) X(int64_t) X(float) X(double)
#define VQR_INSTANTIATE_Y(TY) template NdArray<double> fit_coeff<TX_, TY>(const NdArray<TX_>&, const NdArray<TY>&);
#define TX_ double
VQR_TYPES(VQR_INSTANTIATE_Y)
#undef TX_
#define TX_ float
VQR_TYPES(VQR_INSTANTIATE_Y)
#undef TX_
#undef VQR_INSTANTIATE_Y
#undef VQR_TYPES

}  // namespace vqr
