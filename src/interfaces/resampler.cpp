/*
 * Bilinear resampling. span maps each position to a lower node and an upper weight. Column spans
 * are computed once up front, and each output blends the two rows of its row span.
 */
#include "interfaces/resampler.h"

#include <algorithm>
#include <cmath>

#include "interfaces/errors.h"

namespace vqr {
namespace {

// Lower node and weight of the upper node for a position along an axis of n nodes.
struct Span {
    int64_t lo;
    double w;
};

// Example: position 2.25 on 5 nodes gives lower node 2 and weight 0.25. Positions past the end use
// node n-2 with weight 1, so the last node's value holds.
Span span(double pos, int64_t n) {
    if (std::isnan(pos)) throw DomainError("resampling position is not a number");
    if (n == 1 || pos <= 0.0) return {0, 0.0};
    if (pos >= static_cast<double>(n - 1)) return {n - 2, 1.0};  // edge value held beyond the last node
    const int64_t lo = static_cast<int64_t>(std::floor(pos));
    return {lo, pos - static_cast<double>(lo)};
}

}  // namespace

NdArray<double> rectBivariateSpline(const std::vector<double>& x, const std::vector<double>& y, const NdArray<double>& z) {
    if (z.rank() != 2 || z.rows() < 1 || z.cols() < 1) throw ShapeError("rectBivariateSpline needs a 2-D grid of nodes");
    const int64_t n = z.rows(), m = z.cols();
    std::vector<Span> sy(y.size());
    for (size_t j = 0; j < y.size(); ++j) sy[j] = span(y[j], m);
    NdArray<double> out(Shape{static_cast<int64_t>(x.size()), static_cast<int64_t>(y.size())});
    double* o = out.data();
    for (size_t i = 0; i < x.size(); ++i) {
        const Span sx = span(x[i], n);
        const double* r0 = z.data() + sx.lo * m;
        // A single row or column has span lo 0, so the upper node repeats the lower.
        const double* r1 = n > 1 ? r0 + m : r0;
        for (size_t j = 0; j < y.size(); ++j) {
            const Span s = sy[j];
            const int64_t c1 = m > 1 ? s.lo + 1 : s.lo;
            // A weight of 0 reads one node only, which keeps values exact at the nodes.
            const double top = s.w == 0.0 ? r0[s.lo] : r0[s.lo] * (1.0 - s.w) + r0[c1] * s.w;
            const double bot = s.w == 0.0 ? r1[s.lo] : r1[s.lo] * (1.0 - s.w) + r1[c1] * s.w;
            *o++ = sx.w == 0.0 ? top : (sx.w == 1.0 ? bot : top * (1.0 - sx.w) + bot * sx.w);
        }
    }
    return out;
}

}  // namespace vqr
