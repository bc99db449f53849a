#pragma once
// Terrain kernels on height grids: surface normals, the cast-shadow scan, the sky-view
// shadow scan and the sky-view factor. Pure functions; the grid frame has x along
// increasing column, y along increasing row and z up; a sun azimuth of 0 points toward
// row 0 and 90 toward increasing column.
#include <cstdint>
#include <vector>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

// Every vector of the field [rows, cols, 3] scaled to unit length, in place (a zero vector
// becomes NaN). Returns the same array.
NdArray<float>& unitmvector(NdArray<float>& matrixm);
// Other element types: a new float32 field, the argument unchanged.
NdArray<float> unitmvector(const Raster& matrixm);
template <class T>
NdArray<float> unitmvector(const NdArray<T>& matrixm);

// The upward unit normal of every cell of `dem` [rows, cols] (at least 2 × 2) for the cell
// size `dl` (finite, above 0), formed from the cell's four corners; the last row and column
// repeat their inner neighbours. Returns [rows, cols, 3] float32.
NdArray<float> ksv_cellgradient(const Raster& dem, double dl);

// Sun position: [azimuth, elevation] in degrees, or a direction toward the sun (three values).
struct SunPosition {
    std::vector<double> values;
    bool single = false;  // three values given as float32 (the direction keeps that precision)
};

// Cast-shadow mask of `dem` (1.0 lit, 0.0 in the shadow of terrain nearer the sun), scanning
// lines away from the sun over the bilinearly sampled projection onto the sun's upward
// normal; lines longer than `smfact` points are box-smoothed first (0 stands for 3).
NdArray<double> ksv_doshade(const Raster& dem, const SunPosition& sun, double dl, double smfact = 0);

// Lit mask of `dem` for a sun at [azimuth, elevation] degrees: 1.0 where a cell is neither in
// cast shadow (scanned over whole cells with a two-cell running mean) nor turned away from
// the sun by its normal in `gr` [rows, cols, 3].
NdArray<double> doshadeskv(const Raster& dem, double azimuth, double elevation, double dl, const NdArray<float>& gr);

// Sky-view factor in whole percent (0–100) of every cell of `dem`, from the horizon found
// for azimuths k·`azimuthinterval` by lowering the sun in steps of `elevationinterval` from
// the steepest slope; `unders` > 1 runs the scans on a grid reduced by that factor.
NdArray<uint8_t> hvx_skyview(const Raster& dem, double azimuthinterval, double elevationinterval, double dl,
                             int64_t unders = 1);

}  // namespace vqr
