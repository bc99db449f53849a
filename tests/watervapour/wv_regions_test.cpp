/*
 * Checks the water-vapour region setup. wvRegions picks window bands and, per region, builds rows
 * of absorption and window band numbers. narrowInterval940 and narrowInterval1130 tighten
 * wavelength intervals from the chosen windows, markWvDependentBands flags bands that depend on
 * water vapour, and wvChannelLists turns a channel set into reference and measurement lists.
 * Channel choices are written back into the WvChannels passed by reference, while rows use the
 * channels present when a call starts, so a window chosen in one call enters the rows only in the
 * next. The last group runs the same steps on a processor through open_input3 and
 * checkConfiguration and checks its fields and the stored configuration values.
 */
#include "watervapour/wv_regions.h"

#include <gtest/gtest.h>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

namespace vqr {
namespace {

// Band centres in micrometres; below, band 8 (0.865) becomes the 940 nm window, and band 9 (0.945)
// is absorption.
const std::vector<double> kTwelve{0.443, 0.49, 0.56, 0.665, 0.705, 0.74, 0.783, 0.865, 0.945, 1.375, 1.61, 2.19};
// Four bands, none of them in an absorption region.
const std::vector<double> kFour{0.49, 0.56, 0.665, 0.842};

// Region input with 1400 nm and 1900 nm ranges of 1.3 to 1.5 and 1.8 to 2.0 um; w995 moves a limit
// of the window searches, as the boundary cases show.
WvRegionInput input(std::vector<double> wvlsen, int64_t iwaterwv, double w995 = 0.995) {
    WvRegionInput in;
    in.n_bands = static_cast<int64_t>(wvlsen.size());
    in.wvlsen = std::move(wvlsen);
    in.iwaterwv = iwaterwv;
    in.wl1400a = {1.3, 1.5};
    in.wl1900a = {1.8, 2.0};
    in.w995 = w995;
    return in;
}

// Row r of a 2-D table, read from contiguous storage of cols() entries per row.
std::vector<double> row(const NdArray<double>& t, int64_t r) {
    return std::vector<double>(t.data() + r * t.cols(), t.data() + (r + 1) * t.cols());
}

// --- absorption and window rows -----------------------------------------------------------

TEST(WvRegions, TwelveBandsChooseWindow1ThenBuildTheRowsInTheNextCall) {
    // Although absorption band 9 is set, the first call builds only the 1400 nm row (index 2):
    // window 1 is still unset when the call starts.
    const WvRegionInput in = input(kTwelve, 1);
    WvChannels ch;
    ch.ch940a1 = ch.ch940a2 = 9;
    ch.ch940w2 = 10;  // discarded: no band in 0.995-1.08 um
    WvRegionTables t = wvRegions(in, ch);
    // Window 1 becomes band 8; window 2 is reset to 0, and no 1130 nm window is chosen.
    EXPECT_EQ(ch.ch940w1, 8);
    EXPECT_EQ(ch.ch940w2, 0);
    EXPECT_EQ(ch.ch1130w1, 0);
    EXPECT_EQ(ch.ch1130w2, 0);
    EXPECT_EQ(t.iabs_region.vec(), (std::vector<double>{0, 0, 1, 0, 0}));  // only the 1400 nm row (1.375 um)
    EXPECT_EQ(t.iabs_chan.shape(), (Shape{5, 1}));
    // Each row has one column here, holding band numbers; the 1400 nm row holds band 10 (1.375
    // um).
    EXPECT_EQ(t.iabs_chan.vec(), (std::vector<double>{0, 0, 10, 0, 0}));
    EXPECT_EQ(t.iwin1_chan.vec(), (std::vector<double>{0, 0, 0, 0, 0}));

    // Second call: window 1 is now known, so row 0 holds absorption band 9 and window band 8.
    t = wvRegions(in, ch);
    EXPECT_EQ(t.iabs_region.vec(), (std::vector<double>{1, 0, 1, 0, 0}));
    EXPECT_EQ(t.iabs_chan.vec(), (std::vector<double>{9, 0, 10, 0, 0}));
    EXPECT_EQ(t.iwin1_region.vec(), (std::vector<double>{1, 0, 0, 0, 0}));
    EXPECT_EQ(t.iwin1_chan.vec(), (std::vector<double>{8, 0, 0, 0, 0}));
}

TEST(WvRegions, OffOrUnknownModeLeavesChannelsAndBuildsOnlyTheFarRegions) {
    // Modes 0 and 4 leave the channel choices untouched, and only the 1400 nm row is built.
    for (int64_t mode : {0, 4}) {
        WvChannels ch;
        ch.ch940w2 = 3;
        const WvChannels before = ch;
        const WvRegionTables t = wvRegions(input(kTwelve, mode), ch);
        EXPECT_EQ(ch, before) << mode;
        EXPECT_EQ(t.iabs_chan.vec(), (std::vector<double>{0, 0, 10, 0, 0})) << mode;
        EXPECT_EQ(t.iwin1_chan.shape(), (Shape{5, 1}));
        EXPECT_EQ(t.iwin1_region.vec(), (std::vector<double>(5, 0.0)));
    }
    WvChannels ch;
    // Four bands below 1 um give no row at all.
    const WvRegionTables t = wvRegions(input(kFour, 0), ch);
    EXPECT_EQ(t.iabs_chan.vec(), (std::vector<double>(5, 0.0)));
    EXPECT_EQ(t.iwin1_chan.vec(), (std::vector<double>(5, 0.0)));
}

TEST(WvRegions, WindowRowOverwritesFirstAndLastFoundBand) {
    // Bands 1 to 3 found for window row 0, band 3 is also the absorption band.
    WvChannels ch;
    // The first call picks band 2 (0.87) as window 1.
    const WvRegionInput in = input({0.86, 0.87, 0.94}, 1);
    wvRegions(in, ch);
    EXPECT_EQ(ch.ch940w1, 2);
    ch.ch940a1 = ch.ch940a2 = 3;
    // The first and last found entries are replaced by window 1 (2), so 1, 2, 3 become 2, 2, 2,
    // and the row is [2].
    WvRegionTables t = wvRegions(in, ch);
    EXPECT_EQ(row(t.iabs_chan, 0), (std::vector<double>{3}));
    EXPECT_EQ(t.iwin1_region[0], 1.0);  // bands 1 and 2 both overwritten by window 1
    EXPECT_EQ(row(t.iwin1_chan, 0), (std::vector<double>{2}));

    // Found 1, 2, 3, 4 with window 1 = 3: entries 3, 2, 3, 3 -> [2, 3].
    WvChannels ch4;
    ch4.ch940w1 = 3;
    ch4.ch940a1 = ch4.ch940a2 = 5;
    t = wvRegions(input({0.85, 0.86, 0.87, 0.899, 0.94}, 1), ch4);
    // iwin1_region counts the bands in the row.
    EXPECT_EQ(t.iwin1_region[0], 2.0);
    EXPECT_EQ(row(t.iwin1_chan, 0), (std::vector<double>{2, 3}));
}

TEST(WvRegions, WindowRowsNeverHoldTheNoneValue) {
    // Window 2 = 5, one band found, no 1130 nm window 1 yet: the row is [5], not [0, 5].
    const std::vector<double> wl{0.80, 0.86, 0.90, 0.94, 1.02};
    WvChannels ch;
    ch.ch940w1 = 2;
    ch.ch940a1 = ch.ch940a2 = 4;
    ch.ch940w2 = 5;
    ch.ch1130w1 = 0;
    // The unset 1130 nm window 1 (0) is left out of the row rather than stored as a band number.
    WvRegionTables t = wvRegions(input(wl, 1), ch);
    EXPECT_EQ(t.iwin1_region[1], 1.0);
    EXPECT_EQ(row(t.iwin1_chan, 1)[0], 5.0);
    EXPECT_EQ(ch.ch1130w1, 5) << "chosen after the row was built";

    // With the 1130 nm window 1 known the row holds both, ascending.
    ch.ch1130w1 = 6;
    t = wvRegions(input({0.80, 0.86, 0.90, 0.94, 1.02, 1.05}, 1), ch);
    // Row length 2 counts both windows.
    EXPECT_EQ(t.iwin1_region[1], 2.0);
    EXPECT_EQ(row(t.iwin1_chan, 1), (std::vector<double>{5, 6}));
}

TEST(WvRegions, BoundariesOfTheSearches) {
    // 0.899 um is never chosen as window 1 but found for window row 0.
    WvChannels ch;
    const WvRegionInput in = input({0.899, 0.94}, 1);
    // 0.899 is not taken as window 1, yet once window 1 is set to it by hand it is the only band
    // in window row 0.
    wvRegions(in, ch);
    EXPECT_EQ(ch.ch940w1, 0);
    ch.ch940w1 = 1;
    ch.ch940a1 = ch.ch940a2 = 2;
    const WvRegionTables t = wvRegions(in, ch);
    EXPECT_EQ(row(t.iwin1_chan, 0), (std::vector<double>{1}));

    // With w995 = 0.99 a band at 0.992 um is not the 940 nm window 2 but the 1130 nm window 1.
    WvChannels c2;
    wvRegions(input({0.865, 0.94, 0.992}, 3, 0.99), c2);
    // Window 1 is still 0.865 (band 1).
    EXPECT_EQ(c2.ch940w1, 1);
    EXPECT_EQ(c2.ch940w2, 0);
    EXPECT_EQ(c2.ch1130w1, 3);

    // A 1400 nm lower limit of 1.35 um as float32 lies above a band at exactly 1.35 um.
    WvChannels c3;
    WvRegionInput far = input({1.35, 1.4}, 0);
    // float(1.35) is about 1.3500000238, just above the band at 1.35, so only band 2 (1.4) enters
    // the 1400 nm row.
    far.wl1400a = {1.35, 1.5};
    EXPECT_EQ(wvRegions(far, c3).iabs_chan.vec(), (std::vector<double>{0, 0, 2, 0, 0}));
}

TEST(WvRegions, ExtraBandBeyondNBandsEntersOnlyThe940Rows) {
    // Four wavelengths but n_bands 3: band 4 (1.40 um) is reached only through the 940 nm
    // absorption run from 2 to 4.
    WvRegionInput in = input({0.86, 0.94, 0.95, 1.40}, 1);
    in.n_bands = 3;  // band 4 lies in the row range only
    in.wl1400a = {1.3, 1.5};
    WvChannels ch;
    ch.ch940w1 = 1;
    ch.ch940a1 = 2;
    ch.ch940a2 = 4;
    const WvRegionTables t = wvRegions(in, ch);
    // The row lists the whole run 2, 3, 4; the 1400 nm region ignores band 4, and no 1130 nm
    // window is picked.
    EXPECT_EQ(row(t.iabs_chan, 0), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(t.iabs_region[2], 0.0);
    EXPECT_EQ(ch.ch1130w1, 0);
}

TEST(WvRegions, SecondCallKeepsChosen1130Windows) {
    // The first call picks 1130 nm windows 4 (1.05) and 5 (1.2).
    const WvRegionInput in = input({0.865, 0.94, 1.02, 1.05, 1.2, 1.24}, 1);
    WvChannels ch;
    wvRegions(in, ch);
    EXPECT_EQ(ch.ch1130w1, 4);
    EXPECT_EQ(ch.ch1130w2, 5);
    // A window changed by hand survives the next call: windows already set are not chosen again.
    ch.ch1130w2 = 6;
    wvRegions(in, ch);
    EXPECT_EQ(ch.ch1130w1, 4);
    EXPECT_EQ(ch.ch1130w2, 6);
}

TEST(WvRegions, UnconfiguredAbsorptionBuildsNo940Rows) {
    // Window 1 alone is not enough: with no absorption band the 940 nm rows stay empty.
    WvChannels ch;
    ch.ch940w1 = 8;
    const WvRegionTables t = wvRegions(input(kTwelve, 1), ch);
    EXPECT_EQ(t.iabs_region[0], 0.0);
    EXPECT_EQ(t.iwin1_region[0], 0.0);
}

TEST(WvRegions, AbsorptionBandBeyondTheListIsAnIndexError) {
    WvChannels ch;
    ch.ch940w1 = 8;
    ch.ch940a1 = 9;
    // Band 13 in a twelve-band list is an index error, not an empty row.
    ch.ch940a2 = 13;
    EXPECT_THROW(wvRegions(input(kTwelve, 1), ch), IndexError);
}

// --- interpolation intervals --------------------------------------------------------------

TEST(WvIntervals, Start940IsTheFollowingBandCappedAt088) {
    // The start rises to the band after window 1 (0.945), capped at 0.88, and is not lowered: 0.86
    // becomes 0.88, while 0.90 stays.
    const std::vector<double> wl{0.865, 0.945, 1.02};
    WvChannels ch;
    ch.ch940w1 = 1;
    std::array<double, 2> wl940{0.86, 0.97};
    narrowInterval940(wl, 0.995, ch, wl940);
    EXPECT_EQ(wl940[0], 0.88);
    wl940 = {0.90, 0.97};
    narrowInterval940(wl, 0.995, ch, wl940);
    EXPECT_EQ(wl940[0], 0.90);

    // Window 1 is the last band: there is no following band, 0.88 stands in.
    ch.ch940w1 = 3;
    wl940 = {0.86, 0.97};
    narrowInterval940(wl, 0.995, ch, wl940);
    EXPECT_EQ(wl940[0], 0.88);
}

TEST(WvIntervals, Stop940AndWindow2Reset) {
    const std::vector<double> wl{0.865, 0.945, 1.02};
    WvChannels ch;
    ch.ch940w1 = 1;
    // Window 2 at band 3 (1.02 um) lies above window 1 and sets the stop to 0.995.
    ch.ch940w2 = 3;
    std::array<double, 2> wl940{0.86, 1.0};
    narrowInterval940(wl, 0.995, ch, wl940);
    EXPECT_EQ(wl940[1], 0.995);

    ch.ch940w2 = 1;  // not above window 1
    wl940 = {0.86, 1.0};
    narrowInterval940(wl, 0.995, ch, wl940);
    // A window 2 not above window 1 is reset to 0, and the stop is kept.
    EXPECT_EQ(ch.ch940w2, 0);
    EXPECT_EQ(wl940[1], 1.0);

    // Without window 1 nothing changes, not even a window 2.
    WvChannels none;
    none.ch940w2 = 12;
    wl940 = {0.86, 1.0};
    narrowInterval940(wl, 0.995, none, wl940);
    EXPECT_EQ(none.ch940w2, 12);
    EXPECT_EQ(wl940, (std::array<double, 2>{0.86, 1.0}));
}

TEST(WvIntervals, Interval1130) {
    // Band centres 1.05, 1.10 and 1.24 um for the 1130 nm windows.
    const std::vector<double> wl{1.05, 1.10, 1.24};
    WvChannels ch;
    // Window 1 at 1.05 raises the start to 1.08; with no window 2 the stop stays at 1.3.
    ch.ch1130w1 = 1;
    std::array<double, 2> wl1130{1.0, 1.3};
    narrowInterval1130(wl, ch, wl1130);
    EXPECT_EQ(wl1130[0], 1.08);
    EXPECT_EQ(wl1130[1], 1.3) << "no window 2";

    // Windows at 1.10 and 1.24 give a start of 1.101 and a stop of 1.195.
    ch.ch1130w1 = 2;
    ch.ch1130w2 = 3;
    wl1130 = {1.0, 1.3};
    narrowInterval1130(wl, ch, wl1130);
    EXPECT_DOUBLE_EQ(wl1130[0], 1.101);
    EXPECT_EQ(wl1130[1], 1.195);

    // With no windows the interval is unchanged.
    WvChannels none;
    wl1130 = {1.0, 1.3};
    narrowInterval1130(wl, none, wl1130);
    EXPECT_EQ(wl1130, (std::array<double, 2>{1.0, 1.3}));
}

// --- water-vapour dependent bands ---------------------------------------------------------

TEST(WvDependentBands, SinglePrecisionBoundsDecideTheEdges) {
    // Edges are the centre minus and plus the width: 0.6 with 0.1 reaches 0.70.
    struct Case {
        double centre, width;
        double marked;
    };
    const Case cases[] = {
        {0.6, 0.1, 1},     // upper edge exactly 0.70 lies above the stored 0.6999999881
        {0.86, 0.02, 0},   // lower edge exactly 0.84 lies above the stored 0.8399999738
        {0.76, 0.02, 1},   // lower edge exactly 0.74 lies below the stored 0.7400000095
        {2.4, 0.05, 1},    // sixth region
        {1.265, 0.01, 0},  // between regions 4 and 5
        {0.443, 0.02, 0},
    };
    std::vector<double> wl, fwhm;
    for (const Case& c : cases) {
        wl.push_back(c.centre);
        fwhm.push_back(c.width);
    }
    std::vector<double> mask;
    // The empty mask is filled with one mark per band.
    markWvDependentBands(wl, fwhm, 0.995, static_cast<int64_t>(wl.size()), mask);
    for (size_t i = 0; i < wl.size(); ++i) EXPECT_EQ(mask[i], cases[i].marked) << wl[i];
}

TEST(WvDependentBands, PresetWithPositiveFirstEntryIsKept) {
    const std::vector<double> wl{0.443, 0.6, 0.945}, fwhm{0.02, 0.02, 0.02};
    // A first entry above 0 keeps the preset marks and only adds: band 3 (0.945) is marked on top
    // of 1, 1.
    std::vector<double> mask{1, 1, 0};
    markWvDependentBands(wl, fwhm, 0.995, 3, mask);
    EXPECT_EQ(mask, (std::vector<double>{1, 1, 1}));
    mask = {0, 1, 0};  // first entry 0: rebuilt
    markWvDependentBands(wl, fwhm, 0.995, 3, mask);
    // Rebuilt from scratch, only 0.945 is marked.
    EXPECT_EQ(mask, (std::vector<double>{0, 0, 1}));

    std::vector<double> shortMask{1};
    // A preset mask with a positive first entry but fewer entries than bands is an index error.
    EXPECT_THROW(markWvDependentBands(wl, fwhm, 0.995, 3, shortMask), IndexError);
}

// --- channel lists ------------------------------------------------------------------------

TEST(WvChannelLists, ListsOfThe940Set) {
    // Fourteen bands at one wavelength, so only band numbers decide the lists.
    const std::vector<double> wl(14, 1.0);
    struct Case {
        ChannelSet set;
        std::vector<int32_t> reference, measure;
    };
    // A set holds the window-1, absorption and window-2 runs; the reference list is both window
    // runs, a 0 skips a run, and in modes 1 and 3 both measurement lists hold only the first
    // absorption band.
    const Case cases[] = {
        {{8, 9, 10, 12, 13, 14}, {8, 9, 13, 14}, {10}},  // one measurement band, not 10 to 12
        {{9, 9, 10, 10, 0, 0}, {9}, {10}},
        {{0, 0, 10, 10, 13, 13}, {13}, {10}},
        {{9, 8, 10, 10, 0, 0}, {}, {10}},  // a run that ends before it starts is empty
        {{9, 7, 10, 10, 0, 0}, {}, {10}},
    };
    for (const Case& c : cases) {
        WvChannels ch;
        ch.ch940a1 = c.set[2];
        ch.ch940a2 = c.set[3];
        for (int64_t mode : {1, 3}) {
            const WvChannelLists l = wvChannelLists(wl, mode, c.set, ChannelSet{}, ch);
            EXPECT_EQ(l.reference_c, c.reference) << c.set[0] << "," << c.set[1];
            EXPECT_EQ(l.measure_c, c.measure);
            EXPECT_EQ(l.measure_ch, c.measure);
        }
    }
}

TEST(WvChannelLists, The1130SetMeasuresItsWholeRun) {
    WvChannels ch;
    ch.ch1130a1 = 10;
    ch.ch1130a2 = 12;
    std::vector<double> wl(12, 1.0);
    wl[9] = 1.10, wl[10] = 1.14, wl[11] = 1.12;  // l(10) < l(12) < l(11)
    // Mode 2 uses the 1130 nm set: reference 9, measure_c the whole run 10 to 12, and measure_ch
    // only run bands whose wavelength lies between those of bands 10 and 12, inclusive.
    WvChannelLists l = wvChannelLists(wl, 2, ChannelSet{}, ChannelSet{9, 9, 10, 12, 0, 0}, ch);
    EXPECT_EQ(l.reference_c, (std::vector<int32_t>{9}));
    EXPECT_EQ(l.measure_c, (std::vector<int32_t>{10, 11, 12}));
    EXPECT_EQ(l.measure_ch, (std::vector<int32_t>{10, 12}));
    // Band 11 now has band 12's wavelength, so it is included.
    wl[10] = 1.12;  // l(11) = l(12): both ends included
    l = wvChannelLists(wl, 2, ChannelSet{}, ChannelSet{9, 9, 10, 12, 0, 0}, ch);
    EXPECT_EQ(l.measure_ch, (std::vector<int32_t>{10, 11, 12}));
}

TEST(WvChannelLists, UnconfiguredSetGivesNoChannels) {
    // iwaterwv 0 (10 m) takes the all-zero 1130 nm set; band number 0 never indexes a band.
    const WvChannelLists l = wvChannelLists(kFour, 0, ChannelSet{8, 8, 9, 9, 0, 0}, ChannelSet{}, WvChannels{});
    EXPECT_TRUE(l.reference_c.empty());
    // The zero absorption start yields measure_c {0}, while measure_ch keeps no band.
    EXPECT_EQ(l.measure_c, (std::vector<int32_t>{0}));
    EXPECT_TRUE(l.measure_ch.empty());
}

// --- on the processor, as the configuration check runs it ---------------------------------

struct CheckedRun {
    // The processor below is built on this config, and both are kept together.
    std::shared_ptr<host::MemoryConfig> cfg;
    std::unique_ptr<VQR_Retrieval> p;
};

// Runs the steps of a configuration check, open_input3 and then checkConfiguration, at the given
// resolution.
CheckedRun checkedRun(double resolution) {
    CheckedRun r;
    r.cfg = host::makeDefaultConfig(resolution);
    r.p = std::make_unique<VQR_Retrieval>(r.cfg, host::makeDefaultTables(4, 4, resolution));
    r.p->open_input3();
    r.p->checkConfiguration();
    return r;
}

TEST(WvRegionsOnProcessor, TwelveBandScene) {
    CheckedRun r = checkedRun(20);
    VQR_Retrieval& p = *r.p;
    // Window 1 is band 8; no band qualifies as window 2.
    EXPECT_EQ(p._ch940w1, 8);
    EXPECT_EQ(p._ch940w2, 0);
    EXPECT_EQ(p._iabs_chan.vec(), (std::vector<double>{9, 0, 10, 0, 0}));  // 0.945 um; 1.375 um in 1.31-1.49
    EXPECT_EQ(p._iabs_region.vec(), (std::vector<double>{1, 0, 1, 0, 0}));
    EXPECT_EQ(p._iwin1_chan.vec(), (std::vector<double>{8, 0, 0, 0, 0}));
    // Start: the band after window 1 (0.945 um) capped at 0.88; no window 2, so the stop stays.
    EXPECT_EQ(r.cfg->getReals("wl940a"), (std::vector<double>{0.88, 1.02}));
    EXPECT_EQ(r.cfg->getReals("wl1130a"), (std::vector<double>{1.05, 1.25}));
    // Water-vapour dependent bands: 0.705 to 0.783, 0.945, and 1.375 to 2.19 um.
    EXPECT_EQ(p._band_index_wvdepend->vec(), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1}));
    // Reference is window band 8, and measurement is absorption band 9.
    EXPECT_EQ(p._reference_c.vec(), (std::vector<double>{8}));
    EXPECT_EQ(p._measure_c.vec(), (std::vector<double>{9}));
    EXPECT_EQ(p._measure_ch.vec(), (std::vector<double>{9}));

    // The second call of a run (before the quick water-vapour test) changes nothing.
    const auto abs = p._iabs_chan, win = p._iwin1_chan;
    p.wv_regions_940_1130_hx();
    EXPECT_EQ(p._iabs_chan, abs);
    EXPECT_EQ(p._iwin1_chan, win);
    EXPECT_EQ(r.cfg->getReals("wl940a"), (std::vector<double>{0.88, 1.02}));
}

TEST(WvRegionsOnProcessor, LimitsTheNarrowingKeepsAreNotRewritten) {
    // Window 1 is band 8 and there is no window 2: the start may rise to 0.88, the stop stays
    // exactly as configured, integer included.
    struct Case {
        // The configured value and what the check stores; entries are compared by value and by
        // integer type.
        Value configured, stored;
    };
    const Case cases[] = {
        {Value(Value::List{Value(0.85), Value(1)}), Value(Value::List{Value(0.88), Value(1)})},
        {Value(Value::List{Value(1), Value(2)}), Value(Value::List{Value(1), Value(2)})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(pyrepr(k.configured));
        auto cfg = host::makeDefaultConfig(20);
        cfg->set("wl940a", k.configured);
        VQR_Retrieval p(cfg, host::makeDefaultTables(4, 4));
        p.open_input3();
        p.checkConfiguration();
        ASSERT_EQ(p._ch940w1, 8);
        ASSERT_EQ(p._ch940w2, 0);
        // A start of 0.85 rises to 0.88 while the integer stop 1 stays an integer; [1, 2] is left
        // as it was, integers included.
        const Value stored = cfg->get("wl940a");
        const Value::List& got = stored.asList();
        const Value::List& want = k.stored.asList();
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(got[i].toReal(), want[i].toReal()) << i;
            EXPECT_EQ(got[i].isInt(), want[i].isInt()) << i;
        }
    }
}

TEST(WvRegionsOnProcessor, AutomaticWindowInTheFirstCallRowsInTheSecond) {
    auto cfg = host::makeDefaultConfig(20);
    // A set that names only absorption band 9, so window 1 is chosen automatically in the first
    // call.
    cfg->set("ch940", Value(std::vector<int64_t>{0, 0, 9, 9, 0, 0}));
    VQR_Retrieval p(cfg, host::makeDefaultTables(4, 4));
    p.open_input3();
    p.checkConfiguration();
    // Window 1 is 8 after the first call, but the rows were built before it existed and are empty.
    EXPECT_EQ(p._ch940w1, 8);
    EXPECT_EQ(p._iabs_region[0], 0.0);
    EXPECT_EQ(p._iwin1_region[0], 0.0);
    EXPECT_TRUE(p._reference_c.empty()) << "the configured set names no window";
    // A second call builds row 0 from window 8 and absorption band 9.
    p.wv_regions_940_1130_hx();
    EXPECT_EQ(p._iabs_region[0], 1.0);
    EXPECT_EQ(p._iwin1_chan[0], 8.0);
}

TEST(WvRegionsOnProcessor, FourBandSceneAt10m) {
    CheckedRun r = checkedRun(10);
    VQR_Retrieval& p = *r.p;
    EXPECT_EQ(p._iabs_chan.vec(), (std::vector<double>(5, 0.0)));
    EXPECT_EQ(p._iwin1_chan.vec(), (std::vector<double>(5, 0.0)));
    EXPECT_EQ(p._band_index_wvdepend->vec(), (std::vector<double>{0, 0, 0, 1}));  // 0.842 +- 0.115 um
    EXPECT_TRUE(p._reference_c.empty());
    EXPECT_EQ(p._measure_c.vec(), (std::vector<double>{0}));
    EXPECT_TRUE(p._measure_ch.empty());
    // Without a window 1 the configured 940 nm interval is kept.
    EXPECT_EQ(r.cfg->getReals("wl940a"), (std::vector<double>{0.85, 1.02}));
}

}  // namespace
}  // namespace vqr
