#pragma once
// Helpers shared by the reference-pixel and aerosol-map stages: collaborator access, tile
// shape checks, elevation levels and the cirrus removal of one band.
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cirrus/cirrus_removal.h"
#include "core/VQR_Retrieval.h"

namespace vqr::aerosol {

Config& cfg(const VQR_Retrieval& p);
RasterTable& tab(const VQR_Retrieval& p);
Logger& log(const VQR_Retrieval& p);

// A raster of another shape than the tile: fatal line naming it, then ShapeError.
void requireTileShape(const VQR_Retrieval& p, const Shape& shape, const std::string& what);

// The band position of a band number; IndexError when the band set has no such band.
int64_t positionOf(const VQR_Retrieval& p, int64_t bandNumber);

// Elevation level of each pixel from _eclass (uint8 from the terrain rasters, float64 on flat
// terrain), as an index of the 20 m level axis. A value that is not a level 0 .. nLevels − 1
// (NaN, negative, too high) is a DomainError, never a cast.
class LevelReader {
public:
    LevelReader(const Raster& eclass, int64_t nLevels);
    LevelReader(const NdArray<uint8_t>& eclass, int64_t nLevels);
    // The reader refers to the raster: never to a temporary.
    LevelReader(Raster&&, int64_t) = delete;
    LevelReader(NdArray<uint8_t>&&, int64_t) = delete;
    int64_t operator()(int64_t flat) const;

private:
    const Raster* raster_ = nullptr;
    const NdArray<uint8_t>* bytes_ = nullptr;
    int64_t nLevels_;
};

// Width of the cloud buffer of the reference-pixel search: 1000 m / pixelsize truncated, at
// most half the shorter tile side, made odd; 1 for a pixel size that is not above 0.
int64_t cloudBufferWidth(double pixelsize, int64_t rows, int64_t cols);
// Width of the smoothing of the aerosol optical thickness: 100 m / pixelsize truncated (at
// least 3; 3 for a pixel size that is not above 0), at most 21 and half the shorter tile side,
// made odd.
int64_t aotWindowWidth(double pixelsize, int64_t rows, int64_t cols);

// Rows of a raster of any element type as double, one row buffered at a time.
class RowReader {
public:
    explicit RowReader(const Raster& r);
    template <class T>
    explicit RowReader(const NdArray<T>& a) : r_(&a), buf_(static_cast<size_t>(a.rank() == 2 ? a.cols() : 0)) {}
    // The reader refers to the raster: never to a temporary.
    explicit RowReader(Raster&&) = delete;
    template <class T>
    explicit RowReader(NdArray<T>&&) = delete;
    const double* row(int64_t r);
    // Columns c0 .. c0 + n − 1 of row r; element k of the result is column c0 + k.
    const double* segment(int64_t r, int64_t c0, int64_t n);
    double at(int64_t flat) const;

private:
    std::variant<const NdArray<uint8_t>*, const NdArray<int8_t>*, const NdArray<int16_t>*, const NdArray<uint16_t>*,
                 const NdArray<int32_t>*, const NdArray<int64_t>*, const NdArray<float>*, const NdArray<double>*>
        r_;
    std::vector<double> buf_;
    int64_t cur_ = -1;
};

// The near-nadir column strip [first, last] of the tile; the geometry fields (_thv, _phiv,
// _solze, _solaz) take the strip's geometry from the configuration's corner grids.
std::array<int64_t, 2> nearNadirStrip(VQR_Retrieval& p, const Config& c);

// Columns c1 .. c1 + w − 1 of every row, in the raster's element type.
Raster cutColumns(const Raster& r, int64_t c1, int64_t w);

// Guarded level of one real value.
int64_t levelOf(double v, int64_t nLevels);

// The red reflectance in percent of one pixel at one table visibility (the shared formula of
// the per-cell inversion and the bright-vegetation fallback), in double in the written order.
struct TableAtm {
    double lp, e, ed, q, ts;
};
// The terms of one table entry that no pixel changes, each computed as the formula does.
struct TableTerms {
    double lp, e, ed, ts, half_q, ground, one_minus_ts;
};
inline TableTerms tableTerms(const TableAtm& a, double mus, double rhot) {
    return {a.lp, a.e, a.ed, a.ts, 0.5 * a.q, (a.e * mus + a.ed) * rhot, 1.0 - a.ts};
}
// `ddn` is dn − dn_av and `omv` is 1 − vs of the pixel.
inline float tableReflectance(const TableTerms& t, double dn, double ddn, double cb, double vs, double omv, double d2,
                              double c0, double c1, double mus) {
    const double dnx = dn + t.half_q * ddn;
    const double L = d2 * (c0 + c1 * dnx);
    const double G = t.e * cb + t.ed * (t.ts * cb / mus + t.one_minus_ts * vs) + t.ground * omv;
    return static_cast<float>((100.0 * M_PI) * (L - t.lp) / G);
}
inline float tableReflectance(const TableAtm& a, double dn, double dn_av, double cb, double vs, double d2, double c0,
                              double c1, double mus, double rhot) {
    return tableReflectance(tableTerms(a, mus, rhot), dn, dn - dn_av, cb, vs, 1.0 - vs, d2, c0, c1, mus);
}

}  // namespace vqr::aerosol
