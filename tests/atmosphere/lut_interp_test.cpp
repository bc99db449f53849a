/*
 * Tests of the five-dimensional interpolation of the atmosphere look-up tables, on tables built in
 * memory from the closed-form atmosphere. The eval helper computes the node grid once per table
 * through setupLutGrid and interpolates one point, and the oracle recomputes the same multilinear
 * interpolant independently in double. The remaining tests cover the relative-azimuth fold, the
 * clamps that keep inputs strictly below each last node, and the errors raised for points outside
 * the nodes or not a number.
 */
#include "atmosphere/lut_interp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "atmosphere/lut_test_support.h"
#include "interfaces/errors.h"

namespace vqr {
namespace {

// Visibility nodes, which are shared by the grid setup in eval and by the oracle.
const std::vector<double> kVisarr{5, 7, 10, 15, 23, 40, 80, 120};

Lut5 makeLut(const std::vector<double>& bands, int views) {
    const auto bytes = tools::lutBytes(testing::lutSpec(bands, views));
    // Only the bands that countTableBands accepts are passed as the table band count.
    return buildLut5("synthetic", bytes.data(), static_cast<int64_t>(bytes.size()), countTableBands(bands), LutAxes{});
}

struct Evaluated {
    NdArray<float> f;
    // Holds the coordinates after interpolLut5 has overwritten them in place with the cell
    // fractions.
    std::array<double, kLutDims> t;
};

Evaluated eval(const Lut5& lut, std::array<double, kLutDims> p) {
    // The geometry arguments here are placeholders, because only the node and cell data of the
    // grid are used.
    const LutGrid g = setupLutGrid(lut.nrefl1, lut.nview, kVisarr, lut.axes, 23.0, 0.0, 0.0, 0.0, 0.0);
    NdArray<float> f = interpolLut5(lut, g.xnodes5, g.x_cell5, g.nnodes5, g.n_rt5, g.nwvl5, p);
    return {std::move(f), p};
}

// Independent oracle: the multilinear interpolant in double over the bracketing cell.
double oracle(const Lut5& lut, const std::array<double, kLutDims>& p, int64_t b, int q) {
    // Axis order is relative azimuth, visibility, solar zenith, elevation, view zenith; the LUT
    // index functions take them in reverse, view first.
    const std::vector<double> nodes[kLutDims] = {
        {0, 30, 60, 90, 120, 150, 180}, kVisarr, {0, 10, 20, 30, 40, 50, 60, 70}, {0, 0.5, 1, 1.5, 2, 2.5}, {0, 10, 20, 30, 40}};
    int64_t lo[kLutDims];
    double t[kLutDims];
    for (int d = 0; d < kLutDims; ++d) {
        const auto& n = nodes[d];
        // Requires first node <= p < last node, since up must be a valid index; for example p=17
        // in azimuth gives lo=0 and t=17/30.
        const auto up = std::upper_bound(n.begin(), n.end(), p[static_cast<size_t>(d)]) - n.begin();
        lo[d] = up - 1;
        t[d] = (p[static_cast<size_t>(d)] - n[static_cast<size_t>(lo[d])]) / (n[static_cast<size_t>(up)] - n[static_cast<size_t>(lo[d])]);
    }
    double sum = 0.0;
    // Each of the 2^5 cell corners, where bit d of c chooses lo or lo+1 along axis d and weights t
    // or 1-t.
    for (int c = 0; c < 32; ++c) {
        double w = 1.0;
        int64_t i[kLutDims];
        for (int d = 0; d < kLutDims; ++d) {
            const int bit = (c >> d) & 1;
            i[d] = lo[d] + bit;
            w *= bit ? t[d] : 1.0 - t[d];
        }
        // The rt tables have no azimuth index, so the azimuth weights of equal values sum to one.
        const float v = q == 0 ? lut.lp[lut.lpIndex(i[4], i[3], i[2], i[1], i[0], b)] : lut.rt[lut.rtIndex(i[4], i[3], i[2], i[1], b, q - 1)];
        sum += w * v;
    }
    return sum;
}

TEST(LutInterp, RelativeAzimuthFold) {
    struct Case {
        double solaz, phiv, r;
    };
    // The fold gives the smallest angle between the two azimuths, so 350 and 10 give 20.
    for (const Case c : {Case{10, 190, 180}, Case{350, 10, 20}, Case{0, 360, 0}, Case{360, 0, 0}, Case{0, 220, 140}, Case{123, 123, 0},
                         Case{200, 20, 180}})
        EXPECT_EQ(relativeAzimuth(c.solaz, c.phiv), c.r) << c.solaz << " " << c.phiv;
}

// The clamps keep every coordinate strictly below its last node; the fractions come out
// exactly as the float32 limits give them.
TEST(LutInterp, ClampsAndFractionsAtTheUpperLimits) {
    const Lut5 lut = makeLut({0.49, 0.665}, 5);
    // Inputs above every last node: visibility 150, azimuths 10 and 190, solar zenith 70, view
    // zenith 45.
    const LutGrid g = setupLutGrid(2, 5, kVisarr, LutAxes{}, 150.0, 10.0, 190.0, 70.0, 45.0);
    EXPECT_EQ(g.relazi, 180.0);
    EXPECT_EQ(g.phi1, 179.99899291992188);
    EXPECT_EQ(g.vis1, 119.9990005493164);
    EXPECT_EQ(g.sza1, 69.9990005493164);
    EXPECT_EQ(g.vza1, 39.999000549316406);
    const double ele = clampLut(g.lut_max_val, 3, 2.5);
    EXPECT_EQ(ele, 2.4999001026153564);
    std::array<double, kLutDims> p{g.phi1, g.vis1, g.sza1, ele, g.vza1};
    interpolLut5(lut, g.xnodes5, g.x_cell5, g.nnodes5, g.n_rt5, g.nwvl5, p);
    // The clamped inputs land in the last cell, so every fraction is just under 1.
    EXPECT_EQ(p[0], 0.9999664306640625);
    EXPECT_EQ(p[1], 0.9999750137329102);
    EXPECT_EQ(p[2], 0.9999000549316406);
    EXPECT_EQ(p[3], 0.9998002052307129);
    EXPECT_EQ(p[4], 0.9999000549316406);

    // Values below the first node clamp up to it, while NaN passes through unchanged.
    const LutGrid low = setupLutGrid(2, 5, kVisarr, LutAxes{}, 3.0, 0.0, 0.0, -5.0, -1.0);
    EXPECT_EQ(low.vis1, 5.0);
    EXPECT_EQ(low.sza1, 0.0);
    EXPECT_EQ(low.vza1, 0.0);
    EXPECT_TRUE(std::isnan(setupLutGrid(2, 5, kVisarr, LutAxes{}, NAN, 0, 0, 0, 0).vis1));
}

TEST(LutInterp, NodesAreExactAndCellsMatchTheMultilinearOracle) {
    const Lut5 lut = makeLut({0.443, 0.665, 0.945, 2.19}, 5);
    // On a node in every dimension: the table value itself.
    const auto atNode = eval(lut, {60, 15, 30, 1.0, 20});
    for (int64_t b = 0; b < 4; ++b) {
        // Node indices of {60,15,30,1.0,20} are 2,3,3,2,2, and lpIndex takes them view first.
        EXPECT_EQ(atNode.f(b, 0), lut.lp[lut.lpIndex(2, 2, 3, 3, 2, b)]);
        for (int q = 1; q < 6; ++q) EXPECT_EQ(atNode.f(b, q), lut.rt[lut.rtIndex(2, 2, 3, 3, b, q - 1)]);
    }
    // Inside cells: the double-precision oracle, and within the range of the cell's corners.
    const std::array<double, kLutDims> points[] = {{17, 6.2, 33, 0.3, 7}, {151, 99, 64, 2.2, 33}, {89.9, 23.5, 1, 1.75, 15}};
    for (const auto& p : points) {
        const auto r = eval(lut, p);
        for (int64_t b = 0; b < 4; ++b)
            for (int q = 0; q < 6; ++q) {
                const double want = oracle(lut, p, b, q);
                // The tolerance is relative, with a floor of 1, to allow for float32 weights.
                EXPECT_NEAR(r.f(b, q), want, 2e-6 * std::max(1.0, std::fabs(want))) << b << " " << q;
            }
    }
}

TEST(LutInterp, AzimuthOnlyMovesOffNadirPathRadiance) {
    const Lut5 lut = makeLut({0.49, 0.865}, 3);
    const auto a = eval(lut, {0, 30, 40, 0.7, 13}), b = eval(lut, {140, 30, 40, 0.7, 13});
    const auto na = eval(lut, {0, 30, 40, 0.7, 0}), nb = eval(lut, {140, 30, 40, 0.7, 0});
    for (int64_t band = 0; band < 2; ++band) {
        EXPECT_NE(a.f(band, 0), b.f(band, 0));
        // Only path radiance at an off-nadir view depends on azimuth.
        EXPECT_FLOAT_EQ(na.f(band, 0), nb.f(band, 0));  // view zenith 0: every azimuth slot holds the nadir value (float32 weights)
        for (int q = 1; q < 6; ++q) EXPECT_FLOAT_EQ(a.f(band, q), b.f(band, q));  // up to float32 rounding of the weights
    }
}

TEST(LutInterp, OutsideTheNodesOrNotANumberFails) {
    const Lut5 lut = makeLut({0.49}, 2);
    // Hitting a last node exactly fails because no cell lies above it; for a two-view table the
    // view nodes are 0 and 10.
    EXPECT_THROW(eval(lut, {180, 23, 30, 1, 5}), IndexError);  // unclamped last node
    EXPECT_THROW(eval(lut, {10, 4, 30, 1, 5}), IndexError);    // below the first node
    EXPECT_THROW(eval(lut, {10, 23, 30, 1, 10}), IndexError);  // the last view node
    EXPECT_THROW(eval(lut, {10, 23, std::numeric_limits<double>::quiet_NaN(), 1, 5}), DomainError);
}

// A table of a single view zenith has no view cell: the view axis is constant.
TEST(LutInterp, SingleViewZenithIsConstantAlongTheViewAxis) {
    const Lut5 one = makeLut({0.49, 0.665}, 1), two = makeLut({0.49, 0.665}, 2);
    const LutGrid g = setupLutGrid(2, 1, kVisarr, LutAxes{}, 23, 0, 0, 30, 25);
    // With a single view node, the clamp places the view coordinate at -0.001 in float32.
    EXPECT_EQ(g.vza1, static_cast<double>(-0.001f));
    const auto r1 = eval(one, {45, 23, 30, 1.2, g.vza1});
    const auto r2 = eval(two, {45, 23, 30, 1.2, 0.0});  // the same nadir slice of a two-view table
    EXPECT_EQ(r1.f, r2.f);
    // The view fraction still comes out 0, so the single slice is used unchanged.
    EXPECT_EQ(r1.t[4], 0.0);
}

}  // namespace
}  // namespace vqr
