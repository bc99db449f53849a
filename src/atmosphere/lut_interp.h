#pragma once
// Five-dimensional multilinear interpolation of the look-up tables. The point's coordinates,
// in this order: relative azimuth (deg), visibility (km), solar zenith (deg), ground
// elevation (km), view zenith (deg). The tables' first five axes run the other way round.
#include <array>
#include <cstdint>
#include <vector>

#include "atmosphere/lut_file.h"
#include "numerics/ndarray.h"

namespace vqr {

inline constexpr int kLutDims = 5;
inline constexpr int64_t kLutCorners = 32;
inline constexpr int64_t kLutQuantities = 6;  // lp, edift, e0t, tdir, tdif, spha

// What the grid set-up leaves: the fields it writes and what it hands to the evaluation loops.
struct LutGrid {
    double relazi = 0.0;
    NdArray<float> xnodes5;      // [N, 5]: column d holds the nodes of dimension d, zero-padded
    NdArray<float> x_cell5;      // [32, 5]: the bits of corner c, most significant first
    int64_t nnodes5 = kLutCorners;
    int64_t n_rt5 = kLutQuantities;
    int64_t nwvl5 = 0;
    NdArray<float> lut_max_val;  // [5, 2]: lower and upper limit of each coordinate
    double phi1 = 0.0, vis1 = 0.0, sza1 = 0.0, vza1 = 0.0;  // clamped scene coordinates
};

// Relative azimuth folded into 0 ... 180 degrees (for azimuths within 0 ... 360).
double relativeAzimuth(double solaz, double phiv);

// The grid set-up for a table of `nrefl1` bands and `nview` view zeniths.
LutGrid setupLutGrid(int64_t nrefl1, int64_t nview, const std::vector<double>& visarr, const LutAxes& axes, double visib,
                     double solaz, double phiv, double solze, double thv);

// min(max(x, lower limit of row d), upper limit of row d); a NaN stays NaN.
double clampLut(const NdArray<float>& lutMaxVal, int d, double x);

// The six quantities of every table band at `vtest`, float32 [nwvl5, 6], accumulated corner by
// corner in single precision. On return vtest holds the cell fractions. Throws DomainError for
// a coordinate that is not a number and IndexError for one outside the nodes of its dimension.
// A dimension with a single node (a table of one view zenith) is constant: its one node,
// weight 1, whatever the coordinate.
NdArray<float> interpolLut5(const Lut5View& lut, const NdArray<float>& xnodes5, const NdArray<float>& x_cell5, int64_t nnodes5,
                            int64_t n_rt5, int64_t nwvl5, std::array<double, kLutDims>& vtest);
inline NdArray<float> interpolLut5(const Lut5& lut, const NdArray<float>& xnodes5, const NdArray<float>& x_cell5, int64_t nnodes5,
                                   int64_t n_rt5, int64_t nwvl5, std::array<double, kLutDims>& vtest) {
    return interpolLut5(lut.view(), xnodes5, x_cell5, nnodes5, n_rt5, nwvl5, vtest);
}

}  // namespace vqr
