// Unit vectors and cell normals of height grids.
#include <cmath>
#include <string>
#include <type_traits>

#include "interfaces/errors.h"
#include "terrain/terrain_kernels.h"

namespace vqr {

namespace {

// Throws unless the shape is [rows, columns, 3]. Each unitmvector overload calls it before
// touching data, because they step through the buffer three floats at a time.
void checkField(const Shape& s) {
    if (s.rank() != 3 || s[2] != 3) throw ShapeError("a vector field [rows, columns, 3] is needed, not " + s.str());
}

// Heights of 8- or 16-bit integers and float32 sum in float32, wider ones in float64.
template <class T>
using SumType = std::conditional_t<(std::is_integral_v<T> && sizeof(T) <= 2) || std::is_same_v<T, float>, float, double>;

// For each cell, x = dl/2·(h + below − right − below-right), y = dl/2·(h − below + right −
// below-right) and z = dl², all built from the cell's four corners. Example with dl = 1 and
// heights rising by 1 per column: x = (h + h − (h+1) − (h+1))/2 = −1 and y = 0, so the unit normal
// is (−1, 0, 1)/√2, tilted downhill. The last row and column are first built with zeros for the
// missing neighbours and then overwritten.
template <class T>
NdArray<float> cellGradient(const NdArray<T>& dem, double dl) {
    using S = SumType<T>;
    const int64_t n = dem.rows(), m = dem.cols();
    NdArray<float> gr(Shape{n, m, 3});
    const S half = static_cast<S>(0.5 * dl);
    const float z = static_cast<float>(dl * dl);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < m; ++j) {
            // Shifted copies are float32, zero where no neighbour exists.
            const float zr = j + 1 < m ? static_cast<float>(dem(i, j + 1)) : 0.0f;
            const float zd = i + 1 < n ? static_cast<float>(dem(i + 1, j)) : 0.0f;
            const float zrd = i + 1 < n && j + 1 < m ? static_cast<float>(dem(i + 1, j + 1)) : 0.0f;
            const S h = static_cast<S>(dem(i, j));
            const S tmp1 = h + static_cast<S>(zd) - static_cast<S>(zr) - static_cast<S>(zrd);
            const S tmp2 = h - static_cast<S>(zd) + static_cast<S>(zr) - static_cast<S>(zrd);
            float* v = gr.data() + (i * m + j) * 3;
            v[0] = static_cast<float>(half * tmp1);
            v[1] = static_cast<float>(half * tmp2);
            v[2] = z;
        }
    }
    auto copy = [&](int64_t ti, int64_t tj, int64_t si, int64_t sj) {
        for (int k = 0; k < 3; ++k) gr(ti, tj, int64_t{k}) = gr(si, sj, int64_t{k});
    };
    // The last column is copied first, then the last row. The last row therefore takes its final
    // column from values that were already copied, and the corner is then set from (n−2, m−2).
    for (int64_t i = 0; i < n; ++i) copy(i, m - 1, i, m - 2);
    for (int64_t j = 0; j < m; ++j) copy(n - 1, j, n - 2, j);
    copy(n - 1, m - 1, n - 2, m - 2);
    return unitmvector(gr);
}

}  // namespace

// Divides each triple by its Euclidean length, so a zero vector becomes 0/0, which is NaN. It
// returns the same array it was given.
NdArray<float>& unitmvector(NdArray<float>& matrixm) {
    checkField(matrixm.shape());
    float* v = matrixm.data();
    for (int64_t c = 0, n = matrixm.size() / 3; c < n; ++c, v += 3) {
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
    return matrixm;
}

// Converts to float32 first and normalises that copy, so the caller's array of any element type is
// left as it was.
template <class T>
NdArray<float> unitmvector(const NdArray<T>& matrixm) {
    checkField(matrixm.shape());
    NdArray<float> copy = matrixm.template astype<float>();
    unitmvector(copy);
    return copy;
}

// Every element type, float32 included, goes through the copying template, because a const array
// cannot bind to the in-place overload.
NdArray<float> unitmvector(const Raster& matrixm) {
    return std::visit([](const auto& a) { return unitmvector(a); }, matrixm.variant());
}

// At least 2 × 2 is required because the edge copy in cellGradient reads row n−2 and column m−2.
NdArray<float> ksv_cellgradient(const Raster& dem, double dl) {
    if (dem.shape().rank() != 2) throw ShapeError("a height grid [rows, columns] is needed, not " + dem.shape().str());
    if (dem.rows() < 2 || dem.cols() < 2)
        throw ShapeError("a height grid needs at least 2 rows and 2 columns, not " + dem.shape().str());
    if (!std::isfinite(dl) || dl <= 0) throw DomainError("the cell size must be a finite number above 0");
    return std::visit([dl](const auto& a) { return cellGradient(a, dl); }, dem.variant());
}

// The template is defined only in this file, so these eight element types are the only ones other
// files can call it with.
#define VQR_INSTANTIATE(T) template NdArray<float> unitmvector(const NdArray<T>&);
VQR_INSTANTIATE(uint8_t)
VQR_INSTANTIATE(int8_t)
VQR_INSTANTIATE(int16_t)
VQR_INSTANTIATE(uint16_t)
VQR_INSTANTIATE(int32_t)
VQR_INSTANTIATE(int64_t)
VQR_INSTANTIATE(float)
VQR_INSTANTIATE(double)
#undef VQR_INSTANTIATE

}  // namespace vqr
