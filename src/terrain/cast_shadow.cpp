// Cast-shadow scan over the bilinearly sampled projection of the grid.
#include <cmath>
#include <type_traits>
#include <vector>

#include "interfaces/errors.h"
#include "numerics/filters.h"
#include "terrain/sun_scan.h"
#include "terrain/terrain_kernels.h"

namespace vqr {

namespace {

using terrain::SunGeometry;

// True for integer heights of at most two bytes and for float heights; with a float sun, such
// heights are multiplied by the sun's vertical component in float32, and Projection picks float
// for its profile type only in that case.
template <class T>
constexpr bool kNarrow = (std::is_integral_v<T> && sizeof(T) <= 2) || std::is_same_v<T, float>;

// Projection of every grid point onto the sun's upward normal, in the element types the
// array form has: float64 for a whole cell size (exact coordinates); otherwise float32
// coordinates, and a float32 result for narrow heights and a float32 sun.
template <class T, class S>
struct Projection {
    using P = std::conditional_t<std::is_same_v<S, float> && kNarrow<T>, float, double>;
    const NdArray<T>& dem;
    const SunGeometry<S>& g;
    // The cell size rounded to float32; every coordinate term is built from this value, even when
    // whole is true.
    float dl;
    // Set when the float32 cell size is finite and integral, for example 30 but not 0.5; the
    // coordinate terms are then formed in float64 instead of float32.
    bool whole;

    // With a float sun and whole false, the two coordinate products are summed in float32. A
    // narrow height then adds its float32 height term in float, and a wide one adds it in double.
    // With a double sun, only the choice of x and y depends on whole, and the sum is in double.
    double at(int64_t r, int64_t c) const {
        const T h = dem(r, c);
        if constexpr (std::is_same_v<S, float>) {
            const double hterm = kNarrow<T> ? static_cast<double>(static_cast<float>(h) * g.uz)
                                            : static_cast<double>(h) * static_cast<double>(g.uz);
            if (whole) {
                return static_cast<double>(c) * dl * static_cast<double>(g.ux) +
                       static_cast<double>(r) * dl * static_cast<double>(g.uy) + hterm;
            }
            const float xy = static_cast<float>(c) * dl * g.ux + static_cast<float>(r) * dl * g.uy;
            if constexpr (kNarrow<T>) return static_cast<double>(xy + static_cast<float>(hterm));
            return static_cast<double>(xy) + hterm;
        } else {
            const double x = whole ? static_cast<double>(c) * dl : static_cast<double>(static_cast<float>(c) * dl);
            const double y = whole ? static_cast<double>(r) * dl : static_cast<double>(static_cast<float>(r) * dl);
            return x * g.ux + y * g.uy + static_cast<double>(h) * g.uz;
        }
    }

    // Linear in both directions between the four surrounding points; a neighbour with
    // weight 0 (a whole position, or beyond the last row or column) is not read.
    double sample(double x, double y) const {
        // Truncation gives the cell to the left of and above the position. For x 2.25 and y 3.0:
        // c0 is 2, fx 0.25 and fy 0, so only row 3 is read, as 0.75·at(3,2) + 0.25·at(3,3).
        const int64_t c0 = static_cast<int64_t>(x), r0 = static_cast<int64_t>(y);
        const double fx = x - static_cast<double>(c0), fy = y - static_cast<double>(r0);
        // A neighbour is used only when its weight is non-zero and it lies inside the grid, so a
        // position on the last row or column never reads past the edge.
        const bool right = fx != 0 && c0 + 1 < dem.cols(), down = fy != 0 && r0 + 1 < dem.rows();
        auto row = [&](int64_t r) { return right ? (1 - fx) * at(r, c0) + fx * at(r, c0 + 1) : at(r, c0); };
        return down ? (1 - fy) * row(r0) + fy * row(r0 + 1) : row(r0);
    }
};

// Returns 1 for lit cells and 0 for cells in cast shadow. Each scan line is sampled at positions
// stepping by solx and soly, projected onto the sun normal, and tested in order against a running
// maximum.
template <class T, class S>
NdArray<double> castShadow(const NdArray<T>& dem, const SunGeometry<S>& g, double dl, double smfact) {
    const int64_t rows = dem.rows(), cols = dem.cols();
    NdArray<double> sombra(Shape{rows, cols}, 1.0);
    // With the sun overhead there are no cast shadows, so every cell stays lit.
    if (g.overhead) return sombra;
    const float dl32 = static_cast<float>(dl);
    using Proj = Projection<T, S>;
    using P = typename Proj::P;
    const Proj proj{dem, g, dl32, std::isfinite(dl32) && std::trunc(dl32) == dl32};
    // Reused across scan lines; they keep each sample's position so a shadowed sample can be
    // mapped back to its cell.
    std::vector<double> xs, ys;
    terrain::forEachLine(g, rows, cols, [&](const terrain::ScanLine& line) {
        const auto n = line.length;
        xs.resize(static_cast<size_t>(n));
        ys.resize(static_cast<size_t>(n));
        // Held in the Projection's element type, so each sample is rounded to float32 before
        // smoothing or testing whenever P is float.
        NdArray<P> profile(Shape{n});
        for (int64_t k = 0; k < n; ++k) {
            const double x = terrain::snap(static_cast<double>(line.firsti) + static_cast<double>(k) * static_cast<double>(g.solx));
            const double y = terrain::snap(static_cast<double>(line.firstj) + static_cast<double>(k) * static_cast<double>(g.soly));
            xs[static_cast<size_t>(k)] = x;
            ys[static_cast<size_t>(k)] = y;
            profile[k] = static_cast<P>(proj.sample(x, y));
        }
        // A fresh RunningMax for every line, so no state carries over from one line to the next.
        terrain::RunningMax runMax;
        auto test = [&](int64_t k, double v) {
            if (runMax.shadowed(v))
                sombra(terrain::cellOf(ys[static_cast<size_t>(k)], rows), terrain::cellOf(xs[static_cast<size_t>(k)], cols)) = 0.0;
        };
        // Only lines with more points than smfact are smoothed: with smfact 3, a line of 3 points
        // is tested raw and a line of 4 is smoothed to float.
        if (static_cast<double>(n) > smfact) {
            const NdArray<float> smoothed = smooth(profile, smfact, true);
            for (int64_t k = 0; k < n; ++k) test(k, smoothed[k]);
        } else {
            for (int64_t k = 0; k < n; ++k) test(k, profile[k]);
        }
    });
    terrain::copyEdgeRing(sombra.data(), rows, cols);
    return sombra;
}

// Dispatches on the raster's element type, so each height type gets its own Projection arithmetic.
template <class S>
NdArray<double> castShadow(const Raster& dem, const SunGeometry<S>& g, double dl, double smfact) {
    return std::visit([&](const auto& a) { return castShadow(a, g, dl, smfact); }, dem.variant());
}

}  // namespace

// Checks the grid and smfact, then builds the sun geometry from two angles or from a three-value
// direction scaled to unit length.
NdArray<double> ksv_doshade(const Raster& dem, const SunPosition& sun, double dl, double smfact) {
    if (dem.shape().rank() != 2 || dem.rows() < 2 || dem.cols() < 2)
        throw ShapeError("a height grid needs at least 2 rows and 2 columns, not " + dem.shape().str());
    // Rejects NaN, negatives and values between 0 and 1; 0 is accepted and means the default of 3
    // points.
    if (std::isnan(smfact) || (smfact != 0 && smfact < 1)) throw DomainError("smfact must be a number of points, at least 1");
    if (smfact == 0) smfact = 3;
    const auto& v = sun.values;
    if (v.size() == 2) return castShadow(dem, terrain::sunFromAngles(v[0], v[1]), dl, smfact);
    if (v.size() != 3) throw DomainError("the sun is [azimuth, elevation] or a direction of three values");
    // A single-precision sun is normalised in float32 and yields a float SunGeometry; for example
    // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    if (sun.single) {
        const float x = static_cast<float>(v[0]), y = static_cast<float>(v[1]), z = static_cast<float>(v[2]);
        const float n = std::sqrt(x * x + y * y + z * z);
        if (n == 0) throw DomainError("the sun direction has no length");
        return castShadow(dem, terrain::sunGeometry(x / n, y / n, z / n), dl, smfact);
    }
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n == 0) throw DomainError("the sun direction has no length");
    return castShadow(dem, terrain::sunGeometry(v[0] / n, v[1] / n, v[2] / n), dl, smfact);
}

}  // namespace vqr
