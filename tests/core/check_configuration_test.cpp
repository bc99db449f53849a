#include "core/check_configuration.h"

#include <gtest/gtest.h>

namespace vqr {
namespace {

const std::vector<double> kTwelve{0.443, 0.49, 0.56, 0.665, 0.705, 0.74, 0.783, 0.865, 0.945, 1.375, 1.61, 2.19};
const std::vector<double> kFour{0.49, 0.56, 0.665, 0.842};

TEST(CheckRules, BrdfCodeMap) {
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0},   {1, 1},   {2, 2},   {3, 1},   {4, 2},   {5, 11},  {6, 21},  {7, 11},
        {8, 21},  {9, 12},  {10, 22}, {11, 11}, {15, 15}, {22, 22}, {23, 0},  {100, 0},
    };
    for (auto [configured, code] : cases) EXPECT_EQ(brdfCode(configured), code) << configured;
}

TEST(CheckRules, BetaThresholdIsNotMonotonic) {
    const std::pair<double, double> cases[] = {
        {20.0, 45.0}, {34.9, 59.9}, {35.0, 55.0}, {45.0, 60.0}, {50.0, 60.0},
        {60.0, 70.0}, {65.0, 70.0}, {68.0, 73.0},
    };
    for (auto [solze, beta] : cases) EXPECT_DOUBLE_EQ(betaThreshold(solze), beta) << solze;
}

TEST(CheckRules, ChannelSetCompletion) {
    EXPECT_EQ(completeChannelSet({0, 8, 9, 9, 10, 0}), (ChannelSet{8, 8, 9, 9, 10, 10}));
    EXPECT_EQ(completeChannelSet({8, 8, 10, 9, 0, 0}), (ChannelSet{8, 8, 10, 10, 0, 0}));
    EXPECT_EQ(completeChannelSet({7, 8, 9, 11, 12, 13}), (ChannelSet{7, 8, 9, 11, 12, 13}));
}

TEST(CheckRules, BandWindowsOfTheTwelveBandSet) {
    WvChannels ch{.ch940w1 = 8, .ch940a1 = 9, .ch940a2 = 9, .ch940w2 = 9,
                  .ch1130w1 = 3, .ch1130a1 = 4, .ch1130a2 = 5, .ch1130w2 = 6};
    double w995 = 0.5;
    applyBandWindows(kTwelve, 0, 12, ch, w995);
    // 0.945 um lies in the 940 nm absorption; window 2 at 0.945 um is below 0.99 um.
    EXPECT_EQ(ch, (WvChannels{.ch940w1 = 8, .ch940a1 = 9, .ch940a2 = 9, .ch940w2 = 0}));
    EXPECT_EQ(w995, 0.5);

    WvChannels far{.ch940w1 = 8, .ch940a1 = 9, .ch940a2 = 9, .ch940w2 = 10};
    applyBandWindows(kTwelve, 0, 12, far, w995);
    EXPECT_EQ(far.ch940w2, 10) << "1.375 um window 2 stays";
}

TEST(CheckRules, BandWindowsOfTheFourBandSet) {
    WvChannels ch{.ch940w1 = 3, .ch940a1 = 4, .ch940a2 = 4, .ch940w2 = 4};
    double w995 = 0.995;
    applyBandWindows(kFour, 0, 4, ch, w995);
    EXPECT_EQ(ch, WvChannels{});
}

TEST(CheckRules, WindowLimitNear1um) {
    const std::pair<double, double> cases[] = {{0.995, 0.995}, {0.992, 0.99}, {1.09, 0.995}, {1.1, 0.7}};
    for (auto [band, expected] : cases) {
        WvChannels ch;
        double w995 = 0.7;
        applyBandWindows({0.865, band}, 0, 2, ch, w995);
        EXPECT_EQ(w995, expected) << band;
    }
}

}  // namespace
}  // namespace vqr
