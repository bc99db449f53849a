/*
 * Checks the gap table that maps absorption regions to band positions. gapTableFromRegions fills
 * the region rows, nw and nch_wvp from the region counts and channel numbers. gapWindowStates sets
 * chan2win and can apply the few-band 1400 rule. That rule switches on setIntpol1400 and writes
 * its own rows.
 */
#include "reflectance/gap_table.h"

#include <gtest/gtest.h>

namespace vqr {
namespace {

const std::vector<double> kTwelve{0.443, 0.49, 0.56, 0.665, 0.705, 0.74, 0.783, 0.865, 0.945, 1.375, 1.61, 2.19};

// Region counts and channel numbers start at zero, and both interpolation switches are 1.
GapInput input(std::vector<double> wvl = kTwelve) {
    GapInput in;
    in.wvlsen = std::move(wvl);
    in.n_bands = in.n_bands_all = static_cast<int64_t>(in.wvlsen.size());
    in.iabs_region = NdArray<double>::zeros(Shape{5});
    in.iabs_chan = NdArray<double>::zeros(Shape{5, 3});
    in.intpol940_1130 = 1;
    in.intpol1400 = 1;
    in.wl940a = {0.9, 1.02};  // holds 0.945 alone in the standard list
    in.wl1130a = {1.05, 1.25};
    return in;
}

// The gap rows can be held as int8 or uint8, so both are read into plain ints.
std::vector<int> rows(const Raster& gap) {
    std::vector<int> out;
    if (gap.holds<int8_t>())
        for (int8_t v : gap.get<int8_t>()) out.push_back(v);
    else
        for (uint8_t v : gap.get<uint8_t>()) out.push_back(v);
    return out;
}

TEST(GapTable, RowsFromWindowsAndRegions) {
    struct C {
        const char* what;
        std::vector<double> wvl;
        std::vector<double> regions;     // first four counts
        std::vector<double> chan2;       // channel numbers of region 2
        bool int8;
        int64_t nw;
        std::vector<int> gap;
        std::vector<int64_t> nch;
    };
    std::vector<double> five = kTwelve;
    five[4] = 0.90;  // positions 4, 5, 6 inside 0.85..1.02 once moved
    five[5] = 0.95;
    five[6] = 1.00;
    five[7] = 0.80;
    five[8] = 0.70;
    five[9] = 1.10;
    five[10] = 1.20;
    // The int8 tables use −1 for unused slots. The "940 and 1130 rows" case puts positions 4 to 6
    // in the 940 window and positions 9 and 10 (1.10, 1.20) in 1130. Each region writes its first
    // and last position, and channels 11 and 12 become positions 10 and 11.
    const std::vector<C> cases = {
        {"all counts 0", kTwelve, {0, 0, 0, 0}, {}, false, 0, {0, 0, 0, 0, 0, 0, 0, 0}, std::vector<int64_t>(12, 0)},
        {"one band in 940", kTwelve, {1, 0, 0, 0}, {}, true, 1, {-1, -1, -1, -1, -1, -1, -1, -1}, std::vector<int64_t>(12, 0)},
        {"940 and 1130 rows", five, {3, 2, 0, 0}, {}, true, 5, {4, 6, 9, 10, -1, -1, -1, -1}, {4, 5, 6, 9, 10}},
        {"region 2 channels 11, 12", kTwelve, {1, 0, 2, 0}, {11, 12}, true, 3, {-1, -1, -1, -1, 10, 11, -1, -1},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 11}},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        GapInput in = input(c.wvl);
        // Only the first four region counts are set.
        for (size_t k = 0; k < c.regions.size(); ++k) in.iabs_region[static_cast<int64_t>(k)] = c.regions[k];
        for (size_t j = 0; j < c.chan2.size(); ++j) in.iabs_chan(2, static_cast<int64_t>(j)) = c.chan2[j];
        GapTable t;
        // With all counts 0 the table comes back as uint8 and nw is 0.
        gapTableFromRegions(in, t);
        EXPECT_EQ(t.nw, c.nw);
        EXPECT_EQ(t.gap.holds<int8_t>(), c.int8);
        EXPECT_EQ(rows(t.gap), c.gap);
        EXPECT_EQ(t.nch_wvp.vec(), c.nch);
    }
}

TEST(GapTable, WindowStatesAndTheFewBandRule) {
    struct C {
        const char* what;
        int64_t w1, w2;
        double region2, chan2;
        std::vector<double> wvl;
        std::vector<double> chan2win;
        bool rule;
    };
    // Moving 1.375 to 1.2 leaves no band between 1.25 and 1.5, so the few-band rule cannot apply.
    std::vector<double> noneBetween = kTwelve;
    noneBetween[9] = 1.2;
    std::vector<double> noneAbove = kTwelve;
    // Moving bands 10 and 11 below 1.5 leaves no band above 1.5.
    noneAbove[10] = 1.45;
    noneAbove[11] = 1.49;
    const std::vector<C> cases = {
        {"window 8 and none", 8, 0, 0, 0, noneBetween, {1, 0, 1, 1}, false},
        {"no windows", 0, 0, 0, 0, noneBetween, {0, 0, 1, 1}, false},
        {"both windows", 8, 10, 0, 0, noneBetween, {2, 0, 1, 1}, false},
        {"region 2 last band", 0, 0, 1, 12, noneBetween, {0, 0, 1, 1}, false},
        {"region 2 followed", 0, 0, 1, 10, noneBetween, {0, 0, 2, 1}, false},
        {"few-band rule", 0, 0, 0, 0, kTwelve, {2, 2, 2, 2}, true},
        {"nothing above 1.5", 0, 0, 0, 0, noneAbove, {0, 0, 1, 1}, false},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.what);
        GapInput in = input(c.wvl);
        in.ch940w1 = c.w1;
        in.ch940w2 = c.w2;
        in.iabs_region[2] = c.region2;
        in.iabs_chan(2, 0) = c.chan2;
        GapTable t;  // iwaterwv 0: the rows step did not run
        gapWindowStates(in, t);
        EXPECT_EQ(t.chan2win.vec(), c.chan2win);
        EXPECT_EQ(t.setIntpol1400, c.rule);
        if (c.rule) {
            // The rule writes slots 4 and 5 as 8 and 10 and a single count of 9.
            EXPECT_EQ(rows(t.gap), (std::vector<int>{0, 0, 0, 0, 8, 10, 0, 0}));
            EXPECT_EQ(t.nch_wvp.vec(), (std::vector<int64_t>{9}));
        } else {
            EXPECT_EQ(t.nch_wvp.vec(), (std::vector<int64_t>{0}));
        }
    }
}

}  // namespace
}  // namespace vqr
