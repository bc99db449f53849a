#pragma once
// Resampling of an array to new sizes along every axis.
#include <optional>
#include <string>
#include <vector>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

// `a` resampled to the sizes `newdims` (one positive whole number per axis) by "neighbour"
// (the sample at the rounded position, halves to even), "nearest" (halves to the lower
// sample), "linear" (interpolation axis by axis) or "spline" (multilinear). Output sample k
// of an axis sits at input position r·(k + ofs) − ofs with ofs = 0.5 for `centre`, and
// r = O / N, or (O − 1) / (N − 1) with `minusone`. Positions beyond the input take the edge
// value for every method. Integer input is converted to float32 first; the result is float32.
// A wrong number of sizes or an unknown method writes a fixed text to standard error and
// gives no array; sizes that are not positive whole numbers, `minusone` with a new size of
// 1, and "nearest"/"linear" on an axis of one sample throw DomainError.
template <class T>
std::optional<NdArray<float>> congrid(const NdArray<T>& a, const std::vector<double>& newdims,
                                      const std::string& method = "linear", bool centre = false,
                                      bool minusone = false);
std::optional<NdArray<float>> congrid(const Raster& a, const std::vector<double>& newdims,
                                      const std::string& method = "linear", bool centre = false,
                                      bool minusone = false);

// The shape `congrid` gives, or no value (with the same text on standard error) where it
// gives no array; and the same resampling into a caller's buffer of that shape, reading the
// input where it lies. A rank-2 input needs no intermediate raster.
std::optional<Shape> congridShape(const Shape& shape, const std::vector<double>& newdims, const std::string& method = "linear",
                                  bool centre = false, bool minusone = false);
template <class T>
void congrid_into(const T* a, const Shape& shape, const std::vector<double>& newdims, const std::string& method, bool centre,
                  bool minusone, float* out);

}  // namespace vqr
