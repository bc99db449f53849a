#pragma once
// Box (moving-mean) and median filters. Pure functions returning new float32 arrays.
#include <cstdint>
#include <functional>
#include <vector>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

// Moving mean of width `filt` along every axis (one width for all axes, or one per axis).
// Axes whose width is not above 1 are left alone; widths are truncated to integers.
// Beyond an edge the edge sample repeats (`edge_truncate`) or the array is mirrored with
// the edge sample repeated. Axes are filtered in order and each pass is stored in the
// element type of `data` (integers truncate toward zero) before the next one reads it.
template <class T>
NdArray<float> smooth(const NdArray<T>& data, const std::vector<double>& filt, bool edge_truncate = true);
template <class T>
NdArray<float> smooth(const NdArray<T>& data, double filt, bool edge_truncate = true) {
    return smooth(data, std::vector<double>(static_cast<size_t>(data.rank()), filt), edge_truncate);
}
NdArray<float> smooth(const Raster& data, const std::vector<double>& filt, bool edge_truncate = true);
NdArray<float> smooth(const Raster& data, double filt, bool edge_truncate = true);

// The 2-D smooth(data, filt, edge_truncate) taken over the pixels with data (valid != 0)
// only: each pixel with data gets the mean of the data pixels in its window (same box, same
// edge rule, so a repeated edge sample counts as often as it repeats); pixels without data
// get 0. A window that holds data pixels only gives smooth's value bit for bit (smooth of the
// raster with 0 at the pixels without data), so a raster without gaps is smoothed exactly as
// smooth does; a window with gaps gives its data pixels' mean from running sums in double,
// stored in the element type of `data` (integers truncate toward zero).
template <class T>
NdArray<float> smoothMasked(NdArray<T> data, const NdArray<uint8_t>& valid, double filt, bool edge_truncate = true);
NdArray<float> smoothMasked(Raster data, const NdArray<uint8_t>& valid, double filt, bool edge_truncate = true);

// The 2-D smooth(data, filt, edge_truncate) of a rows x cols raster, row by row, without
// holding the raster: `produce(r, row)` fills input row r (called once per row, ascending),
// `consume(r, out)` receives smoothed row r (ascending). Results are bit-identical to the
// whole-raster smooth of the same data in element type T; at most filt + 1 input rows are
// held at a time.
template <class T>
void smoothRows(int64_t rows, int64_t cols, double filt, bool edge_truncate,
                const std::function<void(int64_t, T*)>& produce,
                const std::function<void(int64_t, const float*)>& consume);

// Square median filter of odd side `width` (1: no filtering). Pixels closer than
// (width − 1) / 2 to an edge keep their input value; the others take the median of their
// window. NaN sorts above every number.
template <class T>
NdArray<float> median_filter_2d(const NdArray<T>& arr, int64_t width);
NdArray<float> median_filter_2d(const Raster& arr, int64_t width);

// The same two filters into a caller's buffer of as many float32 values as the input has
// (every one written); the input is read where it lies.
template <class T>
void smooth_into(const T* data, const Shape& shape, const std::vector<double>& filt, bool edge_truncate, float* out);
template <class T>
void median_filter_2d_into(const T* arr, int64_t rows, int64_t cols, int64_t width, float* out);

// Gap filling of the visibility-index map by triangulation is not done: always false.
template <class T>
bool triang_interpol(const NdArray<T>&) { return false; }
inline bool triang_interpol(const Raster&) { return false; }

}  // namespace vqr
