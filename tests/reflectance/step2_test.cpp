/*
 * Tests the step-2 pass: its frame helpers, its early returns and log lines, its gap interpolation
 * between bands, its hand-over of the saved band, and its negative-reflectance statistics.
 * CountingTable wraps the memory table to record which numbered final bands are written, in order,
 * and how many times the temporary bands are removed. makeStep2 builds a one-cell processor from
 * the fixture's closed forms, and runStep2 fills in the long argument list. Each test places
 * step-1 results as temporary bands before calling step 2.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "interfaces/errors.h"
#include "reflectance/refl_fixture.h"
#include "reflectance/step2_pass.h"

namespace vqr {
namespace {

using testing::ReflProcessor;

// A table that records the order of the final bands and counts the removals.
class CountingTable : public host::MemoryRasterTable {
public:
    // Only numbered bands are recorded, so named bands such as SCL never show up in written.
    void setBand(const BandId& id, const Raster& raster) override {
        if (!id.named()) written.push_back(id.number());
        host::MemoryRasterTable::setBand(id, raster);
    }
    // Counts each call, then still removes the bands through the base table.
    void removeAllTmpBands() override {
        ++removals;
        host::MemoryRasterTable::removeAllTmpBands();
    }
    std::vector<int> written;
    int removals = 0;
};

// tab is an out-parameter so the caller can inspect the same table the processor writes to. It is
// installed both as p->tab and through set_tables.
std::unique_ptr<ReflProcessor> makeStep2(int64_t rows, int64_t cols, std::shared_ptr<CountingTable>& tab) {
    auto p = ReflProcessor::make(rows, cols);
    tab = std::make_shared<CountingTable>();
    p->tab = tab;
    p->set_tables(tab);
    // One cell whose functions are the fixture's closed forms.
    p->altit3v_atm();
    // Prefixes the three dimensions of a table with a 1×1 cell grid, copying the elements in their
    // existing order.
    auto cell = [&](const NdArray<float>& a) {
        return NdArray<float>(Shape{1, 1, a.dim(0), a.dim(1), a.dim(2)}, std::vector<float>(a.begin(), a.end()));
    };
    p->_lph_cell = cell(p->_lph);
    p->_e0th_cell = cell(p->_e0th);
    p->_edifth_cell = cell(p->_edifth);
    p->_tsunh_cell = cell(p->_tsunh);
    p->_sphah_cell = cell(p->_sphah);
    p->_qh_cell = cell(p->_qh);
    p->_nadj = 3;
    p->_dnScale = 10000.0f;
    // Every gap row is (-1, -1): no gaps unless a test sets some.
    p->_gap = Raster(NdArray<int8_t>(Shape{4, 2}, int8_t{-1}));
    return p;
}

// A negative cnt_nonback counts every pixel of the tile as non-background.
void runStep2(ReflProcessor& p, int64_t nw, const NdArray<double>& chan2win, const NdArray<int64_t>& nch_wvp,
              int64_t cnt_nonback = -1) {
    const Shape t{p._n_rows, p._n_cols};
    // The mask is all ones, and zero arrays stand in for ga and gaNir.
    p.rho_retrieval_step2(nw, 0, cnt_nonback < 0 ? t.size() : cnt_nonback, chan2win, 0, kZeroList, {},
                          NdArray<uint8_t>(t, uint8_t{1}), 0, zeroArray<uint8_t>(), zeroArray<uint8_t>(), nch_wvp);
}

// Counts only Info lines equal to the whole text.
int64_t countLines(ReflProcessor& p, const std::string& text) {
    int64_t n = 0;
    for (const auto& s : p.log().texts(LogLevel::Info)) n += s == text;
    return n;
}

// Reads pixel i of the final band with that number as uint16.
uint16_t dnAt(ReflProcessor& p, int number, int64_t i = 0) {
    return p.tab->bands().at(BandId(number)).get<uint16_t>()[i];
}

// ---- Frame ----

TEST(Step2Frame, CentreCellRadiusAndRouting) {
    // All three cases agree with halving rows and cols by integer division.
    EXPECT_EQ(step2::centreCell(1, 1), std::make_pair(int64_t{0}, int64_t{0}));
    EXPECT_EQ(step2::centreCell(3, 6), std::make_pair(int64_t{1}, int64_t{3}));
    EXPECT_EQ(step2::centreCell(6, 12), std::make_pair(int64_t{3}, int64_t{6}));

    struct R {
        double km, px;
        int64_t rows, cols, diameter;
    };
    // Diameter is 2r + 1. 0.5 km at 20 m gives r = 25. A 100 × 60 tile holds r to 28, a 3 × 3 tile
    // to 0, and a 9 × 40 tile to 2. A huge radius caps at 32767, while negative and NaN inputs
    // give r = 3.
    for (const R r : {R{0.5, 20, 5490, 5490, 51}, R{0.05, 20, 5490, 5490, 7}, R{0.5, 10, 100, 60, 57}, R{0.5, 20, 3, 3, 1},
                      R{0.5, 20, 9, 40, 5}, R{1e9, 1, 100000, 100000, 2 * 32767 + 1}, R{-1e9, 1, 100, 100, 7},
                      R{std::nan(""), 20, 100, 100, 7}}) {
        SCOPED_TRACE(::testing::Message() << r.km << " km at " << r.px << " m, " << r.rows << " x " << r.cols);
        EXPECT_EQ(2 * step2::terrainRadius(r.km, r.px, r.rows, r.cols) + 1, r.diameter);
    }

    struct W {
        double wvl;
        bool only;
    };
    // True inside 1.35–1.45 µm and 1.8–1.95 µm, and above the second argument (2.5); false at 2.46
    // itself and just outside each range.
    for (const W w : {W{1.35, true}, W{1.375, true}, W{1.45, true}, W{1.8, true}, W{1.95, true}, W{2.46, false}, W{2.5, true},
                      W{1.61, false}, W{2.19, false}, W{1.349, false}, W{1.96, false}})
        EXPECT_EQ(step2::albedoOnly(w.wvl, 2.46), w.only) << w.wvl;
}

TEST(Step2Frame, EarlyReturnMessagesAndMissingWaterVapour) {
    std::shared_ptr<CountingTable> tab;
    auto p = makeStep2(6, 8, tab);
    // With terrain off and _nadj 1, step 2 returns before logging, writing or removing anything.
    p->_iter_terrain = 0;
    p->_nadj = 1;
    const size_t logged = p->log().records().size();
    runStep2(*p, 0, NdArray<double>::zeros(Shape{4}), NdArray<int64_t>{0});
    EXPECT_EQ(p->log().records().size(), logged);
    EXPECT_TRUE(tab->written.empty());
    EXPECT_EQ(tab->removals, 0);

    p->_nadj = 3;
    // Step-1 results for all twelve positions, stored as temporary bands under their band numbers.
    for (int64_t k = 0; k < 12; ++k) tab->setTmpBand(static_cast<int>(p->_band_index[k]), NdArray<float>(Shape{6, 8}, 0.2f));
    runStep2(*p, 0, NdArray<double>::zeros(Shape{4}), NdArray<int64_t>{0});
    EXPECT_EQ(countLines(*p, "surface reflectance retrieval, step 2 (adjacency effect)"), 1);
    // All twelve final bands are written, and the temporary bands are removed exactly once.
    EXPECT_EQ(tab->written.size(), 12u);
    EXPECT_EQ(tab->removals, 1);
    EXPECT_TRUE(tab->tmpBands().empty());

    // Terrain on, water vapour asked for but not there: the line, nothing written, bands freed.
    tab->written.clear();
    p->_iter_terrain = 1;
    p->cfg->set("iwaterwv", Value(int64_t{1}));
    // Even with only band 0 present, the water-vapour check fails first.
    tab->setTmpBand(0, NdArray<float>(Shape{6, 8}, 0.2f));
    runStep2(*p, 0, NdArray<double>::zeros(Shape{4}), NdArray<int64_t>{0});
    EXPECT_EQ(countLines(*p, "surface reflectance retrieval, step 2 (terrain, adjacency effect)"), 1);
    EXPECT_TRUE(p->log().contains(LogLevel::Fatal, "no water vapor channel present, giving up"));
    EXPECT_TRUE(tab->written.empty());
    // The give-up path still removes the temporary bands, making this the second removal.
    EXPECT_EQ(tab->removals, 2);
}

TEST(Step2Frame, AnErrorStillRemovesTheTemporaryBandsOnce) {
    std::shared_ptr<CountingTable> tab;
    auto p = makeStep2(6, 8, tab);
    // Band 1 is missing: the run throws FileError, yet the temporary bands are still removed once.
    tab->setTmpBand(0, NdArray<float>(Shape{6, 8}, 0.2f));  // band 1 is missing
    EXPECT_THROW(runStep2(*p, 0, NdArray<double>::zeros(Shape{4}), NdArray<int64_t>{0}), FileError);
    EXPECT_EQ(tab->removals, 1);
}

TEST(Step2Terrain, NeighbourhoodThatReflectsAllTheLightTakesTheFloor) {
    // V = 50 and a neighbourhood reflectance of 2 give 1 - xa = 0: the terrain term is its
    // floor 0.01·E0t·cos θs, not an infinite flux that would make the reflectance 0.
    std::shared_ptr<CountingTable> tab;
    auto p = makeStep2(6, 8, tab);
    const Shape t{6, 8};
    p->_iter_terrain = 1;
    p->_refl_cutoff = 0.6;
    // The expected flux below halves the (1 − ts) diffuse term to match this sky view of 50.
    p->_vsky = NdArray<uint8_t>(t, uint8_t{50});
    p->cfg->set("d2", Value(1.0));
    for (int64_t k = 0; k < 12; ++k) {
        tab->setTmpBand(static_cast<int>(p->_band_index[k]), NdArray<float>(t, 2.0f));
        tab->setBand(BandId(p->_band_index[k]), Raster(NdArray<uint16_t>(t, uint16_t{1000})));
    }
    runStep2(*p, 0, NdArray<double>::zeros(Shape{4}), NdArray<int64_t>{0});
    const int64_t v = p->_meanvi;
    const double e0 = ReflProcessor::e0(0, v, 0, 0), ed = ReflProcessor::ed(0, v, 0, 0);
    const double ts = ReflProcessor::ts(0, v, 0, 0), lp = ReflProcessor::lp(0, v, 0, 0);
    const double cosSun = std::cos(35.0 * M_PI / 180.0), cb = 209.0 / 255.0;
    const double flux = e0 * cb + ed * (ts * cb / cosSun + (1 - ts) * 0.5) + 0.01 * e0 * cosSun;
    // The DN goes to radiance through c0 + c1·DN; the path radiance is subtracted and the result
    // is scaled by π over the flux.
    const double rho = M_PI * ((*p->_c0)[0] + (*p->_c1)[0] * 1000.0 - lp) / flux;
    // Guards that the floor, not a vanished flux, set the reflectance.
    ASSERT_GT(rho, 0.01);
    // Uniform: adjacency leaves it, the albedo term scales it.
    EXPECT_NEAR(dnAt(*p, 0) / 10000.0, rho * (1 - (rho - 0.15) * 0.1), 2e-4);
}

// ---- Gap interpolation, as a table ----

// Final reflectance of a uniform band of step-1 reflectance r (adjacency changes nothing;
// the spherical-albedo term of the fixture, s = 0.1).
float finalOf(float r) { return r * (1.0f - (r - 0.15f) * 0.1f); }
// Position k holds 0.02·(k + 1): 0.02, 0.04, up to 0.24.
float stepOne(int64_t k) { return 0.02f * static_cast<float>(k + 1); }

// One case: gap table, window settings and expected outcome. Each interpolated entry gives the
// position, the saved position to its left and the closing position to its right.
struct GapCase {
    const char* name;
    std::vector<int8_t> gap;  // 4 rows of (first, last), or empty for the uint8 zero table
    std::vector<double> chan2win;
    std::vector<int64_t> nch_wvp;
    int64_t nw, intpol940, intpol1400;
    std::vector<int64_t> order;                      // band positions in the order written
    std::vector<std::array<int64_t, 3>> interpolated;  // position, saved, closing
    std::vector<int64_t> fromStep1;                  // still skipped at the end
    int64_t finishedLines;
    // Empty keeps the fixture's band wavelengths.
    std::vector<double> wvlsen = {};
};

TEST(Step2Gaps, Table) {
    const std::vector<int64_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<GapCase> cases = {
        {"walk-through", {-1, -1, -1, -1, 8, 10, -1, -1}, {2, 2, 2, 2}, {9}, 1, 0, 1, all, {{9, 7, 10}}, {}, 6},
        {"row 4..6, both windows", {4, 6, -1, -1, -1, -1, -1, -1}, {2, 2, 2, 2}, {4, 5, 6}, 1, 1, 0, all,
         {{4, 3, 7}, {5, 3, 7}, {6, 3, 7}}, {}, 8},
        {"row 4..6, one window", {4, 6, -1, -1, -1, -1, -1, -1}, {1, 2, 2, 2}, {4, 5, 6}, 1, 1, 0, all,
         {{4, 3, 6}, {5, 3, 6}}, {}, 6},
        {"row 4..6, no window", {4, 6, -1, -1, -1, -1, -1, -1}, {0, 2, 2, 2}, {4, 5, 6}, 1, 1, 0, all, {}, {}, 0},
        {"default windows", {7, 8, -1, -1, 8, 10, -1, -1}, {2, 0, 2, 0}, {9}, 1, 1, 1, all, {{9, 6, 10}}, {}, 8},
        {"nw 0, unsigned zero table", {}, {2, 2, 2, 2}, {0}, 0, 1, 1, all, {}, {}, 0},
        {"gap at position 0", {-1, -1, -1, -1, -1, -1, 0, 1}, {2, 2, 2, 2}, {0}, 1, 0, 1, all, {}, {}, 2},
        {"equal wavelengths", {-1, -1, -1, -1, 8, 10, -1, -1}, {2, 2, 2, 2}, {9}, 1, 0, 1, all, {{9, 7, 10}}, {}, 6,
         {0.443, 0.49, 0.56, 0.665, 0.705, 0.74, 0.783, 1.6, 0.945, 1.375, 1.6, 2.19}},
        {"open at the end", {-1, -1, -1, -1, 9, 11, -1, -1}, {2, 2, 2, 2}, {10, 11}, 1, 0, 1,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}, {10, 11}, 6},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<CountingTable> tab;
        auto p = makeStep2(5, 6, tab);
        p->cfg->set("intpol940_1130", Value(c.intpol940));
        p->cfg->set("intpol1400", Value(c.intpol1400));
        // An empty gap list swaps in an unsigned all-zero table in place of the int8 one.
        if (c.gap.empty()) p->_gap = Raster(NdArray<uint8_t>::zeros(Shape{4, 2}));
        else p->_gap = Raster(NdArray<int8_t>(Shape{4, 2}, c.gap));
        if (!c.wvlsen.empty()) p->_wvlsen = NdArray<double>::fromVector(c.wvlsen);
        for (int64_t k = 0; k < 12; ++k)
            tab->setTmpBand(static_cast<int>(p->_band_index[k]), NdArray<float>(Shape{5, 6}, stepOne(k)));
        runStep2(*p, c.nw, NdArray<double>::fromVector(c.chan2win), NdArray<int64_t>::fromVector(c.nch_wvp));

        // Maps the recorded band numbers back to band positions.
        std::vector<int64_t> order;
        for (int n : tab->written)
            for (int64_t k = 0; k < 12; ++k)
                if (p->_band_index[k] == n) order.push_back(k);
        EXPECT_EQ(order, c.order);
        const auto& l = *p->_wvlsen;
        for (int64_t k = 0; k < 12; ++k) {
            SCOPED_TRACE(::testing::Message() << "position " << k);
            // By default a position keeps its own step-1 value passed through the albedo term.
            double expect = finalOf(stepOne(k));
            for (const auto& [m, s, n] : c.interpolated)
                if (m == k) {
                    // Equal end wavelengths would divide by zero, so the weights fall back to 0.5
                    // each.
                    double w1 = 0.5, w2 = 0.5;
                    if (l[n] != l[s]) {
                        // Linear in wavelength. In the walk-through, position 9 lies between 7 and
                        // 10, so w1 = (λ10 − λ9)/(λ10 − λ7).
                        w1 = (l[n] - l[m]) / (l[n] - l[s]);
                        w2 = (l[m] - l[s]) / (l[n] - l[s]);
                    }
                    expect = w1 * finalOf(stepOne(s)) + w2 * finalOf(stepOne(n));
                }
            // Positions still open at the end keep their raw step-1 value, without the albedo
            // term.
            for (int64_t m : c.fromStep1)
                if (m == k) expect = stepOne(k);
            // Adds 0.5 for rounding to the nearest DN and allows 1 DN.
            EXPECT_NEAR(dnAt(*p, static_cast<int>(p->_band_index[k])), expect * 10000.0 + 0.5, 1.0);
        }
        EXPECT_EQ(countLines(*p, "spectral band processing finished"), c.finishedLines);
        // Each run removes the temporary bands exactly once, whatever the gap layout.
        EXPECT_EQ(tab->removals, 1);
    }
}

TEST(Step2Gaps, SavedBandIsTheWrittenOneAndTheRoutineAloneRemoves) {
    std::shared_ptr<CountingTable> tab;
    auto p = makeStep2(4, 5, tab);
    // One background pixel, index 3; its SCL value is set to 0 below and every other pixel is 4.
    p->_cntback = 1;
    p->_liback = PixelList{3};
    NdArray<uint8_t> scl(Shape{4, 5}, uint8_t{4});
    scl[3] = 0;
    tab->setBand(BandId::SCL, Raster(scl));
    for (int64_t k = 0; k < 12; ++k)
        tab->setTmpBand(static_cast<int>(p->_band_index[k]), NdArray<float>(Shape{4, 5}, stepOne(k)));
    // 19 non-background pixels out of 20; nw 1, with every window value 2.
    runStep2(*p, 1, NdArray<double>(Shape{4}, 2.0), NdArray<int64_t>{0}, 19);
    // The last saved band, position 11 (not monitored), then position 7 of a run that stops
    // there: the monitored band's background holds 0.
    ASSERT_TRUE(p->_refl_w1.holds<float>());
    EXPECT_EQ(p->_nkl_save, 11);
    // Dropping to eight bands makes the run end at position 7, which becomes the saved band.
    p->_n_bands = 8;
    for (int64_t k = 0; k < 8; ++k)
        tab->setTmpBand(static_cast<int>(p->_band_index[k]), NdArray<float>(Shape{4, 5}, stepOne(k)));
    runStep2(*p, 1, NdArray<double>(Shape{4}, 2.0), NdArray<int64_t>{0}, 19);
    EXPECT_EQ(p->_nkl_save, 7);
    // The background pixel of the saved band is zeroed, while the next pixel keeps its
    // reflectance.
    EXPECT_EQ(p->_refl_w1.get<float>()[3], 0.0f);
    EXPECT_GT(p->_refl_w1.get<float>()[4], 0.0f);

    // On its own: the lines, and the bands go at once; the hand-over interpolates every
    // position between the saved band and the closing one.
    const int before = tab->removals;
    tab->setTmpBand(0, NdArray<float>(Shape{4, 5}, 0.1f));
    // Called directly, skip1 removes the temporary bands at once.
    p->rho_retrieval_step2_skip1();
    EXPECT_EQ(tab->removals, before + 1);
    EXPECT_TRUE(tab->tmpBands().empty());
    tab->written.clear();
    p->_nkl_save = 2;
    p->_refl_w1 = Raster(NdArray<double>(Shape{4, 5}, 0.2));
    // With the saved band at position 2, the hand-over returns (0, 0) and writes band numbers 3 to
    // 6 in order.
    const auto st = p->gap_processing2_hx(3, 1, 6, 6, Raster(NdArray<float>(Shape{4, 5}, 0.4f)), NdArray<double>(Shape{4}, 2.0));
    EXPECT_EQ(st, std::make_pair(int64_t{0}, int64_t{0}));
    EXPECT_EQ(tab->written, (std::vector<int>{3, 4, 5, 6}));
    // An int16 reflectance raster is rejected with TypeError.
    EXPECT_THROW(p->gap_processing2_hx(0, 0, 1, 1, Raster(NdArray<int16_t>(Shape{4, 5})), NdArray<double>(Shape{4})), TypeError);
}

// ---- Negative statistics ----

TEST(Step2Negative, CountsRecordsAndMarks) {
    std::shared_ptr<CountingTable> tab;
    auto p = makeStep2(100, 120, tab);  // 12,000 pixels
    // The first `negatives` pixels get `value` and the rest 0.01; nonback is the denominator of
    // the percentage.
    auto stats = [&](float value, int64_t ibnd, int64_t nonback, int64_t negatives) {
        NdArray<float> a(Shape{100, 120}, 0.01f);
        for (int64_t i = 0; i < negatives; ++i) a[i] = value;
        Raster r(std::move(a));
        step2::negativeStatistics(*p, r, ibnd, 0.865, nonback);
        return r;
    };
    stats(-0.006f, 3, 1000000, 12000);  // 1.2 %
    stats(-0.006f, 3, 1000000, 10000);  // 1.0 %: not recorded
    stats(-0.005f, 3, 10000, 12000);    // at the threshold: not counted
    stats(-0.5f, 0, 10000, 12000);      // 0.443 µm: not monitored
    stats(-0.5f, 7, 10000, 12000);      // the NIR wavelength itself
    stats(-0.5f, 8, 10000, 12000);      // above it
    stats(-0.5f, 2, 0, 12000);          // no pixel with data
    // Only two of the seven calls are recorded: ibnd 3 at 12000/1000000 = 1.2 % and ibnd 7 at
    // 12000/10000 = 120 %.
    ASSERT_EQ(p->_neg_channels, 2);
    EXPECT_FLOAT_EQ(p->_neg_pixels_percent[0], 1.2f);
    EXPECT_EQ(p->_neg_pixels_channels[0], 3.0);
    EXPECT_FLOAT_EQ(p->_neg_pixels_percent[1], 120.0f);
    EXPECT_EQ(p->_neg_pixels_channels[1], 7.0);

    // Background: not counted, set to 0; float64 bands too.
    p->_cntback = 2;
    p->_liback = PixelList{0, 1};
    NdArray<double> d(Shape{100, 120}, 0.01);
    d[0] = -0.4;
    d[1] = 0.7;
    d[2] = -0.4;
    Raster r(std::move(d));
    // Background pixels 0 and 1 are skipped, so only pixel 2 counts: 1 of 50 = 2 %.
    step2::negativeStatistics(*p, r, 3, 0.865, 50);  // 1 of 50 = 2 %
    EXPECT_EQ(p->_neg_channels, 3);
    EXPECT_FLOAT_EQ(p->_neg_pixels_percent[2], 2.0f);
    EXPECT_EQ(r.get<double>()[0], 0.0);
    // Background pixels are set to 0 even when positive, as 0.7 was.
    EXPECT_EQ(r.get<double>()[1], 0.0);

    // Thirty records: nothing more is monitored, the background stays.
    p->_neg_channels = 30;
    Raster full = stats(-0.5f, 3, 10000, 12000);
    EXPECT_EQ(p->_neg_channels, 30);
    EXPECT_EQ(full.get<float>()[0], -0.5f);
}

}  // namespace
}  // namespace vqr
