/*
 * Tests the haze rules as pure functions of numbers, with no tile or retrieval object: each test
 * walks a table of inputs and expected outputs and streams the inputs when a case fails. The
 * thresholds pinned here, such as the 0.005 green margin and the visibility merge of {35, 31, 30,
 * 67} with 30, are the ones the retrieval-level haze tests build their scenes around.
 */
#include "haze/haze_rules.h"

#include <gtest/gtest.h>

#include <vector>

#include "interfaces/errors.h"
#include "numerics/histogram.h"

namespace vqr::haze {
namespace {

TEST(HazeBox, SizeByPixelSizeTileAndAdjacency) {
    struct Case { double px; int64_t rows, cols, nadj, nf; };
    // 30 m pixels give a box of 33, equal to the adjacency; a small tile caps the box, an
    // adjacency of 1 gives 1, and a pixel size of 0 yields the same largest box as 10 m.
    const Case cases[] = {
        {10, 200, 200, 33, 51}, {20, 200, 200, 33, 49}, {25, 200, 200, 33, 39}, {30, 200, 200, 33, 33},
        {60, 200, 200, 33, 15}, {20, 60, 80, 33, 29},   {20, 5, 7, 33, 3},       {20, 200, 200, 1, 1},
        {0, 200, 200, 33, 51},  // no division by zero: the largest box
    };
    for (const Case& c : cases) EXPECT_EQ(boxSize(c.px, c.rows, c.cols, c.nadj), c.nf) << c.px << " " << c.rows;
}

TEST(HazeVegetation, IndexAndNearInfraredBounds) {
    EXPECT_TRUE(isVegetation(0.05, 0.35));   // upper bound inclusive
    EXPECT_FALSE(isVegetation(0.01, 0.1));   // lower bound strict
    EXPECT_FALSE(isVegetation(0.1, 0.3));    // index (0.3 − 0.1)/0.4 not above 0.5
    EXPECT_TRUE(isVegetation(-0.1, 0.104));  // a sum below 0.01 divides by 0.01
}

TEST(HazeVegetation, DecisionTable) {
    // Sums chosen so the means are the decimal margins (red 0).
    auto sums = [](int64_t n, double margin) { return VegetationSums{n, margin * static_cast<double>(n), 0.0}; };
    struct Case { VegetationSums haze, clear; bool withdraw; double d1, d2; };
    // The cases show that fewer than 1000 haze pixels give the 0.02 defaults, that at most 1000
    // clear pixels copy deltv1 into deltv2, and that a haze margin of 0.004 withdraws against a
    // clear margin of 0.0095 but not 0.009.
    const Case cases[] = {
        {sums(999, -0.5), sums(5000, 0.05), false, 0.02, 0.02},    // too few haze pixels: defaults
        {sums(1000, 0.004), sums(1000, 0.05), false, 0.004, 0.004}, // clear needs more than 1000
        {sums(1000, 0.004), sums(1001, 0.05), true, 0.004, 0.05},
        {sums(1000, 0.005), sums(2000, 0.05), false, 0.005, 0.05},  // 0.005 is not below 0.005
        {sums(1000, 0.004), sums(2000, 0.009), false, 0.004, 0.009},
        {sums(1000, 0.004), sums(2000, 0.0095), true, 0.004, 0.0095},
    };
    for (const Case& c : cases) {
        const VegetationDecision d = decide(c.haze, c.clear);
        EXPECT_EQ(d.withdraw, c.withdraw) << c.haze.count << " " << c.clear.count;
        EXPECT_DOUBLE_EQ(d.deltv1, c.d1);
        EXPECT_DOUBLE_EQ(d.deltv2, c.d2);
    }
}

TEST(HazeLevels, TopLevelCaps) {
    struct Case { int64_t datyp, band; std::optional<int64_t> dynr; int64_t hi, want; };
    const Case cases[] = {
        {1, 1, 2, 12, 19}, {1, 1, 2, 40, 27}, {1, 1, 2, 22, 22}, {1, 1, 1, 40, 19}, {1, 1, 1, 12, 12},
        {1, 0, 2, 12, 25}, {1, 0, 2, 50, 40}, {0, 1, 1, 55, 55}, {0, 1, 1, 56, 26}, {0, 1, 2, 56, 55},
        {0, 1, 2, 70, 55}, {1, 1, std::nullopt, 40, 40}, {0, 1, 3, 90, 90},
    };
    for (const Case& c : cases) EXPECT_EQ(capTopLevel(c.datyp, c.band, c.dynr, 5, c.hi), c.want) << c.datyp << " " << c.hi;
}

TEST(HazeHistogram, LowBoundRule) {
    // The second argument is the pixel total: 0 + 3 + 50 + 400 + 1000 + 200 = 1653.
    EXPECT_EQ(lowBound({0, 3, 50, 400, 1000, 200}, 1653), 1);
    EXPECT_EQ(lowBound({0, 0, 1, 1}, 2), 2);                // both thresholds 0: first non-empty bin
    EXPECT_EQ(lowBound({5, 5}, 100000), 0);                 // no bin above the first threshold: the second
    EXPECT_EQ(lowBound({30000, 45000, 2000000}, 40000000), 1);  // thresholds beyond 16 bits
    EXPECT_EQ(lowBound({}, 0), std::nullopt);
}

TEST(HazeHistogram, FromAnOrigin) {
    // With width 1 from origin 0, the value −2 is dropped, two 1s fill bin 1, and 3 fills bin 3.
    EXPECT_EQ(histogram_from({0, 1, 1, 3, -2}, 0, 1), (std::vector<int64_t>{1, 2, 0, 1}));
    std::vector<int64_t> wide(202, 0);
    wide[2] = 1;
    wide[200] = 2;
    wide[201] = 1;
    // With width 5, 1000 and 1004 both fall in bin 200, 1005 in bin 201 and 12 in bin 2.
    EXPECT_EQ(histogram_from({1000, 1004, 1005, 12}, 0, 5), wide);
    EXPECT_TRUE(histogram_from({-1, -3}, 0, 1).empty());
    // A bin width of 0 is refused with DomainError.
    EXPECT_THROW(histogram_from({1}, 0, 0), DomainError);
}

TEST(HazeHistogram, CompressedBinWidth) {
    EXPECT_EQ(compressedBinWidth(900, 100, 4000), 5);
    EXPECT_EQ(compressedBinWidth(900, 100, 1000), 4);
    EXPECT_EQ(compressedBinWidth(300, 0, 300), 1);
    EXPECT_EQ(compressedBinWidth(100, 0, 100), 1);
}

TEST(HazeVisibility, MergeOfTheRecomputedIndices) {
    NdArray<uint8_t> a{35, 31, 30, 67};  // mean 40.75 -> 41
    MergedVisibility m = mergeVisibility(a, 30);
    EXPECT_EQ(m.meanvi_ddv, 41);
    // Each index is shifted down by 41 − 30 = 11.
    EXPECT_EQ(a, (NdArray<uint8_t>{24, 20, 30, 56}));
    EXPECT_EQ(m.meanvi, 33);  // 32.5 up
    NdArray<uint8_t> b{5, 35};
    m = mergeVisibility(b, 0);
    // The mean is 20 with a ddv of 0, so 5 − 20 is held at 0.
    EXPECT_EQ(b, (NdArray<uint8_t>{0, 15}));  // floored at 0, never wrapped
    NdArray<uint8_t> c{40, 41};
    EXPECT_EQ(mergeVisibility(c, 50).meanvi_ddv, 41);  // 40.5 up
    NdArray<uint8_t> d{10, 12};
    m = mergeVisibility(d, 11);
    EXPECT_EQ(m.meanvi, 11);
    // The mean of 11 equals the ddv, so nothing moves.
    EXPECT_EQ(d, (NdArray<uint8_t>{10, 12}));
    NdArray<uint8_t> none;
    // An empty list has no mean and is refused with DomainError.
    EXPECT_THROW(mergeVisibility(none, 3), DomainError);
}

}  // namespace
}  // namespace vqr::haze
