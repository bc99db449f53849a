/*
 * Sets up the nodes, corner table and coordinate limits of a five-dimensional table cell and
 * interpolates the six quantities of every table band at one point. setupLutGrid folds the
 * azimuth, clamps the scene coordinates to just below the last node and fills the node columns and
 * the 32 corner rows. interpolLut5 takes those arrays, finds the point's cell along each dimension
 * and sums the weighted corner values from the tables. Coordinates run in the reverse of the
 * tables' axis order, so indices are passed back to front when addressing lp and rt.
 */
#include "atmosphere/lut_interp.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "interfaces/errors.h"

namespace vqr {
namespace {

const char* const kCoordinateNames[kLutDims] = {"relative azimuth", "visibility", "solar zenith", "ground elevation", "view zenith"};

}  // namespace

double relativeAzimuth(double solaz, double phiv) {
    double r = solaz - phiv;
    // solaz 30, phiv 300 gives -270, then 90; solaz 350, phiv 10 gives 340, then 20.
    if (r < 0.0) r = 360.0 + r;
    if (r > 180.0) r = 360.0 - r;
    return r;
}

double clampLut(const NdArray<float>& lutMaxVal, int d, double x) {
    // NaN passes through so interpolLut5 can report it as not a number.
    if (std::isnan(x)) return x;
    return std::min(std::max(x, static_cast<double>(lutMaxVal(d, 0))), static_cast<double>(lutMaxVal(d, 1)));
}

LutGrid setupLutGrid(int64_t nrefl1, int64_t nview, const std::vector<double>& visarr, const LutAxes& axes, double visib,
                     double solaz, double phiv, double solze, double thv) {
    if (static_cast<int64_t>(visarr.size()) != axes.nvis || axes.nvis < 1) throw ShapeError("table visibilities do not match their count");
    LutGrid g;
    g.relazi = relativeAzimuth(solaz, phiv);

    g.lut_max_val = NdArray<float>(Shape{kLutDims, 2}, 0.0f);
    // Upper limits sit just below the last node because interpolLut5 seeks the first node strictly
    // greater than the coordinate: 70 against zenith nodes up to 70 finds none and throws, while
    // 69.999 lands in the last cell with fraction 0.9999. With nview 1 the view limits cross (0
    // and -0.001), so vza1 is -0.001, which a single-node axis ignores.
    const double upper[kLutDims] = {179.999, 119.999, 69.999, 2.4999, 10.0 * static_cast<double>(nview - 1) - 0.001};
    const double lower[kLutDims] = {0.0, visarr[0], 0.0, 0.0, 0.0};
    for (int d = 0; d < kLutDims; ++d) {
        g.lut_max_val(d, 0) = static_cast<float>(lower[d]);
        g.lut_max_val(d, 1) = static_cast<float>(upper[d]);
    }
    g.phi1 = clampLut(g.lut_max_val, 0, g.relazi);
    g.vis1 = clampLut(g.lut_max_val, 1, visib);
    g.sza1 = clampLut(g.lut_max_val, 2, solze);
    g.vza1 = clampLut(g.lut_max_val, 4, thv);

    // Rows cover the longest axis; shorter columns stay zero past their last node, which the
    // search never reaches since it stops at each dimension's count.
    const int64_t n = std::max({kLutAzimuths, axes.nvis, axes.nzen, axes.nalt, nview});
    g.xnodes5 = NdArray<float>(Shape{n, kLutDims}, 0.0f);
    for (int64_t k = 0; k < kLutAzimuths; ++k) g.xnodes5(k, 0) = static_cast<float>(30 * k);
    for (int64_t k = 0; k < axes.nvis; ++k) g.xnodes5(k, 1) = static_cast<float>(visarr[static_cast<size_t>(k)]);
    for (int64_t k = 0; k < axes.nzen; ++k) g.xnodes5(k, 2) = static_cast<float>(10 * k);
    for (int64_t k = 0; k < axes.nalt; ++k) g.xnodes5(k, 3) = static_cast<float>(k) * 0.5f;
    for (int64_t k = 0; k < nview; ++k) g.xnodes5(k, 4) = static_cast<float>(10 * k);

    g.x_cell5 = NdArray<float>(Shape{kLutCorners, kLutDims}, 0.0f);
    // Bit 1 means the upper node, dimension 0 in the most significant of five bits: corner 5
    // (00101) is upper in solar zenith and view zenith only.
    for (int64_t c = 0; c < kLutCorners; ++c)
        for (int d = 0; d < kLutDims; ++d) g.x_cell5(c, d) = static_cast<float>((c >> (kLutDims - 1 - d)) & 1);
    g.nnodes5 = kLutCorners;
    g.n_rt5 = kLutQuantities;
    g.nwvl5 = nrefl1;
    return g;
}

NdArray<float> interpolLut5(const Lut5View& lut, const NdArray<float>& xnodes5, const NdArray<float>& x_cell5, int64_t nnodes5,
                            int64_t n_rt5, int64_t nwvl5, std::array<double, kLutDims>& vtest) {
    const int64_t counts[kLutDims] = {kLutAzimuths, lut.axes.nvis, lut.axes.nzen, lut.axes.nalt, lut.nview};
    if (nnodes5 != kLutCorners || x_cell5.shape() != Shape{kLutCorners, kLutDims} || n_rt5 != kLutQuantities)
        throw ShapeError("look-up-table corner table does not describe a five-dimensional cell");
    if (nwvl5 != lut.nrefl1) throw ShapeError("look-up-table band count does not match the tables");
    // At least as many rows as the longest axis keep the node search in bounds.
    if (xnodes5.rank() != 2 || xnodes5.cols() != kLutDims || xnodes5.rows() < *std::max_element(counts, counts + kLutDims))
        throw ShapeError("look-up-table node grid does not match the tables");

    int64_t lo[kLutDims];
    double t[kLutDims];
    for (int d = 0; d < kLutDims; ++d) {
        const double v = vtest[static_cast<size_t>(d)];
        if (std::isnan(v)) throw DomainError(std::string("look-up-table ") + kCoordinateNames[d] + " is not a number");
        if (counts[d] == 1) {  // a single node: nothing to interpolate along this axis
            lo[d] = 0;
            t[d] = 0.0;
        } else {
            int64_t up = 0;
            while (up < counts[d] && !(static_cast<double>(xnodes5(up, d)) > v)) ++up;
            // up is the first node above v: 0 means v lies below the first node, counts[d] means v
            // is at or above the last. With visibility nodes 5 and 10, v 7.5 gives lo 0 and t 0.5.
            if (up == 0 || up == counts[d])
                throw IndexError(std::string("look-up-table ") + kCoordinateNames[d] + " " + std::to_string(v) + " outside the table nodes");
            lo[d] = up - 1;
            const double xlo = xnodes5(lo[d], d), xhi = xnodes5(up, d);
            t[d] = (v - xlo) / (xhi - xlo);
        }
        // Each fraction is at least 0 and below 1.
        vtest[static_cast<size_t>(d)] = t[d];
    }

    NdArray<float> out(Shape{nwvl5, kLutQuantities}, 0.0f);
    float* f = out.data();
    for (int64_t c = 0; c < kLutCorners; ++c) {
        double w = 1.0;
        // Row 31 - c holds the complement of c's bits, so each factor is t where c takes the upper
        // node and t - 1 where it takes the lower; the absolute product is the multilinear weight.
        // With t 0.25 on one axis and 0 elsewhere, the two corners differing only there weigh 0.75
        // and 0.25, all others 0.
        for (int d = 0; d < kLutDims; ++d) w *= t[d] - static_cast<double>(x_cell5(kLutCorners - 1 - c, d));
        const float wf = static_cast<float>(std::fabs(w));
        int64_t i[kLutDims];
        // On a single-node axis both bit values index node 0; corners with the upper bit there
        // weigh 0, as t is 0.
        for (int d = 0; d < kLutDims; ++d) i[d] = counts[d] == 1 ? 0 : lo[d] + ((c >> (kLutDims - 1 - d)) & 1);
        // Band 0 is the base; bands are consecutive in lp and kLutTransfer apart in rt.
        const float* lp = lut.lp + lut.lpIndex(i[4], i[3], i[2], i[1], i[0], 0);
        const float* rt = lut.rt + lut.rtIndex(i[4], i[3], i[2], i[1], 0, 0);
        for (int64_t b = 0; b < nwvl5; ++b) {
            float* row = f + b * kLutQuantities;
            row[0] += wf * lp[b];
            for (int64_t m = 1; m < kLutQuantities; ++m) row[m] += wf * rt[b * kLutTransfer + m - 1];
        }
    }
    return out;
}

}  // namespace vqr
