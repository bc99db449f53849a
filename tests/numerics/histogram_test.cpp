#include "numerics/histogram.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vqr {
namespace {

using D = NdArray<double>;

TEST(SliceHistogram, PeakInTheFirstThreeBinsExitsEarly) {
    const D hist{0.2, 0.5, 0.96, 0.99, 1.0};  // first bin at or above 0.95 is bin 2
    const SliceHistogramResult r = slice_histogram(D{0.3, 0.6, 0.9}, hist);
    D table(Shape{3, 3}, 0.0);
    for (int c = 0; c < 3; ++c) table(1, c) = 1.0;
    EXPECT_EQ(r.list_score_intersection, table);
    EXPECT_EQ(r.is1, 1);
    EXPECT_EQ(r.n_peak, 1);
    EXPECT_EQ(r.np_slice, 1);
    EXPECT_DOUBLE_EQ(threshold_shadow_histo(r.is1, D{0.3, 0.6, 0.9}, 0.5, r.list_score_intersection, r.n_peak, hist, 20, -1.0),
                     -1.0 + 2 * 0.5);
    EXPECT_THROW(slice_histogram(D{0.3}, hist), DomainError);  // no row 1
}

TEST(SliceHistogram, CrossingsOfTheFineCurve) {
    // Peak at bin 3 (n_peak 4, 80 samples). Level 0.25 meets the curve at samples 10 (bin 0) and
    // 30 (bin 1) only; level 0.5 meets it once (sample 20) and is not marked.
    const D hist{0.0, 0.5, 0.0, 0.96, 0.3};
    const SliceHistogramResult r = slice_histogram(D{0.25, 0.5}, hist);
    EXPECT_EQ(r.list_score_intersection, D(Shape{2, 3}, {0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(r.is1, 0);
    EXPECT_EQ(r.n_peak, 4);
    EXPECT_EQ(r.np_slice, 1);  // the last level examined had one candidate
    // Bins after the peak change nothing.
    const SliceHistogramResult s = slice_histogram(D{0.25, 0.5}, D{0.0, 0.5, 0.0, 0.96, 1.0, 0.7});
    EXPECT_EQ(s.list_score_intersection, r.list_score_intersection);
    EXPECT_EQ(s.is1, r.is1);
}

TEST(SliceHistogram, RunsAreThinnedAndThreeCrossingsEndTheScan) {
    // A flat stretch at 0.5 from sample 20 to 40: 21 neighbouring candidates keep 20, 22, … 40.
    const D hist{0.0, 0.5, 0.5, 0.96};
    const SliceHistogramResult r = slice_histogram(D{0.25, 0.5, 0.7}, hist);
    EXPECT_EQ(r.list_score_intersection, D(Shape{3, 3}, {0, 0, 0, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(r.is1, 1);
    EXPECT_EQ(r.np_slice, 11);
    EXPECT_DOUBLE_EQ(threshold_shadow_histo(r.is1, D{0.25, 0.5, 0.7}, 0.1, r.list_score_intersection, r.n_peak, hist, 0, 2.0),
                     2.0 + 2 * 0.1);
}

TEST(SliceHistogram, PeakComparesInTheHistogramsOwnType) {
    const NdArray<float> f{0.0f, 0.5f, 0.0f, 0.95f};
    EXPECT_EQ(slice_histogram(D{0.25}, f).n_peak, 4);
    // The same bin as a double lies below 0.95.
    EXPECT_THROW(slice_histogram(D{0.25}, f.astype<double>()), DomainError);
}

TEST(SliceHistogram, UndefinedCasesAreDomainErrors) {
    EXPECT_THROW(slice_histogram(D{0.25}, D{0.1, 0.2}), DomainError);                  // no peak
    EXPECT_THROW(slice_histogram(D{0.9}, D{0.0, 0.5, 0.0, 0.96}), DomainError);        // no marked level
    EXPECT_THROW(slice_histogram(D(Shape{0}), D{0.0, 0.5, 0.0, 0.96}), DomainError);   // no levels
}

TEST(ThresholdShadowHisto, CrossingRowAndHistogramFallbacks) {
    const D levels{0.1, 0.2, 0.3};
    D table(Shape{3, 3}, 0.0);
    table(1, 0) = 2;
    table(1, 1) = 2;
    table(2, 0) = 2;
    table(2, 1) = 3;
    table(2, 2) = 5;
    const D flat{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.96};  // no bin at or below 0.1
    struct Case { int64_t is1; int64_t n_peak; D hist; double cover; double bins_above_min; };
    const Case cases[] = {
        {1, 10, flat, 0, 3},                                          // row [2, 2, 0]
        {2, 10, flat, 0, 6},                                          // row [2, 3, 5]
        {0, 10, flat, 0, 3},                                          // ntt raised to 3
        {-1, 10, flat, 50, 5},                                        // ntt = 5
        {0, 100, D(Shape{100}, 0.5), 29, 28},                         // 0.01·29·100 is just below 29
        {0, 10, D{0.5, 0.5, 0.5, 0.5, 0.05, 0.5, 0.5, 0.96}, 0, 6},   // one empty bin 4
        {0, 10, D{0.5, 0.1, 0.5, 0.5, 0.05, 0.5, 0.5, 0.96}, 0, 5},   // several: the last, bin 4
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(threshold_shadow_histo(c.is1, levels, 0.5, table, c.n_peak, c.hist, c.cover, 10.0),
                         10.0 + c.bins_above_min * 0.5)
            << c.is1 << " " << c.cover;
    table(0, 0) = 4;  // is1 = 0 ignores row 0
    EXPECT_DOUBLE_EQ(threshold_shadow_histo(0, levels, 0.5, table, 10, flat, 0, 10.0), 11.5);
}

TEST(ThresholdShadowHisto, Failures) {
    const D table(Shape{2, 3}, 0.0), hist{0.5, 0.96};
    EXPECT_THROW(threshold_shadow_histo(1, D{0.1, 0.2}, 0.5, table, 2, hist, 0, 0), IndexError);  // no crossing
    EXPECT_THROW(threshold_shadow_histo(2, D{0.1, 0.2}, 0.5, table, 2, hist, 0, 0), IndexError);  // no such row
    EXPECT_THROW(threshold_shadow_histo(0, D{0.1, 0.2}, 0.5, table, 2, hist, NAN, 0), DomainError);
}

}  // namespace
}  // namespace vqr
