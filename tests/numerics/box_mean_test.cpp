/*
 * Checks box_mean, a square moving-window mean over a 2-D raster, against the toolkit's smooth
 * with nearest edges, element by element. box_mean_rows reaches the same result while pulling each
 * input row through a callback that may fill a scratch buffer. box_mean_stream also hands each
 * output row to a sink, and that sink may write it back over its own source.
 */
#include <gtest/gtest.h>

#include <random>

#include "numerics/box_mean.h"
#include "numerics/filters.h"

namespace vqr {
namespace {

// Side by side with the toolkit's box filter: the same values, element by element, for
// integer (per-pass truncation) and float input, windows narrower and wider than the raster.
template <class T>
void expectSameAsSmooth(int64_t rows, int64_t cols, int64_t width, std::mt19937& rng) {
    NdArray<T> a(Shape{rows, cols});
    std::uniform_real_distribution<double> u(-0.2, 1.0);
    std::uniform_int_distribution<int> ui(0, 255);
    // Integer types get whole values 0 to 255, floating types values in [-0.2, 1).
    for (int64_t i = 0; i < a.size(); ++i) a[i] = std::is_integral_v<T> ? static_cast<T>(ui(rng)) : static_cast<T>(u(rng));
    const NdArray<T> ours = box_mean(a, width);
    // The reference returns float, so both sides are compared as float.
    const NdArray<float> ref = smooth(a, static_cast<double>(width), true);
    ASSERT_EQ(ours.shape(), a.shape());
    for (int64_t i = 0; i < a.size(); ++i) ASSERT_EQ(static_cast<float>(ours[i]), ref[i]) << "element " << i << " width " << width;
}

TEST(BoxMean, SameAsSmoothForEveryTypeAndWidth) {
    std::mt19937 rng(3);
    // Widths 25 and 61 exceed both axes of the 17 x 23 raster, and every width above 1 exceeds the
    // single row of the 1 x 5 raster.
    for (int64_t width : {1, 3, 7, 25, 61}) {
        expectSameAsSmooth<uint8_t>(17, 23, width, rng);
        expectSameAsSmooth<float>(17, 23, width, rng);
        expectSameAsSmooth<double>(9, 40, width, rng);
        expectSameAsSmooth<float>(1, 5, width, rng);
    }
}

TEST(BoxMean, RowSourceSeesTheSubstitutedValues) {
    // A source that replaces one pixel gives the box mean of the replaced raster.
    NdArray<float> a(Shape{6, 5}, 1.0f);
    NdArray<float> b = a;
    b(2, 3) = 31.0f;
    const NdArray<float> ref = box_mean(b, 3);
    // Rows other than 2 come straight from a; row 2 is copied into scratch (offset 10 is row 2
    // with 5 columns) and its pixel 3 is replaced.
    const NdArray<float> got = box_mean_rows<float>(6, 5, 3, [&](int64_t r, float* scratch) -> const float* {
        if (r != 2) return a.data() + r * 5;
        std::copy(a.data() + 10, a.data() + 15, scratch);
        scratch[3] = 31.0f;
        return scratch;
    });
    EXPECT_EQ(got, ref);
    // Its 3 x 3 window holds eight 1s and the 31: 39 / 9 = 1 + 30 / 9.
    EXPECT_FLOAT_EQ(got(2, 3), 1.0f + 30.0f / 9.0f);
    EXPECT_FLOAT_EQ(got(0, 0), 1.0f);
}

TEST(BoxMean, StreamMayOverwriteItsSourceInPlace) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int64_t width : {3, 9, 41}) {
        for (const auto& [rows, cols] : {std::pair<int64_t, int64_t>{30, 7}, {5, 12}}) {
            NdArray<double> a(Shape{rows, cols});
            for (int64_t i = 0; i < a.size(); ++i) a[i] = u(rng);
            const NdArray<double> ref = box_mean(a, width);
            // The sink writes each mean row over its source row, so matching ref requires every
            // source row to be read before the output that overwrites it.
            box_mean_stream<double>(rows, cols, width, [&](int64_t r, double*) { return a.data() + r * cols; },
                                    [&](int64_t r, const double* m) { std::copy(m, m + cols, a.data() + r * cols); });
            EXPECT_EQ(a, ref) << "width " << width << ", " << rows << " rows";
        }
    }
}

TEST(BoxMean, RejectsOtherRanks) {
    // A 1-D array is rejected as a shape error.
    EXPECT_THROW(box_mean(NdArray<float>(Shape{4}), 3), ShapeError);
}

}  // namespace
}  // namespace vqr
