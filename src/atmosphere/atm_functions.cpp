/*
 * Evaluates the look-up table's six quantities per band, either at the scene visibility or at each
 * table visibility, across altitude levels 0.5 km apart. It then derives the diffuse-to-direct
 * ratio q, interpolates q across absorption windows, damps it at long wavelengths, and resamples
 * the tables onto fine altitude and visibility grids. Both evaluators load the table, check the
 * band order, set up the grid, interpolate one point per level (and visibility), and scatter the
 * result into zeroed arrays whose rows from nrefl1 on stay zero. fineAltitudeGrid takes the rank-2
 * scene output. fineAltitudeVisibilityGrids takes the rank-3 table output, which alone carries
 * tsun.
 */
#include "atmosphere/atm_functions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "interfaces/errors.h"
#include "interfaces/resampler.h"

namespace vqr {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Absorption windows (um): 760 nm oxygen, 940 and 1130 nm water vapour, 1400 and 1900 nm.
constexpr double kWindowLow[5] = {0.75, 0.91, 1.11, 1.4, 1.78};
constexpr double kWindowHigh[5] = {0.77, 0.98, 1.18, 1.5, 2.0};
// Floor on the direct transmittance in the ratio and the sun path: a tdir of 0 becomes 0.01,
// keeping the division and the logarithm finite.
constexpr float kTdirFloor = 0.01f;

// NaN in either argument yields NaN, so a NaN tdif or tdir passes through to q.
float npMax(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<float>::quiet_NaN();
    return a > b ? a : b;
}

void checkInputs(const AtmInputs& in) {
    // Only more centres than band rows is rejected. With fewer centres, the trailing rows are
    // simply never named.
    if (static_cast<int64_t>(in.wvlsen.size()) > in.n_bands_all)
        throw ShapeError("the band list has " + std::to_string(in.wvlsen.size()) + " bands for " + std::to_string(in.n_bands_all) +
                         " band rows");
}

// Table bands first: a table band after a band at or above 2.6 um would be read into the
// wrong row, so the evaluation refuses such a band list.
void checkTableBandsFirst(const std::vector<double>& wvlsen, int64_t nrefl1) {
    // Each of the first nrefl1 centres must lie below kLutBandLimit. The negated test also rejects
    // a NaN centre.
    for (int64_t i = 0; i < nrefl1; ++i)
        if (!(wvlsen[static_cast<size_t>(i)] < kLutBandLimit))
            throw DomainError("the bands below 2.6 um must come first in the band list");
}

// Axis order is azimuth, visibility, sun zenith, elevation, view zenith, matching clampLut's axis
// 1 for visibility and 3 for elevation.
std::array<double, kLutDims> point(const LutGrid& g, double vis, double ele) { return {g.phi1, vis, g.sza1, ele, g.vza1}; }

// Linear resampling of m float32 nodes at num evenly spaced positions from 0 to m-1, as the
// toolkit's interpol1d does it: the segment found by a left-sided search, the nodes widened
// to double before anything is computed.
struct Linear1d {
    std::vector<int64_t> lo;
    std::vector<double> off;  // pos - lo
};

// Example m = 6, num = 11: step 0.5. k = 3 gives p = 1.5, idx 2, lo 1, off 0.5. k = 0 gives idx 0,
// clamped to 1, so lo 0 and off 0. std::clamp needs m >= 2.
Linear1d linspacePositions(int64_t m, int64_t num) {
    Linear1d r;
    r.lo.resize(static_cast<size_t>(num));
    r.off.resize(static_cast<size_t>(num));
    const double stop = static_cast<double>(m - 1);
    const double step = num > 1 ? stop / static_cast<double>(num - 1) : 0.0;
    for (int64_t k = 0; k < num; ++k) {
        // The last position is set to stop exactly rather than (num-1) * step, so it lands on the
        // last node with off 1.
        const double p = (num > 1 && k == num - 1) ? stop : static_cast<double>(k) * step;
        // searchsorted(left) over 0 ... m-1, kept within 1 ... m-1
        int64_t idx = static_cast<int64_t>(std::ceil(p));
        idx = std::clamp<int64_t>(idx, 1, m - 1);
        r.lo[static_cast<size_t>(k)] = idx - 1;
        r.off[static_cast<size_t>(k)] = p - static_cast<double>(idx - 1);
    }
    return r;
}

// One fine visibility index across all levels: d * (v1 - v0) / dd + v0 in double, as the
// toolkit's interpol computes with float64 abscissae. Hot loop of the fine-visibility grids; the optimiser's
// full vectoriser is asked for, as the default level leaves it scalar.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#endif
void interpolateLevels(const float* __restrict v0, const float* __restrict v1, float* __restrict out, int64_t n, double d, double dd) {
    // Example: d = 0.3, dd = 0.6, v0 = 10, v1 = 20 gives 15. A negative d extrapolates below v0.
    for (int64_t k = 0; k < n; ++k) out[k] = static_cast<float>(d * (static_cast<double>(v1[k]) - static_cast<double>(v0[k])) / dd + static_cast<double>(v0[k]));
}

}  // namespace

void requireSunAboveHorizon(double solze) {
    // The negated test also throws for NaN.
    if (!(solze > -90.0 && solze < 90.0))
        throw DomainError("solar zenith angle " + std::to_string(solze) + " is not below 90 degrees: no sun-path transmittance");
}

NdArray<float> transmittanceRatio(const NdArray<float>& tdif, const NdArray<float>& tdir) {
    auto q = NdArray<float>::uninit(tdif.shape());
    // Example: tdif 0.2 and tdir 0.005 give 0.2 / 0.01 = 20. A negative tdif gives 0.
    for (int64_t i = 0; i < q.size(); ++i) q[i] = npMax(tdif[i] / npMax(tdir[i], kTdirFloor), 0.0f);
    return q;
}

void bridgeAbsorptionWindows(NdArray<float>& q, const std::vector<double>& wvlsen, double margin) {
    const int64_t nb = static_cast<int64_t>(wvlsen.size());
    // q is treated as flat [bands, inner], inner being the product of the trailing dimensions, so
    // rank-2 and rank-3 tables work alike.
    const int64_t inner = q.dim(0) > 0 ? q.size() / q.dim(0) : 0;
    for (int w = 0; w < 5; ++w) {
        std::vector<int64_t> in;
        int64_t lo = -1, hi = -1;
        for (int64_t i = 0; i < nb; ++i) {
            const double wl = wvlsen[static_cast<size_t>(i)];
            if (kWindowLow[w] <= wl && wl <= kWindowHigh[w]) in.push_back(i);
            // The anchors are found in band-list order: lo is the last band at or below low -
            // margin, and hi is the first at or above high + margin. For 0.91 to 0.98 with margin
            // 0.05, that means <= 0.86 and >= 1.03.
            if (wl <= kWindowLow[w] - margin) lo = i;  // the last such band
            if (hi < 0 && wl >= kWindowHigh[w] + margin) hi = i;  // the first such band
        }
        // A window with no band inside, or without an anchor on either side, is left as it is.
        if (in.empty() || lo < 0 || hi < 0) continue;
        const double x0 = wvlsen[static_cast<size_t>(lo)], x1 = wvlsen[static_cast<size_t>(hi)];
        for (int64_t x = 0; x < inner; ++x) {
            // interpol with float64 wavelengths: the whole line in double
            const double v0 = q[lo * inner + x], v1 = q[hi * inner + x];
            // Example: x0 = 0.86, v0 = 1, x1 = 1.03, v1 = 2 and a band at 0.94 give 1 + 0.08 /
            // 0.17 ≈ 1.47.
            for (int64_t i : in) q[i * inner + x] = static_cast<float>((wvlsen[static_cast<size_t>(i)] - x0) * (v1 - v0) / (x1 - x0) + v0);
        }
    }
}

void dampLongWave(NdArray<float>& q, const std::vector<double>& wvlsen, double lower, double upper) {
    const int64_t inner = q.dim(0) > 0 ? q.size() / q.dim(0) : 0;
    int64_t first = -1;
    for (int64_t i = 0; i < static_cast<int64_t>(wvlsen.size()); ++i) {
        const double wl = wvlsen[static_cast<size_t>(i)];
        // Both bounds are strict, and a NaN centre is skipped.
        if (!(wl > lower && wl < upper)) continue;
        if (first < 0) {
            first = i;
            continue;  // the reference band keeps its ratio
        }
        // Example: reference at 2.36 um and a band at 2.46 um give f = exp(-0.1) ≈ 0.905.
        const double f = std::exp(wvlsen[static_cast<size_t>(first)] - wl);
        for (int64_t x = 0; x < inner; ++x) q[i * inner + x] = static_cast<float>(static_cast<double>(q[first * inner + x]) * f);
    }
}

NdArray<float> sunPathTransmittance(const NdArray<float>& tdir, double solze, bool singlePrecision) {
    // Callers check the zenith first, so c is positive.
    const double c = std::cos(solze * (kPi / 180.0));
    auto t = NdArray<float>::uninit(tdir.shape());
    if (singlePrecision) {
        const float cf = static_cast<float>(c);
        // Example: tdir 0.81 at 60 degrees gives c = 0.5 and exp(2 ln 0.81) = 0.6561.
        for (int64_t i = 0; i < t.size(); ++i) t[i] = std::exp(std::log(npMax(tdir[i], kTdirFloor)) / cf);
    } else {
        for (int64_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(std::exp(std::log(static_cast<double>(npMax(tdir[i], kTdirFloor))) / c));
    }
    return t;
}

NdArray<float> sunPathTransmittance(const NdArray<double>& tdir, double solze) {
    const double c = std::cos(solze * (kPi / 180.0));
    auto t = NdArray<float>::uninit(tdir.shape());
    for (int64_t i = 0; i < t.size(); ++i) {
        const double v = tdir[i];
        // NaN passes through, and other values are floored at 0.01 as in the float version.
        t[i] = static_cast<float>(std::exp(std::log(std::isnan(v) ? v : std::max(v, 0.01)) / c));
    }
    return t;
}

AtmTables evaluateAtSceneVisibility(const AtmInputs& in) {
    checkInputs(in);
    AtmTables t;
    t.lut = loadLut5(in.path, in.wvlsen, in.axes, true);
    const int64_t nrefl1 = t.lut->nrefl1, nalt = in.axes.nalt, nb = in.n_bands_all;
    // This runs after the load because nrefl1 comes from the table.
    checkTableBandsFirst(in.wvlsen, nrefl1);
    t.grid = setupLutGrid(nrefl1, t.lut->nview, in.visarr, in.axes, in.visib, in.solaz, in.phiv, in.solze, in.thv);

    std::vector<NdArray<float>> rt;
    for (int64_t a = 0; a < nalt; ++a) {
        // Level a sits at a * 0.5, formed in float, then clamped to the table's elevation axis.
        // For example, a = 3 gives 1.5.
        const double ele = clampLut(t.grid.lut_max_val, 3, static_cast<double>(static_cast<float>(a) * 0.5f));
        auto p = point(t.grid, t.grid.vis1, ele);
        rt.push_back(interpolLut5(*t.lut, t.grid.xnodes5, t.grid.x_cell5, t.grid.nnodes5, t.grid.n_rt5, t.grid.nwvl5, p));
    }
    NdArray<float>* out[6] = {&t.lp, &t.edift, &t.e0t, &t.tdir, &t.tdif, &t.spha};
    for (int m = 0; m < 6; ++m) {
        *out[m] = NdArray<float>(Shape{nb, nalt}, 0.0f);
        for (int64_t b = 0; b < nrefl1; ++b)
            for (int64_t a = 0; a < nalt; ++a) (*out[m])(b, a) = rt[static_cast<size_t>(a)](b, m);
    }
    // The order matters: bridging reads the raw ratio at the anchors, and damping then scales from
    // its first band. The infinite upper bound makes every band above 2.35 um damped.
    t.q = transmittanceRatio(t.tdif, t.tdir);
    bridgeAbsorptionWindows(t.q, in.wvlsen, 0.005);
    dampLongWave(t.q, in.wvlsen, 2.35, std::numeric_limits<double>::infinity());
    return t;
}

AtmTables evaluateAtTableVisibilities(const AtmInputs& in) {
    checkInputs(in);
    // Checked up front because this evaluation ends with the sun-path transmittance.
    requireSunAboveHorizon(in.solze);
    AtmTables t;
    t.lut = loadLut5(in.path, in.wvlsen, in.axes, false);
    const int64_t nrefl1 = t.lut->nrefl1, nalt = in.axes.nalt, nvis = in.axes.nvis, nb = in.n_bands_all;
    checkTableBandsFirst(in.wvlsen, nrefl1);
    t.grid = setupLutGrid(nrefl1, t.lut->nview, in.visarr, in.axes, in.visib, in.solaz, in.phiv, in.solze, in.thv);

    NdArray<float>* out[6] = {&t.lp, &t.edift, &t.e0t, &t.tdir, &t.tdif, &t.spha};
    for (NdArray<float>* o : out) *o = NdArray<float>(Shape{nb, nvis, nalt}, 0.0f);
    for (int64_t k = 0; k < nvis; ++k) {
        // Each table visibility is clamped to the table's visibility axis.
        const double vis = clampLut(t.grid.lut_max_val, 1, in.visarr[static_cast<size_t>(k)]);
        for (int64_t a = 0; a < nalt; ++a) {
            const double ele = clampLut(t.grid.lut_max_val, 3, static_cast<double>(static_cast<float>(a) * 0.5f));
            auto p = point(t.grid, vis, ele);
            const NdArray<float> r = interpolLut5(*t.lut, t.grid.xnodes5, t.grid.x_cell5, t.grid.nnodes5, t.grid.n_rt5, t.grid.nwvl5, p);
            for (int m = 0; m < 6; ++m)
                for (int64_t b = 0; b < nrefl1; ++b) (*out[m])(b, k, a) = r(b, m);
        }
    }
    t.q = transmittanceRatio(t.tdif, t.tdir);
    bridgeAbsorptionWindows(t.q, in.wvlsen, 0.05);
    dampLongWave(t.q, in.wvlsen, 2.35, 2.55);
    t.tsun = sunPathTransmittance(t.tdir, in.solze, true);
    return t;
}

FineArrays fineAltitudeGrid(const AtmTables& t, int64_t n_alti1, int64_t n_alti, double solze) {
    requireSunAboveHorizon(solze);
    // At least 101 resampled levels are required, and the total must not be fewer than those.
    if (n_alti1 <= 100 || n_alti < n_alti1)
        throw DomainError("fine altitude grid of " + std::to_string(n_alti) + " levels with " + std::to_string(n_alti1) +
                          " levels up to 2500 m is not supported");
    if (t.lp.rank() != 2) throw ShapeError("the scene-visibility table functions must be [bands, altitudes]");
    const int64_t nb = t.lp.dim(0), nalt = t.lp.dim(1);
    std::vector<double> x(static_cast<size_t>(nb)), y(static_cast<size_t>(n_alti1));
    for (int64_t b = 0; b < nb; ++b) x[static_cast<size_t>(b)] = static_cast<double>(b);
    // y is in table-level units: 0.04 per fine level equals scf / 0.5, the same step as hg below.
    for (int64_t k = 0; k < n_alti1; ++k) y[static_cast<size_t>(k)] = static_cast<double>(static_cast<float>(k) * 0.04f);
    const double scf = 0.02;  // km per level

    // `wide`, when given, receives the values before they are narrowed to float32.
    auto resample = [&](const NdArray<float>& z, NdArray<double>* wide = nullptr) {
        NdArray<double> r = rectBivariateSpline(x, y, z.astype<double>());
        NdArray<double> all(Shape{nb, n_alti}, 0.0);
        for (int64_t b = 0; b < nb; ++b) {
            for (int64_t k = 0; k < n_alti1; ++k) all(b, k) = r(b, k);
            // Levels above n_alti1 continue the line through the last two table levels. With lo =
            // 10 and hi = 12, m = 0 gives hg = 0.04 and 12.08.
            const double lo = z(b, nalt - 2), hi = z(b, nalt - 1);
            for (int64_t m = 0; m < n_alti - n_alti1; ++m) {
                const double hg = static_cast<double>(m + 1) * scf / 0.5;
                all(b, n_alti1 + m) = hi + (hi - lo) * hg;
            }
        }
        NdArray<float> out = all.astype<float>();
        // Only the direct transmittance asks for this, so tsunh is computed from the double
        // values.
        if (wide) *wide = std::move(all);
        return out;
    };
    FineArrays f;
    f.lph = resample(t.lp);
    f.edifth = resample(t.edift);
    f.e0th = resample(t.e0t);
    NdArray<double> tdirh;
    f.tdirh = resample(t.tdir, &tdirh);
    f.tdifh = resample(t.tdif);
    f.qh = resample(t.q);
    f.sphah = resample(t.spha);
    // From the direct transmittance as resampled, before it is narrowed to float32.
    f.tsunh = sunPathTransmittance(tdirh, solze);
    return f;
}

FineVisibilityGrids fineAltitudeVisibilityGrids(const AtmTables& t, int64_t elmax, int64_t n_alti, const std::vector<double>& depth,
                                                const std::vector<float>& depthx, double solze) {
    requireSunAboveHorizon(solze);
    if (t.lp.rank() != 3) throw ShapeError("the table-visibility functions must be [bands, visibilities, altitudes]");
    const int64_t nb = t.lp.dim(0), nvis = t.lp.dim(1), nalt = t.lp.dim(2);
    // At least two visibilities are needed, since every depth segment uses k and k + 1.
    if (static_cast<int64_t>(depth.size()) != nvis || nvis < 2) throw ShapeError("one optical depth per table visibility needed");
    if (n_alti < 1) throw DomainError("no fine altitude level");
    // Each elmax threshold passed adds one node beyond the table. For example, nalt 6 and elmax
    // 3200 give 8 nodes.
    const int64_t nodes = nalt + (elmax > 2500 ? 1 : 0) + (elmax > 3000 ? 1 : 0);
    const Linear1d lin = linspacePositions(nodes, n_alti);

    // Layout C (and the spherical albedo, which only feeds layout B).
    auto overAltitude = [&](const NdArray<float>& X) {
        auto out = NdArray<float>::uninit(Shape{nb, nvis, n_alti});
        std::vector<float> y(static_cast<size_t>(nodes));
        for (int64_t b = 0; b < nb; ++b)
            for (int64_t j = 0; j < nvis; ++j) {
                for (int64_t a = 0; a < nalt; ++a) y[static_cast<size_t>(a)] = X(b, j, a);
                for (int64_t n = nalt; n < nodes; ++n)  // linear continuation, in float32
                    y[static_cast<size_t>(n)] = (y[static_cast<size_t>(n - 1)] + y[static_cast<size_t>(n - 1)]) - y[static_cast<size_t>(n - 2)];
                float* o = &out(b, j, 0);
                for (int64_t k = 0; k < n_alti; ++k) {
                    const int64_t lo = lin.lo[static_cast<size_t>(k)];
                    const double ylo = y[static_cast<size_t>(lo)];
                    // The slope is taken in double from the float nodes, as interpolateLevels
                    // does.
                    const double slope = static_cast<double>(y[static_cast<size_t>(lo + 1)]) - ylo;
                    o[k] = static_cast<float>(slope * lin.off[static_cast<size_t>(k)] + ylo);
                }
            }
        return out;
    };
    FineVisibilityGrids g;
    g.c.lpx = overAltitude(t.lp);
    g.c.ediftx = overAltitude(t.edift);
    g.c.e0tx = overAltitude(t.e0t);
    g.c.tdirx = overAltitude(t.tdir);
    g.c.tdifx = overAltitude(t.tdif);
    g.c.tsunx = overAltitude(t.tsun);
    g.c.qx = overAltitude(t.q);
    const NdArray<float> sphax = overAltitude(t.spha);

    // Layout B: piecewise linear in optical depth through the table visibilities taken from
    // clear to hazy, the end segments prolonged.
    const int64_t nx = static_cast<int64_t>(depthx.size());
    std::vector<int64_t> seg(static_cast<size_t>(nx));
    std::vector<double> du(static_cast<size_t>(nx));
    for (int64_t i = 0; i < nx; ++i) {
        const double u = depthx[static_cast<size_t>(i)];
        int64_t below = 0;
        // Counts depths strictly below u. The segment is that count minus 1, clamped to 0 ...
        // nvis-2, so a depth outside the table extrapolates along an end segment. For depth {0.1,
        // 0.2, 0.4, ...}, u = 0.3 gives k = 1 and du = 0.1, while u = 0.05 gives k = 0 and du =
        // -0.05.
        for (double d : depth) below += d < u ? 1 : 0;
        const int64_t k = std::clamp<int64_t>(below - 1, 0, nvis - 2);
        seg[static_cast<size_t>(i)] = k;
        du[static_cast<size_t>(i)] = u - depth[static_cast<size_t>(k)];
    }
    auto overVisibility = [&](const NdArray<float>& C) {
        auto out = NdArray<float>::uninit(Shape{nb, nx, n_alti});
        for (int64_t b = 0; b < nb; ++b)
            for (int64_t i = 0; i < nx; ++i) {
                const int64_t k = seg[static_cast<size_t>(i)];
                // v[n] is table visibility nvis-1-n (the clearest first)
                const float* v0 = &C(b, nvis - 1 - k, 0);
                const float* v1 = &C(b, nvis - 2 - k, 0);
                const double dd = depth[static_cast<size_t>(k + 1)] - depth[static_cast<size_t>(k)];
                interpolateLevels(v0, v1, &out(b, i, 0), n_alti, du[static_cast<size_t>(i)], dd);
            }
        return out;
    };
    g.b.lph = overVisibility(g.c.lpx);
    g.b.edifth = overVisibility(g.c.ediftx);
    g.b.e0th = overVisibility(g.c.e0tx);
    g.b.tdirh = overVisibility(g.c.tdirx);
    g.b.tdifh = overVisibility(g.c.tdifx);
    g.b.qh = overVisibility(g.c.qx);
    g.b.sphah = overVisibility(sphax);
    // Taken from the visibility-interpolated tdirh in float32, not interpolated from tsunx.
    g.b.tsunh = sunPathTransmittance(g.b.tdirh, solze, true);
    return g;
}

}  // namespace vqr
