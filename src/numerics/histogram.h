#pragma once
// Slicing of the shadow-function histogram and the shadow threshold derived from it.
#include <cstdint>
#include <vector>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr {

struct SliceHistogramResult {
    NdArray<double> list_score_intersection;  // [levels, 3] crossing bins of each level
    int64_t is1 = 0;                          // the chosen level
    int64_t n_peak = 0;                       // bins up to and including the first peak
    int64_t np_slice = 0;                     // crossings kept at the last level examined
};

// Resamples the histogram from bin 0 to its first bin at or above 0.95 twenty times finer
// and records where each level of `slice_levels` meets that curve. A level with fewer than
// two candidate samples reports their number as its count. DomainError when no bin reaches
// 0.95, when the early exit (peak in bins 0-2) meets fewer than two levels, or when no level
// has two crossings. The histogram compares with 0.95 in its own element type.
template <class T>
SliceHistogramResult slice_histogram(const NdArray<double>& slice_levels, const NdArray<T>& hist_phi_unscl);
SliceHistogramResult slice_histogram(const Raster& slice_levels, const Raster& hist_phi_unscl);

// phi_unscl_min + (i1 + 1)·bins, i1 from row `is1` of the crossing table, or (is1 <= 0) from
// the nearly empty bins before the peak or the cloud cover. `slice_levels` does not enter the
// threshold. IndexError for a row beyond the table or without a positive entry; DomainError
// when the cloud-cover estimate is not a finite 32-bit count.
template <class T>
double threshold_shadow_histo(int64_t is1, const NdArray<double>& slice_levels, double bins,
                              const NdArray<double>& list_score_intersection, int64_t n_peak,
                              const NdArray<T>& hist_phi_unscl, double percent_cloud_cover, double phi_unscl_min);
double threshold_shadow_histo(int64_t is1, const Raster& slice_levels, double bins, const Raster& list_score_intersection,
                              int64_t n_peak, const Raster& hist_phi_unscl, double percent_cloud_cover,
                              double phi_unscl_min);

// Counts of `values` in bins of `width` from `origin`: bin k counts the values v with
// origin + k·width <= v < origin + (k + 1)·width, from bin 0 up to the bin of the largest value.
// Values below the origin (and NaN) fall in no bin; empty when no value is at or above it.
// DomainError for a width that is not a finite number above 0.
std::vector<int64_t> histogram_from(const std::vector<double>& values, double origin, double width);

}  // namespace vqr
