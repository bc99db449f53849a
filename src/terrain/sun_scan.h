#pragma once
// Sun geometry and scan lines shared by the cast-shadow and sky-view scans.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "interfaces/errors.h"

namespace vqr::terrain {

// S is the precision of the sun vector: float for [azimuth, elevation], the element type of
// a given direction otherwise.
template <class S>
struct SunGeometry {
    S sx = 0, sy = 0, sz = 0;  // unit vector toward the sun
    S solx = 0, soly = 0;      // step away from the sun; its dominant component is ±1
    S ux = 0, uy = 0, uz = 0;  // upward unit normal of the sun rays in their vertical plane
    int64_t xend = 0, yend = 0;
    bool overhead = false;  // no horizontal component: nothing casts a shadow
};

// The components of a x b as NumPy's cross forms them: a product minus a product.
template <class S>
void cross(const S a[3], const S b[3], S out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

template <class S>
SunGeometry<S> sunGeometry(S sx, S sy, S sz) {
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sz))
        throw DomainError("the sun position must be finite numbers");
    if (sx == 0 && sy == 0 && sz == 0) throw DomainError("the sun direction has no length");
    SunGeometry<S> g;
    g.sx = sx;
    g.sy = sy;
    g.sz = sz;
    g.xend = sx <= 0 ? 1 : 0;  // scaled to the grid by the caller's columns − 1
    g.yend = sy <= 0 ? 1 : 0;
    if (sx == 0 && sy == 0) {
        g.overhead = true;
        return g;
    }
    const S m = std::max(std::abs(sx), std::abs(sy));
    g.solx = -sx / m;
    g.soly = -sy / m;
    const S s[3] = {sx, sy, sz};
    if (sz != 0) {
        // The cross-product route, as the rays' vertical plane is usually formed: it keeps
        // exact ties (a 45° sun gives |u.x| == u.z) that a closed form can move by an ulp.
        const S pxy[3] = {sx, sy, 0};
        S h[3], u[3];
        cross(pxy, s, h);
        const S norm = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        for (S& c : h) c /= norm;
        cross(h, s, u);
        // Below the horizon the route gives the downward normal; the scan needs the upward one.
        const S sign = sz < 0 ? S(-1) : S(1);
        g.ux = sign * u[0];
        g.uy = sign * u[1];
        g.uz = sign * u[2];
    } else {
        // A sun on the horizon: the normal is straight up.
        const S n = std::sqrt(sx * sx + sy * sy);
        g.ux = -sx * sz / n;
        g.uy = -sy * sz / n;
        g.uz = (sx * sx + sy * sy) / n;
    }
    return g;
}

// [azimuth, elevation] in degrees to the float32 sun vector.
inline SunGeometry<float> sunFromAngles(double azimuth, double elevation) {
    if (!std::isfinite(azimuth) || !std::isfinite(elevation)) throw DomainError("the sun position must be finite numbers");
    const double a = azimuth * (M_PI / 180.0), e = elevation * (M_PI / 180.0);
    return sunGeometry(static_cast<float>(std::sin(a) * std::cos(e)), static_cast<float>(-std::cos(a) * std::cos(e)),
                       static_cast<float>(std::sin(e)));
}

// A position within 1e-9 of a whole number is taken as that number, so a line that runs
// along an axis marks its own column or row.
// Positions are never below 0 by more than rounding, so the nearest whole number is a cast
// away (no library call in the scan's inner loop).
inline double snap(double p) {
    const double r = static_cast<double>(static_cast<int64_t>(p + 0.5));
    const double d = p - r;
    return d < 1e-9 && d > -1e-9 ? r : p;
}

inline int64_t cellOf(double p, int64_t n) {
    const int64_t c = static_cast<int64_t>(p);  // positions lie inside the grid
    return std::clamp<int64_t>(c, 0, n - 1);
}

// One scan line: start column, start row and number of points.
struct ScanLine {
    int64_t firsti = 0, firstj = 0, length = 0;
    bool axis = false;  // a line of the pass along one axis
};

// Calls fn(line) for every line of the scan away from the sun over a grid rows × cols.
template <class S, class F>
void forEachLine(const SunGeometry<S>& g, int64_t rows, int64_t cols, F&& fn) {
    const int64_t xend = g.xend ? cols - 1 : 0, yend = g.yend ? rows - 1 : 0;
    const int64_t nearRow = rows - 1 - yend, nearCol = cols - 1 - xend;
    if (g.sx == 0) {
        for (int64_t i = 0; i < cols; ++i) fn(ScanLine{i, nearRow, rows - 1, true});
        return;
    }
    if (g.sy == 0) {
        for (int64_t j = 0; j < rows; ++j) fn(ScanLine{nearCol, j, cols - 1, true});
        return;
    }
    const S ax = std::abs(g.solx), ay = std::abs(g.soly);
    for (int64_t i = 0; i < cols; ++i) {
        const S n = std::min(static_cast<S>(std::abs(xend - i)) / ax, static_cast<S>(rows - 1) / ay);
        const auto length = static_cast<int64_t>(n);
        if (length > 0) fn(ScanLine{i, nearRow, length, false});
    }
    for (int64_t j = 0; j < rows; ++j) {
        const S n = std::min(static_cast<S>(std::abs(yend - j)) / ay, static_cast<S>(cols - 1) / ax);
        const auto length = static_cast<int64_t>(n);
        if (length > 0) fn(ScanLine{nearCol, j, length, false});
    }
}

// Outermost columns, then rows, repeat their inner neighbours.
template <class M>
void copyEdgeRing(M* mask, int64_t rows, int64_t cols) {
    for (int64_t r = 0; r < rows; ++r) {
        mask[r * cols] = mask[r * cols + 1];
        mask[r * cols + cols - 1] = mask[r * cols + cols - 2];
    }
    std::copy(mask + cols, mask + 2 * cols, mask);
    std::copy(mask + (rows - 2) * cols, mask + (rows - 1) * cols, mask + (rows - 1) * cols);
}

// The running-maximum test: a value strictly below the maximum so far is in shadow,
// anything else (NaN included) becomes the maximum.
struct RunningMax {
    double max = -1e30;
    bool shadowed(double v) {
        if (v < max) return true;
        max = v;
        return false;
    }
};

}  // namespace vqr::terrain
