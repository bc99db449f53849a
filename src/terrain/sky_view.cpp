// Sky-view shadow scan and the sky-view factor built on it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "interfaces/errors.h"
#include "numerics/congrid.h"
#include "terrain/sun_scan.h"
#include "terrain/terrain_kernels.h"

namespace vqr {

namespace {

using terrain::SunGeometry;

// Both scans need a rank-2 grid of at least 2×2.
void checkGrid(const Shape& s) {
    if (s.rank() != 2 || s[0] < 2 || s[1] < 2)
        throw ShapeError("a height grid needs at least 2 rows and 2 columns, not " + s.str());
}

// Cast-shadow mask over whole cells with the two-cell running mean, written into a caller's
// buffer so a fan of suns reuses it. The projection of a cell is formed when the cell is
// visited: coordinates in float64, the height term in float32 for narrow heights.
template <class T>
class SkyScan {
public:
    // Keeps a reference to the grid, which must outlive the scan.
    SkyScan(const NdArray<T>& dem, double dl) : dem_(dem), dl_(dl) {}

    // Writes 1 for lit cells and 0 for shadowed ones. assign resets the whole buffer on every
    // call, so the same vector can serve one sun after another.
    void castMask(const SunGeometry<float>& g, std::vector<uint8_t>& mask) const {
        const int64_t rows = dem_.rows(), cols = dem_.cols();
        mask.assign(static_cast<size_t>(rows * cols), 1);
        if (g.overhead) return;
        const double ux = g.ux, uy = g.uy;
        const float uz = g.uz;
        const T* h = dem_.data();
        // Coordinates are in float64 on whole cells; only the height term follows the narrow-type
        // float32 rule.
        auto projection = [&](int64_t r, int64_t c) {
            constexpr bool narrow = (std::is_integral_v<T> && sizeof(T) <= 2) || std::is_same_v<T, float>;
            const T z = h[r * cols + c];
            const double hterm = narrow ? static_cast<double>(static_cast<float>(z) * uz)
                                        : static_cast<double>(z) * static_cast<double>(uz);
            return static_cast<double>(c) * dl_ * ux + static_cast<double>(r) * dl_ * uy + hterm;
        };
        const double solx = g.solx, soly = g.soly;
        terrain::forEachLine(g, rows, cols, [&](const terrain::ScanLine& line) {
            // On an axis-aligned line, or on any line longer than 2 cells, every value after the
            // first is the mean of this cell's projection and the previous one (10 and 14 give
            // 12). Shorter diagonal lines use raw values.
            const bool twoCellMean = line.axis || line.length > 2;
            terrain::RunningMax runMax;
            double previous = 0;
            for (int64_t k = 0; k < line.length; ++k) {
                const double kd = static_cast<double>(k);
                const int64_t c = terrain::cellOf(terrain::snap(static_cast<double>(line.firsti) + kd * solx), cols);
                const int64_t r = terrain::cellOf(terrain::snap(static_cast<double>(line.firstj) + kd * soly), rows);
                const double current = projection(r, c);
                const double v = k > 0 && twoCellMean ? 0.5 * (previous + current) : current;
                // previous keeps the raw projection, not the mean, so each mean covers exactly two
                // neighbouring cells.
                previous = current;
                if (runMax.shadowed(v)) mask[static_cast<size_t>(r * cols + c)] = 0;
            }
        });
        terrain::copyEdgeRing(mask.data(), rows, cols);
    }

private:
    const NdArray<T>& dem_;
    double dl_;
};

// The cell turns toward the sun: its normal and the sun vector make a positive product.
inline bool facesSun(const float* n, const SunGeometry<float>& g) { return n[0] * g.sx + n[1] * g.sy + n[2] * g.sz > 0; }

// Requires one three-component normal per grid cell, in row-major order matching the mask.
void checkNormals(const NdArray<float>& gr, const Shape& grid) {
    if (gr.rank() != 3 || gr.dim(0) != grid[0] || gr.dim(1) != grid[1] || gr.dim(2) != 3)
        throw ShapeError("the normals must be [rows, columns, 3] of the grid " + grid.str() + ", not " + gr.shape().str());
}

// A cell counts as lit (1.0) only when it is outside the cast shadow and its normal faces the sun.
template <class T>
NdArray<double> litMask(const NdArray<T>& dem, double azimuth, double elevation, double dl, const NdArray<float>& gr) {
    const SunGeometry<float> g = terrain::sunFromAngles(azimuth, elevation);
    std::vector<uint8_t> mask;
    SkyScan<T>(dem, dl).castMask(g, mask);
    NdArray<double> lit(dem.shape());
    for (int64_t i = 0; i < lit.size(); ++i) lit[i] = mask[static_cast<size_t>(i)] && facesSun(gr.data() + 3 * i, g) ? 1.0 : 0.0;
    return lit;
}

// Integer grids cannot hold non-finite values.
template <class T>
bool allFinite(const NdArray<T>& a) {
    if constexpr (std::is_floating_point_v<T>) return std::all_of(a.begin(), a.end(), [](T v) { return std::isfinite(v); });
    return true;
}

// The fan of azimuths and falling elevations over the working grid: the sky-view factor
// in [0, 1] of every cell.
template <class T>
NdArray<float> skyViewFraction(const NdArray<T>& grid, double daz, double del, double dl) {
    // minz is the smallest vertical normal component, capped at 1. maxslope is its arc cosine in
    // degrees; for example, minz 0.5 gives 60°, the highest elevation the fan starts from.
    const NdArray<float> gr = ksv_cellgradient(Raster(grid), dl);
    const int64_t n = grid.size();
    float minz = 1.0f;
    for (int64_t i = 0; i < n; ++i) minz = std::min(minz, gr[3 * i + 2]);
    const double radeg = 180.0 / M_PI;
    const double maxslope = static_cast<double>(std::acos(std::clamp(minz, -1.0f, 1.0f))) * radeg;
    // ceil(360/daz) equals the number of azimuths the loop visits: daz 50 gives 8 (0 to 350), so
    // each azimuth weighs 1/8.
    const auto nAzimuths = static_cast<int64_t>(std::ceil(360.0 / daz));
    const float weight = 1.0f / static_cast<float>(nAzimuths);
    NdArray<float> skyview(grid.shape(), 0.0f);
    std::vector<float> horizon(static_cast<size_t>(n));
    std::vector<uint8_t> mask;
    const SkyScan<T> scan(grid, dl);
    for (int64_t k = 0;; ++k) {
        const double az = static_cast<double>(k) * daz;
        if (!(az < 360.0)) break;
        // Every cell starts each azimuth with its horizon at maxslope.
        std::fill(horizon.begin(), horizon.end(), static_cast<float>(maxslope));
        // Elevations fall by del while they stay above −del: with maxslope 60 and del 25, the fan
        // is 60, 35, 10 and −15. Because they fall, a cell's horizon ends at the lowest elevation
        // at which it was lit and facing the sun.
        for (int64_t j = 0;; ++j) {
            const double el = maxslope - static_cast<double>(j) * del;
            if (!(el > -del)) break;
            const SunGeometry<float> g = terrain::sunFromAngles(az, el);
            scan.castMask(g, mask);
            const float elf = static_cast<float>(el);
            for (int64_t i = 0; i < n; ++i)
                if (mask[static_cast<size_t>(i)] && facesSun(gr.data() + 3 * i, g)) horizon[static_cast<size_t>(i)] = elf;
        }
        const float radegf = static_cast<float>(radeg);
        for (int64_t i = 0; i < n; ++i) {
            // Each azimuth adds cos² of the horizon angle times the weight: a horizon of 0° adds
            // the full weight, and one of 60° adds a quarter of it.
            const float c = std::cos(horizon[static_cast<size_t>(i)] / radegf);
            skyview[i] += c * c * weight;
        }
    }
    return skyview;
}

}  // namespace

// Validates the grid and normals before dispatching on the height type.
NdArray<double> doshadeskv(const Raster& dem, double azimuth, double elevation, double dl, const NdArray<float>& gr) {
    checkGrid(dem.shape());
    checkNormals(gr, dem.shape());
    return std::visit([&](const auto& a) { return litMask(a, azimuth, elevation, dl, gr); }, dem.variant());
}

// With unders above 1, the grid is resampled to rows0/unders by cols0/unders (100×100 with 3 gives
// 33×33), scanned with a cell size of dl·unders, and interpolated back to full size.
NdArray<uint8_t> hvx_skyview(const Raster& dem, double azimuthinterval, double elevationinterval, double dl, int64_t unders) {
    checkGrid(dem.shape());
    if (!std::isfinite(azimuthinterval) || azimuthinterval <= 0 || !std::isfinite(elevationinterval) || elevationinterval <= 0)
        throw DomainError("the azimuth and elevation steps must be finite numbers above 0");
    if (unders < 1) throw DomainError("the undersampling factor must be a whole number of at least 1");
    if (!std::visit([](const auto& a) { return allFinite(a); }, dem.variant()))
        throw DomainError("the height grid holds values that are not finite numbers");
    const int64_t rows0 = dem.rows(), cols0 = dem.cols();
    NdArray<float> fraction;
    if (unders > 1) {
        const int64_t rows = rows0 / unders, cols = cols0 / unders;
        if (rows < 2 || cols < 2)
            throw ShapeError("the undersampled grid needs at least 2 rows and 2 columns, not [" + std::to_string(rows) + ", " +
                             std::to_string(cols) + "]");
        const NdArray<float> grid =
            *congrid(dem, {static_cast<double>(rows), static_cast<double>(cols)}, "linear", true);
        const NdArray<float> coarse = skyViewFraction(grid, azimuthinterval, elevationinterval, dl * static_cast<double>(unders));
        fraction = *congrid(coarse, {static_cast<double>(rows0), static_cast<double>(cols0)}, "linear", true);
    } else {
        fraction = std::visit([&](const auto& a) { return skyViewFraction(a, azimuthinterval, elevationinterval, dl); },
                              dem.variant());
    }
    NdArray<uint8_t> percent(fraction.shape());
    for (int64_t i = 0; i < percent.size(); ++i) {
        // Rounds the fraction to a whole percent (0.874 gives 87), maps NaN to 0 and clamps to
        // 0..100.
        const double p = std::floor(100.0 * static_cast<double>(fraction[i]) + 0.5);
        percent[i] = std::isnan(p) ? 0 : static_cast<uint8_t>(std::clamp(p, 0.0, 100.0));
    }
    return percent;
}

}  // namespace vqr
