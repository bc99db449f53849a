// The water-vapour preparation, the retrieval of one window and the scene driver, with the
// neighbouring stages played by subclasses so every hand-over can be seen.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "atmosphere/lut_file.h"
#include "atmosphere/lut_test_support.h"
#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"
#include "watervapour/apda.h"

namespace vqr {
namespace {

// A raster table that remembers which bands were read.
class RecordingTable : public host::MemoryRasterTable {
public:
    // Holds every band id passed to getBand, in call order, so tests can compare the exact read
    // sequence. Bands copied in through setBand are not recorded here.
    std::vector<BandId> reads;
    // Records the id first, then returns whatever the in-memory table holds for it.
    Raster getBand(const BandId& id) override {
        reads.push_back(id);
        return MemoryRasterTable::getBand(id);
    }
};

// Builds a recording table by copying the default 20 m bands of a rows x cols tile into it. The
// copy goes through setBand, so `reads` starts empty and later shows only what the code under test
// fetched.
std::shared_ptr<RecordingTable> tableOf(int64_t rows, int64_t cols) {
    auto t = std::make_shared<RecordingTable>();
    const auto base = host::makeDefaultTables(rows, cols, 20);
    for (const auto& [id, r] : base->bands()) t->setBand(id, r);
    // The tile shape travels separately from the bands and must be copied as well.
    t->tileShape = base->tileShape;
    return t;
}

// ---------------------------------------------------------------- the window retrieval
class CellProbe : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    // The height positions and elevations that the last apda_iter call received. Tests compare
    // them between runs.
    NdArray<float> h_pos, dem;
    int calls = 0;
    // Stands in for the per-pixel iteration. It checks that the window asks for 2 iterations with
    // no explicit flag, counts the calls and keeps the inputs. It returns 700 for every pixel, so
    // a retrieved pixel can be told apart from the 0 given to no-data pixels and the 1000 of a
    // rejected window.
    NdArray<int32_t> apda_iter(int64_t n_iter, const NdArray<float>& h, const NdArray<float>& d, bool, std::optional<bool> two) override {
        EXPECT_EQ(n_iter, 2);
        EXPECT_FALSE(two.has_value());
        ++calls;
        h_pos = h;
        dem = d;
        return NdArray<int32_t>(Shape{h.size()}, 700);
    }
};

// A 6 x 8 tile at 20 m with its configuration and probe, prepared so that
// wv_retrieval_apda2_constvis can be called directly.
struct Window {
    std::shared_ptr<host::MemoryConfig> config = host::makeDefaultConfig(20);
    std::shared_ptr<RecordingTable> tab = tableOf(6, 8);
    std::unique_ptr<CellProbe> r = std::make_unique<CellProbe>(config, tab);
    // The per-band table passed to each window run, all ones with shape 12 x 6 x 6 x 4; the cell
    // probe ignores its values.
    NdArray<float> rt_all{Shape{12, 6, 6, 4}, 1.0f};
    // open_input3 and checkConfiguration run in this order before any window. The solar zenith and
    // the 1000-per-pixel _u500m grid stand in for what the scene walk would set.
    Window() {
        r->open_input3();
        r->checkConfiguration();
        r->_solze = 30.0f;
        r->_u500m = NdArray<float>(Shape{6, 8}, 1000.0f);
    }
    // The default subset holds 1-based, inclusive bounds {first row, last row, first column, last
    // column}. {2, 3, 3, 5} gives 2 lines x 3 pixels = 6 outputs.
    NdArray<int32_t> run(std::vector<int64_t> subset = {2, 3, 3, 5}) { return r->wv_retrieval_apda2_constvis(rt_all, subset); }
    // Replaces or adds the elevation band; without this call the tile has none.
    void dem(Raster d) { tab->setBand(BandId::DEM, d); }
    host::RecordingLogger& log() { return *host::recordingLogger(*config); }
};

// Checks the window's sizes and cubes, that a missing DEM behaves like a DEM of zeros, and that
// no-data blue pixels end as 0.
TEST(WvWindow, FieldsCubesAndNoDemEqualsDemZero) {
    Window w;
    CellProbe& r = *w.r;
    const NdArray<int32_t> out = w.run();
    ASSERT_EQ(out.size(), 6);
    EXPECT_EQ(r._n_lines, 2);
    EXPECT_EQ(r._n_pixels, 3);
    EXPECT_EQ(r._n_bands, 12);
    EXPECT_EQ(r._n_fact, 6);
    EXPECT_EQ(r._lutconv.shape(), (Shape{13, 6, 8, 2}));
    EXPECT_EQ(r._heights[7], 3500.0f);
    EXPECT_EQ(r._wvlarr(8, 0), 9.0f);
    EXPECT_EQ(r._measure_ch.vec(), std::vector<double>{9.0});
    EXPECT_EQ(r._reference_ch.vec(), std::vector<double>{8.0});
    EXPECT_TRUE(isPlaceholder(r._w_pos_it));
    // Planes are c0 + c1 * DN of the window; channel 9 is band number 9 at 20 m.
    const NdArray<uint16_t>& dn9 = w.tab->bands().at(BandId(9)).get<uint16_t>();
    const double c0 = r._c0->at(8), c1 = r._c1->at(8);
    EXPECT_EQ(r._measurement_cube.shape(), (Shape{1, 2, 3}));
    EXPECT_EQ(r._measurement_cube(0, 1, 2), static_cast<float>(c0 + dn9(2, 4) * c1));
    // The first run had no DEM band, so these are the flat inputs that the all-zero DEM must
    // reproduce exactly.
    const NdArray<float> flatH = r.h_pos, flatDem = r.dem;
    for (float v : flatH) EXPECT_EQ(v, 0.0f);
    w.dem(Raster(NdArray<int16_t>(Shape{6, 8}, int16_t{0})));
    w.run();
    EXPECT_TRUE(r.h_pos == flatH);
    EXPECT_TRUE(r.dem == flatDem);
    // The blue band's no-data pixels end as 0.
    EXPECT_EQ(out[0], 700);
    // Tile pixel (1, 2) is window pixel 0 for the default subset (row 2, column 3 in 1-based
    // terms).
    NdArray<uint16_t> blue = w.tab->bands().at(BandId::B02).get<uint16_t>();
    blue(1, 2) = 0;
    w.tab->setBand(BandId::B02, Raster(blue));
    EXPECT_EQ(w.run()[0], 0);
}

// Elevations for units 0, 1 and 2 are taken as metres, divided by 10 and divided by 100. Metres
// are clipped to 0..3500, and NaN becomes 0. The height index is metres / 500, e.g. 1250 m gives
// 2.5 and 3500 m gives 7.
TEST(WvWindow, ElevationsConvertedClippedAndIndexed) {
    struct Case {
        int64_t unit;
        float raw;
        float metres, index;
    };
    for (const Case& c : {Case{0, 1250.0f, 1250.0f, 2.5f}, Case{1, 20000.0f, 2000.0f, 4.0f}, Case{2, 20000.0f, 200.0f, 0.4f},
                          Case{0, 4000.0f, 3500.0f, 7.0f}, Case{0, -20.0f, 0.0f, 0.0f},
                          Case{0, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f}}) {
        Window w;
        w.config->setInt("dem_unit", c.unit);
        w.dem(Raster(NdArray<float>(Shape{6, 8}, c.raw)));
        w.run();
        EXPECT_EQ(w.r->dem[0], c.metres) << c.raw << " unit " << c.unit;
        EXPECT_FLOAT_EQ(w.r->h_pos[0], c.index) << c.raw << " unit " << c.unit;
    }
}

// A 7 x 8 DEM against the 6 x 8 tile is logged as fatal, and the window goes on as if the ground
// were flat.
TEST(WvWindow, DemOfAnotherSizeFallsBackToFlat) {
    Window w;
    w.dem(Raster(NdArray<int16_t>(Shape{7, 8}, int16_t{1000})));
    w.run();
    EXPECT_EQ(w.log().texts(LogLevel::Fatal), std::vector<std::string>{"incompatibable DEM dimensions"});
    for (float v : w.r->h_pos) EXPECT_EQ(v, 0.0f);
}

// A rejected channel pair fills the window with 1000 without running the iteration. Malformed
// subsets throw before any output.
TEST(WvWindow, Rejections) {
    {
        Window w;
        w.r->_measure_c = NdArray<double>{9.0, 8.0};  // wavelengths descending: nothing qualifies
        const NdArray<int32_t> out = w.run();
        EXPECT_EQ(out.vec(), std::vector<int32_t>(6, 1000));
        EXPECT_EQ(w.r->calls, 0);
        EXPECT_TRUE(w.log().contains(LogLevel::Fatal, "invalid measurement band numbers"));
    }
    Window w;
    // A subset needs four bounds. A last row of 7 exceeds the 6 rows, and a first row of 0 lies
    // below the 1-based start; both raise IndexError.
    EXPECT_THROW(w.run({1, 2, 3}), DomainError);
    EXPECT_THROW(w.run({1, 7, 1, 8}), IndexError);
    EXPECT_THROW(w.run({0, 2, 1, 8}), IndexError);
    // A 5-row band 8 against the 6-row tile raises ShapeError. Across the four throwing calls,
    // exactly one fatal entry is logged.
    w.tab->setBand(BandId(8), Raster(NdArray<uint16_t>(Shape{5, 8}, uint16_t{1})));
    EXPECT_THROW(w.run(), ShapeError);
    EXPECT_EQ(w.log().texts(LogLevel::Fatal).size(), 1u);
}

// With cirrus removal on and zero cirrus reflectance, only the measurement cube changes: it is
// divided by _trwv945, here 0.8. A non-zero cirrus reflectance is then subtracted from the
// reference cube.
TEST(WvWindow, CirrusRemoval) {
    Window w;
    CellProbe& r = *w.r;
    w.run();
    const NdArray<float> meas = r._measurement_cube, ref = r._reference_cube;
    r._icirrus = 1;
    r._gamma_cir = 0.5;
    r._trwv945 = 0.8;
    r._rho_cir_app = NdArray<int16_t>(Shape{6, 8}, int16_t{0});
    w.run();
    EXPECT_NEAR(r._measurement_cube[0], meas[0] / 0.8, 1e-4 * meas[0]);
    EXPECT_NEAR(r._reference_cube[0], ref[0], 1e-4 * ref[0]);
    r._rho_cir_app = NdArray<int16_t>(Shape{6, 8}, int16_t{100});  // 1 % apparent, 2 % in the band
    w.run();
    // The expected reference drops by 0.02 * E * cos(30 deg) / pi, using _es at index 7 (channel
    // 8) and the scene's solar zenith of 30 degrees.
    const double mu = std::cos(30.0 * r._dtor), e = r._es->at(7);
    EXPECT_NEAR(r._reference_cube[0], ref[0] - 0.02 * e * mu / 3.14159265358979323846, 1e-3);
    // Integer bands take their reflectances from a table by number: the same cubes as real bands.
    const NdArray<float> measInt = r._measurement_cube, refInt = r._reference_cube;
    // Bands 8 and 9 are stored again as float rasters of the same DN values. The cubes must come
    // out bit-identical to those from the integer bands.
    for (int b : {8, 9}) w.tab->setBand(BandId(b), Raster(w.tab->bands().at(BandId(b)).get<uint16_t>().astype<float>()));
    w.run();
    EXPECT_TRUE(r._measurement_cube == measInt);
    EXPECT_TRUE(r._reference_cube == refInt);
}

// ---------------------------------------------------------------- the preparation
class PrepProbe : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    // The ishort argument of each LUT pass, in order; the pass itself does nothing here.
    std::vector<std::optional<int64_t>> passes;
    void apda1_lut_constvis_hx(std::optional<int64_t> ishort) override { passes.push_back(ishort); }
};

// A 4 x 4 tile with chosen sensor wavelengths and channel numbers for the preparation.
struct Prep {
    std::shared_ptr<host::MemoryConfig> config = host::makeDefaultConfig(20);
    std::shared_ptr<RecordingTable> tab = tableOf(4, 4);
    std::unique_ptr<PrepProbe> r = std::make_unique<PrepProbe>(config, tab);
    // The first window row holds nk1 - 1 and nk1, and the second row holds nk2. The region counts
    // are 2 entries in the first row and 1 in the second only when nk2 > 0. The absorption row
    // holds nka.
    Prep(std::vector<double> wl, int64_t nk1, int64_t nk2, int64_t nka) {
        r->open_input3();
        r->_wvlsen = NdArray<double>::fromVector(std::move(wl));
        r->_ch940a1 = nka;
        r->_ch940w1 = nk1;
        r->_ch940w2 = nk2;
        r->_iwin1_chan = NdArray<double>(Shape{5, 2}, 0.0);
        r->_iwin1_chan(0, 0) = static_cast<double>(nk1 - 1);
        r->_iwin1_chan(0, 1) = static_cast<double>(nk1);
        r->_iwin1_chan(1, 0) = static_cast<double>(nk2);
        r->_iwin1_region = NdArray<double>{2.0, nk2 > 0 ? 1.0 : 0.0, 0, 0, 0};
        r->_iabs_chan = NdArray<double>(Shape{5, 1}, 0.0);
        r->_iabs_chan(0, 0) = static_cast<double>(nka);
    }
};

// Twelve sensor wavelengths in micrometres, with bands 8 to 11 (indices 7 to 10) replaced by the
// given values.
std::vector<double> wavelengths(double b8, double b9, double b10, double b11) {
    std::vector<double> wl{0.443, 0.49, 0.56, 0.665, 0.705, 0.74, 0.783, 0.842, 0.865, 0.945, 1.61, 2.19};
    wl[7] = b8;
    wl[8] = b9;
    wl[9] = b10;
    wl[10] = b11;
    return wl;
}

// Without a second window (nk2 = 0), the preparation makes one LUT pass with ishort 1. It sets
// both weights to 0 and leaves dn2w and dn0w as placeholders. It reads only bands 9 and 10.
TEST(WvPrepare, NoUpperWindow) {
    Prep p(wavelengths(0.842, 0.865, 0.945, 1.61), 9, 0, 10);
    const WvRetrievalInput in = p.r->prepare_wv_retrieval();
    EXPECT_EQ(p.r->passes, (std::vector<std::optional<int64_t>>{1}));
    EXPECT_EQ(in.nk1, 9);
    EXPECT_EQ(in.nk2, 0);
    EXPECT_EQ(in.nka, 10);
    EXPECT_EQ(in.w1, 0.0);
    EXPECT_EQ(in.w2, 0.0);
    EXPECT_TRUE(isPlaceholder(in.dn2w));
    EXPECT_TRUE(isPlaceholder(in.dn0w));
    // Channels 9 and 10 are band numbers 9 and 10 at 20 m, read in this order.
    EXPECT_EQ(p.tab->reads, (std::vector<BandId>{BandId(9), BandId(10)}));
    EXPECT_TRUE(in.dn1w.get<uint16_t>() == p.tab->bands().at(BandId(9)).get<uint16_t>());
    EXPECT_EQ(p.r->_solze, 35.3f);
    EXPECT_EQ(p.r->_phiv, 103.0f);
    EXPECT_EQ(p.r->_n_wv_refch.vec(), (std::vector<int32_t>{9, 9}));
    EXPECT_EQ(p.r->_nk_wv.vec(), (std::vector<double>{10, 0}));
}

// The weights interpolate linearly between the windows at 0.865 and 1.02 across the absorption
// band at 0.945. w1 = (1.02 - 0.945) / 0.155 = 0.48387 and w2 = (0.945 - 0.865) / 0.155 = 0.51613.
TEST(WvPrepare, WeightsAndTheFurtherWindow) {
    Prep p(wavelengths(0.842, 0.865, 0.945, 1.02), 9, 11, 10);
    const WvRetrievalInput in = p.r->prepare_wv_retrieval();
    EXPECT_NEAR(in.w1, 0.48387, 1e-5);
    EXPECT_NEAR(in.w2, 0.51613, 1e-5);
    EXPECT_EQ(p.tab->reads, (std::vector<BandId>{BandId(9), BandId(10), BandId(11)}));

    // With band 8 at 0.85 and the absorption band at 0.875, the preparation also reads band 8
    // before and after bands 9 to 11. dn2w and dn0w then both carry band 8's values.
    Prep q(wavelengths(0.85, 0.865, 0.875, 1.02), 9, 11, 10);
    const WvRetrievalInput f = q.r->prepare_wv_retrieval();
    EXPECT_EQ(q.tab->reads, (std::vector<BandId>{BandId(8), BandId(9), BandId(10), BandId(11), BandId(8)}));
    EXPECT_TRUE(f.dn2w.get<uint16_t>() == q.tab->bands().at(BandId(8)).get<uint16_t>());
    EXPECT_TRUE(f.dn0w.get<uint16_t>() == f.dn2w.get<uint16_t>());
}

// Each broken set-up raises ConfigError and logs one fatal entry before any raster is read.
TEST(WvPrepare, RejectedBeforeAnyRasterIsRead) {
    for (const auto& setUp : std::vector<std::function<void(PrepProbe&)>>{
             [](PrepProbe& r) { r._ch940a1 = 0; },                          // no absorption band
             [](PrepProbe& r) { r._iwin1_region[0] = 0; },                  // empty window row
             [](PrepProbe& r) { r._iwin1_chan(0, 1) = 1; }}) {              // nk1 below 2
        Prep p(wavelengths(0.842, 0.865, 0.945, 1.02), 9, 11, 10);
        setUp(*p.r);
        EXPECT_THROW(p.r->prepare_wv_retrieval(), ConfigError);
        EXPECT_TRUE(p.tab->reads.empty());
        EXPECT_EQ(host::recordingLogger(*p.config)->texts(LogLevel::Fatal).size(), 1u);
    }
}

// ---------------------------------------------------------------- the scene driver
class SceneProbe : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    // Returned unchanged as the cloud and water pixel lists that the driver works with.
    PixelList cloud, water;
    // The value each window returns for a pixel, keyed by 0-based tile row and column; tests
    // replace it to shape the averages.
    std::function<int32_t(int64_t row, int64_t col)> retrieved = [](int64_t, int64_t) { return 1500; };
    std::vector<std::vector<int64_t>> windows;
    std::vector<float> passSolze;
    int passes = 0;

    std::pair<PixelList, PixelList> read_hcw_file_get_cloud_water() override { return {cloud, water}; }
    // Each pass fills the full-range arrays (12 x 126 x 6) and the fit arrays (12 x 126 x 8) with
    // its own pass number. This lets a test see which pass a cell's stored fits came from. It also
    // records the solar zenith in force at the start of the pass, or -1 when none is set.
    void apda1_lut_constvis_hx(std::optional<int64_t>) override {
        ++passes;
        passSolze.push_back(_solze.value_or(-1.0f));
        const float v = static_cast<float>(passes);
        for (NdArray<float>* a : {&_lp_all, &_edift_all, &_e0t_all, &_spha_all}) *a = NdArray<float>(Shape{12, 126, 6}, v);
        for (NdArray<float>* a : {&_lp_fit, &_e0t_fit, &_edift_fit, &_tsun_fit}) *a = NdArray<float>(Shape{12, 126, 8}, v);
    }
    // Checks that the window receives the arrays of the latest pass, then returns retrieved(row,
    // col) over the 1-based, inclusive subset, row by row.
    NdArray<int32_t> wv_retrieval_apda2_constvis(const NdArray<float>& rt, const std::vector<int64_t>& s) override {
        windows.push_back(s);
        EXPECT_EQ(rt(0, 0, 0, 0), static_cast<float>(passes));
        NdArray<int32_t> out(Shape{(s[1] - s[0] + 1) * (s[3] - s[2] + 1)});
        int64_t i = 0;
        for (int64_t r = s[0] - 1; r < s[1]; ++r)
            for (int64_t c = s[2] - 1; c < s[3]; ++c) out[i++] = retrieved(r, c);
        return out;
    }
};

// A 4 x 6 tile in four cells: rows 0-1 / 2-3, columns 0-2 / 3-5; vegetation everywhere.
struct Scene {
    std::shared_ptr<host::MemoryConfig> config = host::makeDefaultConfig(20);
    std::shared_ptr<host::MemoryRasterTable> tab = host::makeDefaultTables(4, 6, 20);
    std::unique_ptr<SceneProbe> r = std::make_unique<SceneProbe>(config, tab);
    NdArray<uint8_t> scl{Shape{4, 6}, uint8_t{4}};
    Scene() {
        r->open_input3();
        r->_nx_cell = 2;
        r->_ny_cell = 2;
        // Cell bounds are 0-based and inclusive: columns 0-2 and 3-5, and rows 0-1 and 2-3.
        r->_xcell = NdArray<int64_t>(Shape{2, 2}, std::vector<int64_t>{0, 2, 3, 5});
        r->_ycell = NdArray<int64_t>(Shape{2, 2}, std::vector<int64_t>{0, 1, 2, 3});
        r->_cntback = 0;
        r->_liback = {};
        r->_solze = 12.0f;  // as the preparation leaves it
    }
    // Stores the classification, then passes band 9 both as the window and as the absorption
    // raster, with zero rasters and weights in place of a second window. The result is read back
    // from the WVP band.
    NdArray<uint16_t> run() {
        tab->setBand(BandId::SCL, Raster(scl));
        const Raster dn1w = tab->getBand(BandId(9));
        r->wv_retrieval_apda1(9, 0, 10, dn1w, zeroRaster(), dn1w, zeroRaster(), 0, 0);
        return tab->bands().at(BandId::WVP).get<uint16_t>();
    }
};

TEST(WvScene, CellOrderGeometryFitsAndReset) {
    Scene s;
    // Rows 2-3 at columns 3-5 are no data. In the 6-wide tile these are flat indices 15-17 and
    // 21-23, which are also given as the background list.
    for (int64_t c = 3; c < 6; ++c) s.scl(2, c) = s.scl(3, c) = 0;  // cell (1, 1) is no data
    s.r->_cntback = 6;
    s.r->_liback = {15, 16, 17, 21, 22, 23};
    const NdArray<uint16_t> wv = s.run();
    // Subsets are 1-based: cells (0, 0), (1, 0) and (0, 1). The fit cubes index cells as (row
    // cell, column cell), so passes 2 to 5 land at (0, 0), (1, 0), (0, 1) and (1, 1).
    const std::vector<std::vector<int64_t>> expected{{1, 2, 1, 3}, {3, 4, 1, 3}, {1, 2, 4, 6}};
    EXPECT_EQ(s.r->windows, expected);  // columns of cells outer; the no-data cell is not retrieved
    ASSERT_EQ(s.r->passes, 5);        // scene means, then one per cell
    EXPECT_EQ(s.r->passSolze[0], 12.0f);
    EXPECT_EQ(s.r->passSolze[4], 0.0f);  // all no data: angles 0
    EXPECT_GT(s.r->passSolze[1], 35.0f);
    EXPECT_LT(s.r->passSolze[1], s.r->passSolze[2]);  // the zenith grows downwards
    ASSERT_EQ(s.r->_lp_fit_cell.shape(), (Shape{2, 2, 12, 126, 8}));
    EXPECT_EQ(s.r->_lp_fit_cell(0, 0, 0, 0, 0), 2.0f);
    EXPECT_EQ(s.r->_lp_fit_cell(1, 0, 0, 0, 0), 3.0f);
    EXPECT_EQ(s.r->_tsun_fit_cell(0, 1, 0, 0, 0), 4.0f);
    EXPECT_EQ(s.r->_tsun_fit_cell(1, 1, 0, 0, 0), 5.0f);
    // _u500m ends up 6 x 8, and its (1, 2) value equals _uu1_altit(10, 1).
    EXPECT_EQ(s.r->_u500m.shape(), (Shape{6, 8}));
    EXPECT_EQ(s.r->_u500m(1, 2), s.r->_uu1_altit(10, 1));
    EXPECT_EQ(s.r->_wv_av, 1500.0);
    EXPECT_EQ(wv(3, 4), 0);  // background
    EXPECT_EQ(wv(0, 0), 1500);
    // After the walk, the zenith and view zenith hold 35.3 and 4.75, not the 12 set before it.
    EXPECT_EQ(s.r->_solze, 35.3f);
    EXPECT_EQ(s.r->_thv, 4.75f);
}

// Water, cloud and background lists change pixels only with two or more entries. With one entry
// each, every pixel keeps its retrieved value, and the average is (12 * 1000 + 12 * 2000) / 24 =
// 1500. With two entries, water and cloud pixels take the land average and background pixels take
// 0.
TEST(WvScene, ListsActOnlyWithMoreThanOneEntry) {
    for (bool two : {false, true}) {
        Scene s;
        s.r->retrieved = [](int64_t r, int64_t) { return r < 2 ? 1000 : 2000; };
        s.r->water = two ? PixelList{0, 1} : PixelList{0};
        s.r->cloud = two ? PixelList{22, 23} : PixelList{23};
        s.r->_cntback = two ? 2 : 1;
        s.r->_liback = two ? PixelList{6, 7} : PixelList{6};
        const NdArray<uint16_t> wv = s.run();
        if (!two) {
            EXPECT_EQ(s.r->_wv_av, 1500.0);
            EXPECT_EQ(wv[0], 1000);
            EXPECT_EQ(wv[23], 2000);
            EXPECT_EQ(wv[6], 1000);
        } else {
            // Land: 18 pixels, 8 of them at 1000: (8 * 1000 + 10 * 2000) / 18 = 1555.6 -> 1556.
            EXPECT_EQ(s.r->_wv_av, 1556.0);
            EXPECT_EQ(wv[0], 1556);
            EXPECT_EQ(wv[23], 1556);
            EXPECT_EQ(wv[6], 0);
        }
    }
}

TEST(WvScene, FailedValuesWatermaskOffAndSaturation) {
    Scene s;
    // With the water mask off, the water pixels keep their retrieved values. Pixel 0's 9 is
    // replaced only by the later fill of values below 10, while 10 stays as it is.
    s.config->setInt("iwv_watermask", 0);
    s.r->water = {0, 1};
    s.r->retrieved = [](int64_t r, int64_t c) {
        if (r == 0 && c == 0) return 9;
        if (r == 0 && c == 1) return 10;
        // Values above 65535 saturate to 65535, and negative values become 0, before the average
        // is taken.
        if (r == 0 && c == 2) return 70000;
        if (r == 0 && c == 3) return -5;
        return 1000;
    };
    const NdArray<uint16_t> wv = s.run();
    // Average before the fills: 9 + 10 + 65535 + 0 + 20 * 1000 over 24 pixels.
    const double av = std::floor((9.0 + 10.0 + 65535.0 + 20000.0) / 24.0 + 0.5);
    EXPECT_EQ(s.r->_wv_av, av);
    EXPECT_EQ(wv[0], static_cast<uint16_t>(av));  // water pixel retrieved, then below 10
    EXPECT_EQ(wv[1], 10);
    EXPECT_EQ(wv[2], 65535);
    EXPECT_EQ(wv[3], static_cast<uint16_t>(av));
}

// With every pixel listed as cloud, no window is retrieved, the land average is 0 and one info
// entry is logged. All five LUT passes still run.
TEST(WvScene, NoLand) {
    Scene s;
    s.r->cloud.clear();
    for (int64_t p = 0; p < 24; ++p) s.r->cloud.push_back(p);
    const NdArray<uint16_t> wv = s.run();
    EXPECT_TRUE(s.r->windows.empty());
    EXPECT_EQ(s.r->passes, 5);  // the fits are stored all the same
    EXPECT_EQ(s.r->_wv_av, 0.0);
    EXPECT_EQ(host::recordingLogger(*s.config)->texts(LogLevel::Info).size(), 1u);
    // Clouds take the average 0, then every value below 10 takes it again.
    for (uint16_t v : wv) EXPECT_EQ(v, 0);
    // Turning the water mask off for the same cloud-only scene yields 1000 in every pixel.
    s.config->setInt("iwv_watermask", 0);
    for (uint16_t v : s.run()) EXPECT_EQ(v, 1000);
}

TEST(WvScene, ClassificationWithoutPixelsAndRasterOfTheWrongShape) {
    // A classification reader that returns two empty lists.
    class NoPixels : public SceneProbe {
    public:
        using SceneProbe::SceneProbe;
        std::pair<PixelList, PixelList> read_hcw_file_get_cloud_water() override { return {}; }
    };
    Scene s;
    // The replacement object starts without state, so opening the inputs and the single-cell
    // layout are set again. The cell covers rows 0-3 and columns 0-5.
    s.r = std::make_unique<NoPixels>(s.config, s.tab);
    s.r->open_input3();
    s.r->_nx_cell = s.r->_ny_cell = 1;
    s.r->_xcell = NdArray<int64_t>(Shape{1, 2}, std::vector<int64_t>{0, 5});
    s.r->_ycell = NdArray<int64_t>(Shape{1, 2}, std::vector<int64_t>{0, 3});
    s.run();
    EXPECT_TRUE(s.r->_mlist_cloudw.empty());
    EXPECT_TRUE(s.r->_mlist_water.empty());
    EXPECT_EQ(s.r->windows.size(), 1u);
    // A 3-row window raster against the 4-row tile raises ShapeError.
    EXPECT_THROW(s.r->wv_retrieval_apda1(9, 0, 10, Raster(NdArray<uint16_t>(Shape{3, 6})), zeroRaster(), zeroRaster(),
                                         zeroRaster(), 0, 0),
                 ShapeError);
}

// ---------------------------------------------------------------- closure
// A flat, cloud-free 20 m tile under one geometry, forward-modelled from generated summer
// tables: the at-sensor radiance over the 0.3 surface (the APDA table's own quantity) taken
// from a table generated at the pixel's true column, at the ground level of the fine grid.
// The retrieval reads the six standard-column tables of the same generator. Truth: the
// column above the ground, W * exp(-z / 2 km) in the generator's profile.
// Counts every band read, in either form.
class CountingTable : public host::MemoryRasterTable {
public:
    // Read count per band id, for both overloads of getBand.
    std::map<BandId, int> reads;
    Raster getBand(const BandId& id) override {
        ++reads[id];
        return MemoryRasterTable::getBand(id);
    }
    Raster getBand(const BandId& id, DType type) override {
        ++reads[id];
        return MemoryRasterTable::getBand(id, type);
    }
};

// The flat scene of the closure below, retrieved over cells of `cellRows` x `cellCols`.
NdArray<uint16_t> flatScene(double ground, int64_t cellRows, int64_t cellCols, std::shared_ptr<host::MemoryRasterTable> tab) {
    // Clears the LUT cache and writes a fresh table for each summer token, plus wv07 and wv25,
    // into a temporary directory. Each table takes its water vapour from its token.
    testing::TempDir dir;
    clearLutCache();
    auto config = host::makeDefaultConfig(20);
    const std::vector<double> wvlsen = config->getReals("wvlsen");
    std::vector<std::string> tokens = tools::seasonTokens(tools::Season::Summer);
    tokens.push_back("wv07");
    tokens.push_back("wv25");
    for (const std::string& token : tokens) {
        tools::LutSpec spec = testing::lutSpec(wvlsen, 2);
        spec.model.waterVapourCm = tools::tokenWaterVapour(token);
        tools::writeLutFile(dir.file("lut_rura_summer_" + token + ".atm"), spec);
    }
    config->setText("atmDataFn", dir.file("lut_rura_summer_wv20.atm"));
    // Builds a 2 x 2 angle grid holding one value, so every pixel sees the same geometry.
    const auto flat = [](double v) { return Value(std::vector<Value>{Value(std::vector<double>{v, v}), Value(std::vector<double>{v, v})}); };
    config->set("solze_arr", flat(35.0));
    config->set("solaz_arr", flat(150.0));
    config->set("vza_arr", flat(5.0));
    config->set("vaa_arr", flat(100.0));
    const int64_t rows = 30, cols = 40, n = rows * cols;
    const auto base = host::makeDefaultTables(rows, cols, 20);
    for (const auto& [id, r] : base->bands()) tab->setBand(id, r);
    tab->tileShape = base->tileShape;
    tab->setBand(BandId::SCL, Raster(NdArray<uint8_t>(Shape{rows, cols}, uint8_t{4})));
    tab->setBand(BandId::B02, Raster(NdArray<uint16_t>(Shape{rows, cols}, uint16_t{500})));
    tab->setBand(BandId::DEM, Raster(NdArray<int16_t>(Shape{rows, cols}, static_cast<int16_t>(ground))));
    VQR_Retrieval r(config, tab);
    r.open_input3();
    r.checkConfiguration();
    r._visib = 23.0;
    // cellRows 30 and cellCols 40 give one cell, while 15 and 20 give a 2 x 2 walk. Bounds are
    // 0-based and inclusive, e.g. the second row cell of 15 spans rows 15-29.
    r._ny_cell = rows / cellRows;
    r._nx_cell = cols / cellCols;
    r._ycell = NdArray<int64_t>(Shape{r._ny_cell, 2});
    r._xcell = NdArray<int64_t>(Shape{r._nx_cell, 2});
    for (int64_t j = 0; j < r._ny_cell; ++j) r._ycell(j, 0) = j * cellRows, r._ycell(j, 1) = (j + 1) * cellRows - 1;
    for (int64_t j = 0; j < r._nx_cell; ++j) r._xcell(j, 0) = j * cellCols, r._xcell(j, 1) = (j + 1) * cellCols - 1;
    r._cntback = 0;
    r._liback = {};
    // The preparation runs before the channels are overwritten, so it reads the default DNs. Only
    // the window retrieval sees the forward-modelled ones.
    const WvRetrievalInput in = r.prepare_wv_retrieval();

    // The level index is ground / 20, truncated: 200 m gives level 10 and 1250 m gives 62.
    const int64_t level = static_cast<int64_t>(ground / 20.0);
    const double mu = std::cos(35.0 * r._dtor), albedo = 0.3 / 3.14159265358979323846;
    std::map<int64_t, std::array<double, 2>> radiance;  // channel -> left, right
    // The left half of the tile uses the wv07 table and the right half the wv25 table. altit3_atm
    // reloads the height-resolved terms after each switch of _atmDataFn.
    for (int half = 0; half < 2; ++half) {
        r._atmDataFn = dir.file(half == 0 ? "lut_rura_summer_wv07.atm" : "lut_rura_summer_wv25.atm");
        r.altit3_atm();
        for (int64_t channel : {8, 9}) {
            const int64_t b = channel - 1;
            // Path radiance, plus the 0.3 / pi albedo times direct-plus-diffuse irradiance,
            // divided by the spherical-albedo term, all at the ground level.
            radiance[channel][static_cast<size_t>(half)] =
                r._lph(b, level) + albedo * (r._e0th(b, level) * mu + r._edifth(b, level)) / (1.0 - 0.15 * r._sphah(b, level));
        }
    }
    for (int64_t channel : {8, 9}) {
        const double c0 = r._c0->at(channel - 1), c1 = r._c1->at(channel - 1);
        NdArray<float> dn(Shape{rows, cols});
        // The calibration is inverted as (L - c0) / c1. Columns below cols / 2 = 20 take the left
        // radiance.
        for (int64_t p = 0; p < n; ++p) dn[p] = static_cast<float>((radiance[channel][(p % cols) < cols / 2 ? 0 : 1] - c0) / c1);
        tab->setBand(BandId(channel), Raster(dn));
    }
    const Raster dn1w = tab->getBand(BandId(9));
    r.wv_retrieval_apda1(in.nk1, in.nk2, in.nka, dn1w, in.dn2w, in.dnabs, in.dn0w, in.w1, in.w2);
    return tab->bands().at(BandId::WVP).get<uint16_t>();
}

void expectClosure(const NdArray<uint16_t>& wv, double ground) {
    const int64_t rows = wv.rows(), cols = wv.cols();
    for (int half = 0; half < 2; ++half) {
        // The truth is W * exp(-ground / 2000) with W = 700 or 2500. At 200 m, exp(-0.1) = 0.905
        // gives about 633 and 2262.
        const double truth = (half == 0 ? 700.0 : 2500.0) * std::exp(-ground / 2000.0);
        double sum = 0.0, worst = 0.0;
        for (int64_t row = 0; row < rows; ++row)
            for (int64_t c = half * cols / 2; c < (half + 1) * cols / 2; ++c) {
                const double v = wv(row, c);
                sum += v;
                worst = std::max(worst, std::abs(v - truth) / truth);
            }
        const double mean = sum / static_cast<double>(rows * cols / 2);
        // The half's mean must lie within 3 % of the truth, and every pixel within 5 %.
        EXPECT_NEAR(mean, truth, 0.03 * truth) << "ground " << ground << " m";
        EXPECT_LT(worst, 0.05) << "ground " << ground << " m, truth " << truth;
    }
}

TEST(WvClosure, FlatSceneAtTwoColumnsAndTwoHeights) {
    for (double ground : {200.0, 1250.0}) expectClosure(flatScene(ground, 30, 40, std::make_shared<host::MemoryRasterTable>()), ground);
}

// Over four cells the walk takes every band it needs from the table once, and the cells still
// close on the truth.
TEST(WvClosure, WalkOverCellsReadsEachBandOnce) {
    auto tab = std::make_shared<CountingTable>();
    // Cells of 15 x 20 split the 30 x 40 tile into 2 x 2.
    const NdArray<uint16_t> wv = flatScene(200.0, 15, 20, tab);
    expectClosure(wv, 200.0);
    // DEM and B02 are read only by the cells; the channels also by the preparation and the test.
    EXPECT_EQ(tab->reads[BandId::DEM], 1);
    EXPECT_EQ(tab->reads[BandId::B02], 1);
    // The channels may also be read by the preparation and by flatScene itself, hence up to 3
    // reads each.
    for (int channel : {8, 9}) EXPECT_LE(tab->reads[BandId(channel)], 3) << "channel " << channel;
}

}  // namespace
}  // namespace vqr
