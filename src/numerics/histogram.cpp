/*
 * Turns a shadow-function histogram into a threshold in two steps. slice_histogram finds the first
 * bin at or above 0.95, resamples the histogram up to it twenty times finer with interpol, and
 * records the bins where each slice level meets that curve. threshold_shadow_histo takes a bin
 * from the chosen row of that table, or from the low bins before the peak, or from the cloud
 * cover, and turns it into a value. The Raster overloads convert the levels and table to double
 * and dispatch on the histogram's element type. histogram_from separately counts values in
 * fixed-width bins.
 */
#include "numerics/histogram.h"
#include "numerics/npy_types.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interfaces/errors.h"
#include "numerics/interpolation.h"

namespace vqr {
namespace {

// A fixed threshold in the histogram's own type (NumPy casts the scalar to a real array's type).
template <class T>
auto threshold(double v) {
    // A float histogram compares with 0.95f rather than the double 0.95, so a bin holding 0.95f
    // counts as reaching it.
    if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v);
    else return v;
}

}  // namespace

template <class T>
SliceHistogramResult slice_histogram(const NdArray<double>& slice_levels, const NdArray<T>& hist) {
    if (hist.rank() != 1 || slice_levels.rank() != 1)
        throw ShapeError("slice_histogram: histogram and levels must be one-dimensional");
    const int64_t levels = slice_levels.size();
    SliceHistogramResult res;
    res.list_score_intersection = NdArray<double>(Shape{levels, 3}, 0.0);
    NdArray<double>& table = res.list_score_intersection;

    int64_t peak = -1;
    const auto top = threshold<T>(0.95);
    for (int64_t k = 0; k < hist.size() && peak < 0; ++k)
        if (hist[k] >= top) peak = k;
    if (peak < 0) throw DomainError("slice_histogram: no histogram bin reaches 0.95");
    const int64_t nPeak = peak + 1;
    // A peak within bins 0–2 skips the crossing search. Only row 1 is filled with ones, which is
    // why at least two levels are needed.
    if (nPeak <= 3) {
        if (levels < 2) throw DomainError("slice_histogram: fewer than two slice levels");
        for (int c = 0; c < 3; ++c) table(1, c) = 1.0;
        res.is1 = res.n_peak = res.np_slice = 1;
        return res;
    }

    // The histogram up to the peak, twenty samples per bin, the last 19 continuing past it.
    const int64_t nInterp = nPeak * 20;
    NdArray<double> vin(Shape{nPeak}), xin(Shape{nPeak}), uin(Shape{nInterp});
    for (int64_t k = 0; k < nPeak; ++k) {
        vin[k] = static_cast<double>(hist[k]);
        xin[k] = static_cast<double>(k);
    }
    // Each abscissa k / 20 is formed in float, then widened. The last 19 samples lie beyond node
    // nPeak − 1, where interplin continues the last segment.
    for (int64_t k = 0; k < nInterp; ++k) uin[k] = static_cast<double>(static_cast<float>(k) / 20.0f);
    const NdArray<double> curve = interpol(vin, xin, uin);

    std::vector<bool> marked(static_cast<size_t>(levels), false);
    int64_t count = 0;
    for (int64_t s = 0; s < levels; ++s) {
        const double level = slice_levels[s];
        // Samples within 0.008 of the level are candidates. A level with fewer than two candidates
        // leaves count at that number and fills no row.
        std::vector<int64_t> cand;
        for (int64_t k = 0; k < nInterp; ++k)
            if (std::fabs(curve[k] - level) <= 0.008) cand.push_back(k);
        count = static_cast<int64_t>(cand.size());
        if (cand.size() >= 2) {
            // Of each run of neighbouring samples keep the 1st, 3rd, … sample; sample 0 never counts.
            for (size_t k = 0; k + 1 < cand.size(); ++k)
                if (cand[k + 1] == cand[k] + 1) cand[k + 1] = 0;
            // After the zeroing pass a run 5, 6, 7, 8 reads 5, 0, 7, 0: 7 was compared with the
            // zero and kept. Only 5 and 7 survive.
            std::vector<int64_t> kept;
            for (int64_t c : cand)
                if (c > 0) kept.push_back(c);
            count = static_cast<int64_t>(kept.size());
            if (count >= 2) {
                marked[static_cast<size_t>(s)] = true;
                const int64_t m = std::min<int64_t>(count, 3);
                // Integer division maps a sample back to its bin, so sample 45 is bin 2. Only the
                // first three kept crossings are stored.
                for (int64_t c = 0; c < m; ++c) table(s, c) = static_cast<double>(kept[static_cast<size_t>(c)] / 20);
                // The scan stops at the first level with three or more crossings. Later levels
                // stay unmarked, and np_slice reports this level.
                if (m == 3) break;
            }
        }
    }
    int64_t is1 = -1;
    // The chosen level is the last marked one, not the first.
    for (int64_t s = 0; s < levels; ++s)
        if (marked[static_cast<size_t>(s)]) is1 = s;
    if (is1 < 0) throw DomainError("slice_histogram: no slice level meets the histogram twice");
    res.is1 = is1;
    res.n_peak = nPeak;
    res.np_slice = count;
    return res;
}

SliceHistogramResult slice_histogram(const Raster& slice_levels, const Raster& hist_phi_unscl) {
    const NdArray<double> levels = slice_levels.as<double>();
    return std::visit([&](const auto& h) { return slice_histogram(levels, h); }, hist_phi_unscl.variant());
}

template <class T>
double threshold_shadow_histo(int64_t is1, const NdArray<double>& /*slice_levels*/, double bins,
                              const NdArray<double>& table, int64_t n_peak, const NdArray<T>& hist,
                              double percent_cloud_cover, double phi_unscl_min) {
    double i1 = 0.0;
    // is1 = 0 takes the low-bin path, the same as a negative row.
    if (is1 > 0) {
        if (table.rank() != 2 || is1 >= table.rows())
            throw IndexError("threshold_shadow_histo: level " + std::to_string(is1) + " is not in the crossing table");
        std::vector<double> positive;
        for (int64_t c = 0; c < table.cols(); ++c)
            if (table(is1, c) > 0.0) positive.push_back(table(is1, c));
        if (positive.empty())
            throw IndexError("threshold_shadow_histo: level " + std::to_string(is1) + " has no crossing");
        // The rightmost positive entry of the row, which is the last stored crossing bin.
        i1 = positive.back();
    } else {
        if (hist.rank() != 1) throw ShapeError("threshold_shadow_histo: the histogram must be one-dimensional");
        const auto low = threshold<T>(0.1);
        std::vector<int64_t> empty;
        // Bins before the peak at or below 0.1, compared in the histogram's own type.
        for (int64_t k = 0; k < std::min(n_peak, hist.size()); ++k)
            if (hist[k] <= low) empty.push_back(k);
        if (empty.empty()) {
            const double est = 0.01 * percent_cloud_cover * static_cast<double>(n_peak);
            if (!std::isfinite(est) || std::fabs(est) >= 2147483648.0)
                throw DomainError("threshold_shadow_histo: the cloud cover gives no bin count");
            // Truncates toward zero into 32 bits, then raises the count to at least 3. Cover 30
            // with n_peak 20 gives 6, so i1 = 5.
            int64_t ntt = static_cast<int32_t>(est);
            if (ntt < 3) ntt = 3;
            i1 = static_cast<double>(ntt - 1);
        } else if (empty.size() == 1) {
            // With exactly one low bin, the bin after it is used.
            i1 = static_cast<double>(empty[0] + 1);
        } else {
            i1 = static_cast<double>(empty.back());
        }
    }
    // For i1 = 5 the threshold is phi_unscl_min + 6·bins.
    return phi_unscl_min + (i1 + 1.0) * bins;
}

double threshold_shadow_histo(int64_t is1, const Raster& slice_levels, double bins, const Raster& list_score_intersection,
                              int64_t n_peak, const Raster& hist_phi_unscl, double percent_cloud_cover,
                              double phi_unscl_min) {
    const NdArray<double> levels = slice_levels.as<double>(), table = list_score_intersection.as<double>();
    return std::visit([&](const auto& h) {
        return threshold_shadow_histo(is1, levels, bins, table, n_peak, h, percent_cloud_cover, phi_unscl_min);
    }, hist_phi_unscl.variant());
}

#define VQR_INSTANTIATE(T)                                                                                      \
    template SliceHistogramResult slice_histogram<T>(const NdArray<double>&, const NdArray<T>&);                \
    template double threshold_shadow_histo<T>(int64_t, const NdArray<double>&, double, const NdArray<double>&, \
                                              int64_t, const NdArray<T>&, double, double);
VQR_FOR_EACH_ELEMENT_TYPE(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE

}  // namespace vqr

namespace vqr {

std::vector<int64_t> histogram_from(const std::vector<double>& values, double origin, double width) {
    if (!std::isfinite(width) || width <= 0) throw DomainError("histogram bin width must be a finite number above 0");
    double top = -std::numeric_limits<double>::infinity();
    // NaN fails both comparisons, so it never becomes the top.
    for (double v : values)
        if (v >= origin && v > top) top = v;
    // Also true when `values` is empty.
    if (!(top >= origin)) return {};
    const double last = std::floor((top - origin) / width);
    // Also rejects an infinite top, whose quotient is infinite.
    if (!(last < 1e9)) throw DomainError("histogram would need more than 1e9 bins");
    std::vector<int64_t> counts(static_cast<size_t>(last) + 1, 0);
    // A value no greater than top lands at most in bin `last`, because floor is monotone. {0.5,
    // 2.5, −1} from origin 0 with width 1 give {1, 0, 1}.
    for (double v : values)
        if (v >= origin && v <= top) ++counts[static_cast<size_t>(std::floor((v - origin) / width))];
    return counts;
}

}  // namespace vqr
