#pragma once
// Block-mean reduction of an array to sizes that divide its own.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

// Element type of a rebinned array: reals keep theirs, integers are summed and floor-divided
// in 64 bits.
template <class T>
using RebinType = std::conditional_t<std::is_floating_point_v<T>, T, int64_t>;

// `a` reduced to the shape `args` (one size per axis; a vector uses only the first of
// several): each element is the mean of one block, summed axis by axis and divided by the
// block size of each axis in turn.
template <class T>
NdArray<RebinType<T>> rebin(const NdArray<T>& a, const std::vector<int64_t>& args);
Raster rebin(const Raster& a, const std::vector<int64_t>& args);

// The shape `rebin` gives (ShapeError when the sizes do not fit), and the same reduction
// into a caller's buffer of that many values, reading the input where it lies.
Shape rebinShape(const Shape& shape, const std::vector<int64_t>& args);
template <class T>
void rebin_into(const T* a, const Shape& shape, const std::vector<int64_t>& args, RebinType<T>* out);

}  // namespace vqr
