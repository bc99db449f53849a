// Step rules, the rounding of the end steps, window widths, the switch test and the host's
// pairwise sum.
#include <gtest/gtest.h>

#include <random>

#include "aerosol/checks_support.h"

namespace vqr {
namespace {

using namespace aerosol;

TEST(ChecksSupport, VisibilityStepRules) {
    struct Case {
        double v, check, greenRed;
    };
    const Case cases[] = {
        {5.0, 8.0, 8.0},     {14.9, 17.9, 17.9}, {15.0, 19.0, 19.0}, {20.0, 24.0, 24.0}, {20.5, 25.5, 25.5},
        {28.0, 33.0, 33.0},  {28.5, 38.5, 38.5}, {50.0, 60.0, 60.0}, {51.0, 79.0, 61.0}, {55.0, 79.0, 65.0},
        {60.0, 79.0, 70.0},  {62.0, 79.0, 79.0}, {79.0, 79.0, 79.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visibilityStep(c.v, 120.0), c.check) << c.v;
        EXPECT_EQ(visibilityStepGreenRed(c.v), c.greenRed) << c.v;
    }
    EXPECT_EQ(visibilityStep(40.0, 45.0), 45.0);  // capped at the largest table visibility
}

TEST(ChecksSupport, RoundVisibilityUp) {
    const std::pair<double, double> cases[] = {{19.0, 20.0}, {29.99, 30.0}, {79.0, 80.0}, {79.5, 80.0}, {9.0, 10.0},
                                               {29.3, 30.0}, {22.0, 22.0},  {40.0, 40.0}, {41.0, 41.0}, {-1.0, 0.0}};
    for (const auto& [in, out] : cases) EXPECT_EQ(roundVisibilityUp(in), out) << in;
}

TEST(ChecksSupport, Int16Saturates) {
    EXPECT_EQ(int16Saturated(1e9), 32767);
    EXPECT_EQ(int16Saturated(-1e9), -32768);
    EXPECT_EQ(int16Saturated(2.9), 2);
    EXPECT_EQ(int16Saturated(-2.9), -2);
    EXPECT_EQ(int16Saturated(std::nan("")), 0);
}

TEST(ChecksSupport, CheckWindowWidth) {
    struct Case {
        double pixelsize;
        int64_t w, h, nadj, nf;
    };
    const Case cases[] = {
        {20, 5490, 5490, 33, 49},  // 1000/20 = 50, even -> 49
        {60, 1830, 1830, 11, 15},  // 16 -> 15
        {60, 32, 32, 11, 15},      // half of 32 is 16 -> 15
        {10, 5490, 5490, 33, 51},  // 100 capped at 51
        {20, 5, 100, 33, 3},       // half of 5 is 2, raised to 3
        {20, 100, 7, 33, 3},
        {20, 100, 100, 1, 1},      // adjacency off
        {20, 100, 100, 0, 1},
        {0, 5490, 5490, 33, 51},   // 1000/0 saturates
        {-20, 5490, 5490, 33, 3},
        {400, 5490, 5490, 33, 3},  // 2 raised to 3
    };
    for (const Case& c : cases) EXPECT_EQ(checkWindowWidth(c.pixelsize, c.w, c.h, c.nadj), c.nf) << c.pixelsize << " " << c.w << " " << c.h;
}

TEST(ChecksSupport, MapWindowWidth) {
    struct Case {
        double km, pixelsize;
        int64_t rows, cols, nf;
    };
    const Case cases[] = {
        {1.0, 20, 5490, 5490, 51},  {1.0, 60, 1830, 1830, 17}, {0.05, 20, 5490, 5490, 3}, {1.0, 20, 100, 2000, 49},
        {1.0, 20, 8, 100, 3},       {1.0, 20, 9, 100, 3},      {1.0, 20, 4, 100, 1},      {1.0, 20, 7, 100, 1},
        {1.0, 20, 2, 100, 1},       {1.0, 20, 1, 1, 1},        {1.0, 0, 5490, 5490, 1},   {1.0, -20, 5490, 5490, 1},
        {100.0, 20, 5490, 5490, 2743},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mapWindowWidth(c.km, c.pixelsize, c.rows, c.cols), c.nf) << c.km << " " << c.pixelsize << " " << c.rows;
}

TEST(ChecksSupport, EqualsTrue) {
    EXPECT_TRUE(equalsTrue(Value(true)));
    EXPECT_TRUE(equalsTrue(Value(1)));
    EXPECT_TRUE(equalsTrue(Value(1.0)));
    EXPECT_FALSE(equalsTrue(Value(2)));
    EXPECT_FALSE(equalsTrue(Value(0)));
    EXPECT_FALSE(equalsTrue(Value("True")));
    EXPECT_FALSE(equalsTrue(Value()));
}

TEST(ChecksSupport, PairwiseSumOrder) {
    // Float32 sums of the host: 1e8 plus many small values keeps more of them pairwise than in
    // a running sum; the streamed form gives the same bits.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(0.0f, 100.0f);
    for (int n : {1, 7, 8, 9, 127, 128, 129, 1000, 4099}) {
        std::vector<float> a(static_cast<size_t>(n));
        for (float& x : a) x = u(gen);
        size_t k = 0;
        auto next = [&] { return a[k++]; };
        EXPECT_EQ(pairwiseSumOf<float>(n, next), pairwiseSum(a)) << n;
    }
    std::vector<float> b(1024, 1.0f);
    b[0] = 16777216.0f;  // 2^24: a running float32 sum never moves
    EXPECT_EQ(pairwiseSum(b), 16777216.0f + 1008.0f);  // 15 ones lost in the first accumulator
}

}  // namespace
}  // namespace vqr
