/*
 * Tests congrid, which resamples an array to new sizes by 'neighbour', 'nearest', 'linear' or
 * 'spline'. centre shifts the output positions to pixel centres, and minusone stretches them so
 * the last output lands on the last input. On a dimension count mismatch or an unknown method it
 * returns no value and prints a message to stderr. It throws DomainError for sizes it rejects and
 * for linear or nearest on single-sample axes. The run helper unwraps the optional float result.
 */
#include "numerics/congrid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vqr {
namespace {

using D = NdArray<double>;
using F = NdArray<float>;

// Expects a value and returns an empty array otherwise, so the size check in expectValues fails
// instead of an empty optional being dereferenced.
F run(const D& a, std::vector<double> dims, const char* method, bool centre = false, bool minusone = false) {
    auto r = congrid(a, dims, method, centre, minusone);
    EXPECT_TRUE(r.has_value());
    return r ? *r : F();
}

void expectValues(const F& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), static_cast<int64_t>(want.size())) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(got[static_cast<int64_t>(i)], static_cast<float>(want[i])) << what << " " << i;
}

TEST(Congrid, OneAxisExamples) {
    const D a6{10, 11, 13, 17, 25, 41}, a5{1, 2, 4, 8, 16}, a4{1, 2, 4, 8}, a2{3, 7};
    struct Case { const char* what; D a; int64_t n; const char* method; bool centre, minusone; std::vector<double> want; };
    // Worked positions for 6 -> 4, spacing 1.5: samples at 0, 1.5, 3 and 4.5, where neighbour
    // rounds halves to even (indices 0, 2, 3, 4) and nearest takes 0, 1, 3, 4. With centre, 5 -> 2
    // samples at 0.75 and 3.25. With minusone the spacing becomes (5 − 1)/(2 − 1) = 4.
    const Case cases[] = {
        {"linear 6->3", a6, 3, "linear", false, false, {10, 13, 25}},
        {"linear 5->2", a5, 2, "linear", false, false, {1, 6}},
        {"linear 5->2 centre", a5, 2, "linear", true, false, {0.25 * 1 + 0.75 * 2, 0.75 * 8 + 0.25 * 16}},
        {"linear 5->2 minusone", a5, 2, "linear", false, true, {1, 16}},
        {"neighbour 6->2 centre", a6, 2, "neighbour", true, false, {11, 25}},
        {"neighbour 6->2", a6, 2, "neighbour", false, false, {10, 17}},
        {"neighbour 4->2 centre", a4, 2, "neighbour", true, false, {1, 4}},  // 0.5 and 2.5 to even
        {"neighbour 6->4", a6, 4, "neighbour", false, false, {10, 13, 17, 25}},
        {"nearest 6->4", a6, 4, "nearest", false, false, {10, 11, 17, 25}},
        {"spline 2->4", a2, 4, "spline", false, false, {3, 5, 7, 7}},
        {"spline 2->4 minusone", a2, 4, "spline", false, true, {3, 3 + 4.0 / 3, 3 + 8.0 / 3, 7}},
        // Enlarging: positions beyond the last sample take the edge value for every method.
        {"linear 2->4", a2, 4, "linear", false, false, {3, 5, 7, 7}},
        {"nearest 2->4", a2, 4, "nearest", false, false, {3, 3, 7, 7}},
        {"neighbour 2->4", a2, 4, "neighbour", false, false, {3, 3, 7, 7}},
        {"linear 2->4 centre", a2, 4, "linear", true, false, {3, 4, 6, 7}},  // first position −0.25
    };
    for (const Case& c : cases) expectValues(run(c.a, {static_cast<double>(c.n)}, c.method, c.centre, c.minusone), c.want, c.what);
}

TEST(Congrid, SameSizesReturnTheInputForEveryMethodAndOption) {
    const D a{1.5, -2, 7, 0.25};
    for (const char* m : {"neighbour", "nearest", "linear", "spline"})
        for (bool centre : {false, true})
            for (bool minusone : {false, true}) expectValues(run(a, {4}, m, centre, minusone), {1.5, -2, 7, 0.25}, m);
    // A whole position takes its sample itself, not a rounded (b − a)·1 + a that loses 1e-30 next to 1.
    const F s = run(D{1, 1e-30, 3}, {3}, "spline");
    EXPECT_EQ(s[1], 1e-30f);
}

TEST(Congrid, TwoAxesResampleALinearFieldExactly) {
    // a(r, c) = 10 r + c: bilinear resampling reproduces the plane at the output positions.
    D a(Shape{4, 6});
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) a(r, c) = 10.0 * r + c;
    const F up = run(a, {7, 11}, "linear", false, true);  // positions r·3/6, c·5/10
    ASSERT_EQ(up.shape(), (Shape{7, 11}));
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 11; ++c) EXPECT_FLOAT_EQ(up(r, c), static_cast<float>(10.0 * r * 0.5 + c * 0.5));
    const F spline = run(a, {2, 3}, "spline", true);  // positions 2r + 0.5, 2c + 0.5
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(spline(r, c), static_cast<float>(10.0 * (2 * r + 0.5) + 2 * c + 0.5));
    // Enlarging a reduced map back to full size by a whole factor, default options.
    const F big = run(a, {12, 18}, "linear");
    EXPECT_EQ(big.shape(), (Shape{12, 18}));
    // Positions 11·4/12 ≈ 3.67 down and 17·6/18 ≈ 5.67 across both lie past the last samples 3 and
    // 5, giving a(3, 5) = 35.
    EXPECT_FLOAT_EQ(big(11, 17), 35.0f);  // beyond the last sample: the corner value
    // Position (1, 4/3) lies on a sample row, so only the column interpolates: 10 + 4/3.
    EXPECT_FLOAT_EQ(big(3, 4), static_cast<float>(10.0 + 4.0 / 3));
}

TEST(Congrid, SingleSampleAxesAndIntegerInput) {
    // A one-sample axis is accepted by neighbour and spline, which repeat the sample. nearest with
    // minusone, and linear, throw DomainError.
    const D one{5};
    expectValues(run(one, {3}, "neighbour", false, true), {5, 5, 5}, "neighbour");
    expectValues(run(one, {3}, "spline", true, true), {5, 5, 5}, "spline");
    EXPECT_THROW(congrid(one, {3}, "nearest", false, true), DomainError);
    EXPECT_THROW(congrid(one, {3}, "linear"), DomainError);
    // int16 input goes through the Raster wrapper; minusone puts the four outputs at steps of 1/3
    // from 1 to 2.
    const auto r = congrid(Raster(NdArray<int16_t>{1, 2}), {4}, "linear", false, true);
    ASSERT_TRUE(r.has_value());
    expectValues(*r, {1, 1 + 1.0 / 3, 1 + 2.0 / 3, 2}, "int16");
}

TEST(Congrid, ReportedErrorsAndRejectedSizes) {
    // A 3-D input asked for two dimensions, or for an unknown method, returns no value and prints
    // the messages below. Sizes that are not whole positive numbers, or a size of 1 under
    // minusone, throw instead.
    const D a(Shape{2, 2, 2}, 1.0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(congrid(a, {2, 2}).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[congrid] dimensions error. This routine currently only supports rebinning to the same number of dimensions.\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(congrid(a, {2, 2, 2}, "cubic").has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Congrid error: Unrecognized interpolation type.\nCurrently only 'neighbour', 'nearest','linear'\n"
              "and 'spline' are supported.\n");
    EXPECT_THROW(congrid(a, {2, 2.5, 2}), DomainError);
    EXPECT_THROW(congrid(a, {2, 0, 2}), DomainError);
    EXPECT_THROW(congrid(a, {2, 1, 2}, "linear", false, true), DomainError);
    EXPECT_THROW(congrid(a, {2, NAN, 2}), DomainError);
}

}  // namespace
}  // namespace vqr
