// The classification step: class lists, the quick water-vapour test of the cirrus switch, the
// hand-over to the reference-pixel search and the cloud-shadow removal. The stages of other
// subsystems it calls are recorded and played by a test subclass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

namespace vqr::testing {
namespace {

using Texts = std::vector<std::string>;

// Test subclass that stands in for the stages of other subsystems. Each override appends its name
// to calls, so a test can compare the exact sequence of stages a step ran. Some overrides also
// keep copies of their arguments, or of processor fields as they were at the time of the call.
class MaskingProcessor : public VQR_Retrieval {
public:
    MaskingProcessor(std::shared_ptr<host::MemoryConfig> c, std::shared_ptr<host::MemoryRasterTable> t)
        : VQR_Retrieval(c, t), cfg(std::move(c)), tab(std::move(t)) {}

    void calc_rho_cir_app() override { calls.push_back("calc_rho_cir_app"); }
    void wv_regions_940_1130_hx() override { calls.push_back("wv_regions_940_1130_hx"); }
    // Unless fillTables is false, fills _lp_all, _edift_all, _e0t_all and _spha_all with shape 12
    // bands × 126 levels × _nuu1 columns. A later test can then read from any handed-over value
    // which table, band, level and column it came from.
    void apda1_lut_constvis_hx(std::optional<int64_t>) override {
        calls.push_back("apda1_lut_constvis_hx");
        if (!fillTables) return;
        // Value b·10⁴ + level·10 + column, per function an offset of its own.
        const Shape s{12, 126, *_nuu1};
        float offset = 0.0f;
        for (NdArray<float>* a : {&_lp_all, &_edift_all, &_e0t_all, &_spha_all}) {
            *a = NdArray<float>(s);
            // Example: band 7, level 50, column 3 of the second table gives 0.25 + 70000 + 500 + 3
            // = 70503.25, which a float holds exactly.
            for (int64_t b = 0; b < 12; ++b)
                for (int64_t l = 0; l < 126; ++l)
                    for (int64_t k = 0; k < *_nuu1; ++k) (*a)(b, l, k) = offset + static_cast<float>(b * 10000 + l * 10 + k);
            // Each table gets the next quarter step (0, 0.25, 0.5, 0.75), which keeps the four
            // tables apart at equal band, level and column.
            offset += 0.25f;
        }
    }
    // Keeps the tables, the window and _u500m as the retrieval sees them, and returns wvs as the
    // per-pixel quick estimate that the step averages.
    NdArray<int32_t> wv_retrieval_apda2_constvis(const NdArray<float>& rt_all, const std::vector<int64_t>& subset) override {
        calls.push_back("wv_retrieval_apda2_constvis");
        rtSeen = rt_all;
        subsSeen = subset;
        u500mSeen = _u500m;
        _n_bands = 9;  // the retrieval rewrites the band count
        return wvs;
    }
    void mask_veget_swir_hx(int64_t cnt1) override {
        calls.push_back("mask_veget_swir_hx(" + std::to_string(cnt1) + ")");
        bandsDuringSearch = _bandm3 && _bandm4 && !isPlaceholder(*_bandm3) && !isPlaceholder(*_bandm4);
        icirrusAtSearch = _icirrus;
        if (search) search(*this);
    }

    std::shared_ptr<host::MemoryConfig> cfg;
    std::shared_ptr<host::MemoryRasterTable> tab;
    Texts calls;
    // Default estimate: only positive values enter the mean, so this gives 1500, above the tile
    // threshold of 1000, and cirrus stays on.
    NdArray<int32_t> wvs = NdArray<int32_t>{1500, 0, 1500};
    NdArray<float> rtSeen, u500mSeen;
    std::vector<int64_t> subsSeen;
    // Set to false to leave the tables empty, which the step must reject.
    bool fillTables = true;
    bool bandsDuringSearch = false;
    int64_t icirrusAtSearch = -1;
    std::function<void(MaskingProcessor&)> search;
};

// Builds a processor over a rows × cols tile with a 20 m default configuration, cirrus on and an
// altitude table, ready for masking_hx or masking_hx_skip1. The scene classification raster is all
// code 4 unless one is given.
struct Tile {
    Tile(int64_t rows, int64_t cols, NdArray<uint8_t> scl = {}) {
        if (scl.empty()) scl = NdArray<uint8_t>(Shape{rows, cols}, uint8_t{4});
        tab->setBand(BandId::SCL, scl);
        // Red, near infrared and the haze band: one digital number each is enough for the step.
        const int64_t r = std::min<int64_t>(rows, 4), c = std::min<int64_t>(cols, 4);
        NdArray<uint16_t> blue(Shape{r, c}, uint16_t{300});
        blue[0] = 0;
        tab->setBand(BandId(1), blue);
        tab->setBand(BandId(3), NdArray<uint16_t>(Shape{r, c}, uint16_t{400}));
        tab->setBand(BandId(8), NdArray<uint16_t>(Shape{r, c}, uint16_t{2500}));
        p = std::make_unique<MaskingProcessor>(cfg, tab);
        p->_n_rows = rows;
        p->_n_cols = cols;
        p->_first_row = 1;
        p->_first_col = 1;
        p->_n_refl = 12;
        p->_nuu1 = 6;
        p->_icirrus = 1;
        p->_wv_thr_cirrus = 1000.0;
        p->_wv_av = 2000.0;
        // 41 rows × 6 columns, each value row·100 + column. The handed-over heights take every
        // fifth row, so row 5h holds 500h + column.
        p->_uu1_altit = NdArray<float>(Shape{41, 6});
        for (int64_t r2 = 0; r2 < 41; ++r2)
            for (int64_t k = 0; k < 6; ++k) p->_uu1_altit(r2, k) = static_cast<float>(r2 * 100 + k);
        cfg->setInt("icirrus", 1);
        cfg->setInt("iwaterwv", 1);
    }
    std::shared_ptr<host::MemoryConfig> cfg = host::makeDefaultConfig(20);
    std::shared_ptr<host::MemoryRasterTable> tab = std::make_shared<host::MemoryRasterTable>();
    std::unique_ptr<MaskingProcessor> p;
};

TEST(MaskingHx, ClassListsOfTheExample) {
    // Codes by pixel are 0, 6, 2, 10, 6, 7: code 2 goes to the shadow list, 6 to water and 7 to
    // cloud, while 0 and 10 reach none of the lists checked here.
    Tile t(2, 3, NdArray<uint8_t>(Shape{2, 3}, {0, 6, 2, 10, 6, 7}));
    MaskingProcessor& p = *t.p;
    p._icirrus = 0;
    // Haze and cloud-water entries set beforehand show that the step resets them to kZeroList and
    // 0.
    p._np_haze = 1;
    p._mlist_haze = PixelList{1};
    p._np_cloudw = 5;
    p.masking_hx();
    EXPECT_EQ(p._mlist_shad, (PixelList{2}));
    ASSERT_TRUE(p._mlist_clshad);
    EXPECT_TRUE(p._mlist_clshad->empty());
    EXPECT_EQ(p._np_clshad, 0);
    EXPECT_EQ(p._mlist_water, (PixelList{1, 4}));
    EXPECT_EQ(p._np_water, 2);
    EXPECT_EQ(p._mlist_cloud, (PixelList{5}));
    EXPECT_EQ(p._np_cloud, 1);
    EXPECT_EQ(p._np_snow, 0);
    EXPECT_EQ(p._mlist_haze, kZeroList);
    EXPECT_EQ(p._np_haze, 0);
    EXPECT_EQ(p._mlist_cloudw, kZeroList);
    EXPECT_EQ(p._np_cloudw, 0);
    // Cirrus off: no cirrus raster, no quick estimate; the search runs.
    EXPECT_EQ(p.calls, (Texts{"mask_veget_swir_hx(5)"}));
    // Cirrus on: the cirrus raster first, then the estimate.
    Tile u(2, 3, NdArray<uint8_t>(Shape{2, 3}, {11, 11, 3, 4, 4, 4}));
    u.p->masking_hx();
    EXPECT_EQ(u.p->calls, (Texts{"calc_rho_cir_app", "wv_regions_940_1130_hx", "apda1_lut_constvis_hx",
                                 "wv_retrieval_apda2_constvis", "mask_veget_swir_hx(5)"}));
    // Codes 11, 11, 3 give two snow pixels and the cloud-shadow pixel 2.
    EXPECT_EQ(u.p->_np_snow, 2);
    EXPECT_EQ(*u.p->_mlist_clshad, (PixelList{2}));
}

TEST(MaskingHx, CountsOverWholeBlocksAndTheirRest) {
    // 3 x 67 pixels of every code 0-12 in turn: blocks of the vectorised count and a rest.
    std::vector<uint8_t> codes(201);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i % 13);
    Tile t(3, 67, NdArray<uint8_t>(Shape{3, 67}, codes));
    MaskingProcessor& p = *t.p;
    p._icirrus = 0;
    p.masking_hx();
    const auto where = [&](auto pred) {
        PixelList l;
        for (size_t i = 0; i < codes.size(); ++i)
            if (pred(codes[i])) l.push_back(static_cast<int64_t>(i));
        return l;
    };
    EXPECT_EQ(p._np_snow, 15);  // code 11 at 11, 24, ... 193
    EXPECT_EQ(p._mlist_shad, where([](uint8_t c) { return c == 2; }));
    EXPECT_EQ(*p._mlist_clshad, where([](uint8_t c) { return c == 3; }));
    // Code 3 sits at 3, 16, ... 198, which is 16 pixels. Codes 7 to 9 reach only 15 each, since 7
    // + 13·15 = 202 is past the last index 200, which gives 45 cloud pixels.
    EXPECT_EQ(p._np_clshad, 16);
    EXPECT_EQ(p._mlist_water, where([](uint8_t c) { return c == 6; }));
    EXPECT_EQ(p._mlist_cloud, where([](uint8_t c) { return c >= 7 && c <= 9; }));
    EXPECT_EQ(p._np_cloud, 45);
}

// The window handed to the quick estimate is {first row, last row, first column, last column}. It
// starts about a quarter into the tile and spans 500 pixels, cut at the tile edge: 1830 gives 458
// to 958, and 300 rows give 75 to 300.
TEST(MaskingHxSkip1, QuickEstimateWindow) {
    struct Case {
        int64_t rows, cols;
        std::vector<int64_t> subs;
    };
    for (const Case& c : std::vector<Case>{{1830, 1830, {458, 958, 458, 958}},
                                           {5490, 5490, {1373, 1873, 1373, 1873}},
                                           {300, 1000, {75, 300, 250, 750}},
                                           {1, 1, {1, 1, 1, 1}}}) {
        // Only _n_rows and _n_cols change, so the window follows the counts and not the 1 × 1
        // rasters.
        Tile t(1, 1);
        t.p->_n_rows = c.rows;
        t.p->_n_cols = c.cols;
        t.p->masking_hx_skip1();
        EXPECT_EQ(t.p->subsSeen, c.subs) << c.rows << " x " << c.cols;
    }
}

TEST(MaskingHxSkip1, HandsOverTheFunctionsAtTheTableAltitudes) {
    Tile t(4, 4);
    MaskingProcessor& p = *t.p;
    p.masking_hx_skip1();
    // Axes are band, column of the altitude table, six levels and four functions. Level j is table
    // level 25·j, so the six levels run from 0 to 125 of the 126.
    ASSERT_EQ(p.rtSeen.shape(), (Shape{12, 6, 6, 4}));
    for (int64_t b : {0, 7, 11})
        for (int64_t k : {0, 5})
            for (int64_t j = 0; j < 6; ++j)
                for (int64_t f = 0; f < 4; ++f) {
                    // f: path radiance, diffuse, direct, spherical albedo; the offsets of lp, edift, e0t, spha.
                    const float offset[4] = {0.0f, 0.25f, 0.5f, 0.75f};
                    EXPECT_EQ(p.rtSeen(b, k, j, f), offset[f] + static_cast<float>(b * 10000 + 25 * j * 10 + k));
                }
    // Six columns by eight heights, 0 to 3500 m in 500 m steps, taken from rows 0, 5, ..., 35 of
    // the altitude table.
    ASSERT_EQ(p.u500mSeen.shape(), (Shape{6, 8}));
    for (int64_t k = 0; k < 6; ++k)
        for (int64_t h = 0; h < 8; ++h) EXPECT_EQ(p.u500mSeen(k, h), static_cast<float>(500 * h + k));
    // Arrays that do not cover the bands, levels and columns are refused.
    Tile u(4, 4);
    // Empty tables do not match 12 × 126 × _nuu1.
    u.p->fillTables = false;
    EXPECT_THROW(u.p->masking_hx_skip1(), ShapeError);
    Tile v(4, 4);
    // 30 rows stop before row 35, which the 3500 m height needs.
    v.p->_uu1_altit = NdArray<float>(Shape{30, 6});
    EXPECT_THROW(v.p->masking_hx_skip1(), ShapeError);
}

TEST(MaskingHxSkip1, CirrusSwitchFromTheWindowMean) {
    struct Case {
        const char* what;
        std::vector<int32_t> wvs;
        double threshold;
        int64_t configured, iwaterwv;
        double wv_av;
        int64_t icirrus;
        bool estimated;
    };
    // The ten positive values average 9999 / 10 = 999.9, with 0 and -5 left out of the mean.
    // Truncating to 999 puts the mean below a threshold of 1000, which turns cirrus off.
    const std::vector<int32_t> near1000 = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 999, 0, -5};
    // A mean equal to the threshold keeps cirrus on, and so does a configured 2 despite a low
    // mean. iwaterwv 0 and 4 skip the estimate and keep _wv_av, and 40000 is stored as the int16
    // limit 32767.
    const std::vector<Case> cases = {
        {"mean 999.9 truncated", near1000, 1000.0, 1, 1, 999.0, 0, true},
        {"equal to the threshold", near1000, 999.0, 1, 3, 999.0, 1, true},
        {"configured 2", near1000, 1000.0, 2, 1, 999.0, 1, true},
        {"no water vapour", {0, 0, -1}, 1000.0, 1, 1, 2000.0, 1, true},
        {"iwaterwv 0", near1000, 1000.0, 1, 0, 2000.0, 1, false},
        {"iwaterwv 4", near1000, 1000.0, 1, 4, 2000.0, 1, false},
        {"beyond int16", {40000, 40000}, 1000.0, 1, 1, 32767.0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tile t(4, 4);
        MaskingProcessor& p = *t.p;
        p.wvs = NdArray<int32_t>::fromVector(c.wvs);
        p._wv_thr_cirrus = c.threshold;
        t.cfg->setInt("icirrus", c.configured);
        t.cfg->setInt("iwaterwv", c.iwaterwv);
        // Copied before the step to show that _u500m stays as it was when no estimate runs.
        const NdArray<float> u500m = p._u500m;
        p.masking_hx_skip1();
        EXPECT_EQ(p._wv_av, c.wv_av);
        EXPECT_EQ(p._icirrus, c.icirrus);
        EXPECT_EQ(p.icirrusAtSearch, c.icirrus);
        EXPECT_EQ(!p.subsSeen.empty(), c.estimated);
        if (!c.estimated) {
            EXPECT_EQ(p._u500m, u500m);
        }
        const bool infoLine = host::recordingLogger(*t.cfg)->contains(
            LogLevel::Info, "quick water vapour estimate found no pixel with water vapour, cirrus correction unchanged");
        EXPECT_EQ(infoLine, std::string(c.what) == "no water vapour");
        // The search always runs, with the valid pixels of the haze band and the bands loaded.
        EXPECT_EQ(p.calls.back(), "mask_veget_swir_hx(15)");
        EXPECT_TRUE(p.bandsDuringSearch);
        // After the search the bands, _bandm1 included, are placeholders again: they are loaded
        // only for the search.
        EXPECT_TRUE(isPlaceholder(*p._bandm3) && isPlaceholder(*p._bandm4) && isPlaceholder(*p._bandm5));
        EXPECT_TRUE(isPlaceholder(p._bandm1));
    }
    // The 10 m band set: nothing at all.
    Tile t(4, 4);
    t.p->_n_bands = 4;
    t.p->_np_water = 7;
    t.p->masking_hx_skip1();
    EXPECT_TRUE(t.p->calls.empty());
    EXPECT_EQ(t.p->_np_water, 7);
    EXPECT_FALSE(t.p->_bandm3.has_value());
}

// Reference pixels that are cloud shadows are removed together with their reflectances. The kept
// list comes out ascending and without repeats, a repeated reference pixel keeps its last
// reflectance, and the reflectances form a rank-1 array.
TEST(MaskingHxSkip1, CloudShadowsLeaveTheReferenceSet) {
    struct Case {
        const char* what;
        PixelList ref;
        std::vector<float> refl;
        PixelList shadows;
        PixelList keptRef;
        std::vector<float> keptRefl;
    };
    const std::vector<Case> cases = {
        {"difference", {5, 9, 12}, {3.1f, 2.7f, 4.0f}, {9, 40}, {5, 12}, {3.1f, 4.0f}},
        {"all shadow", {5, 9}, {3.1f, 2.7f}, {5, 9}, {}, {}},
        {"no shadow pixel", {5, 9}, {3.1f, 2.7f}, {}, {5, 9}, {3.1f, 2.7f}},
        {"repeated shadows", {5, 9, 12}, {3.1f, 2.7f, 4.0f}, {9, 9, 12}, {5}, {3.1f}},
        // Lists out of order or with a repeated reference pixel: ascending, the last value kept.
        {"unordered reference set", {12, 5, 9}, {4.0f, 3.1f, 2.7f}, {9}, {5, 12}, {3.1f, 4.0f}},
        {"repeated reference pixel", {5, 5, 9}, {1.0f, 2.0f, 3.0f}, {40}, {5, 9}, {2.0f, 3.0f}},
        {"unordered shadows", {5, 9, 12}, {3.1f, 2.7f, 4.0f}, {40, 12, 9}, {5}, {3.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tile t(8, 8);
        MaskingProcessor& p = *t.p;
        p._icirrus = 0;
        // The shadow list is set directly, since the all-code-4 tile has no code 3 of its own.
        p._mlist_clshad = c.shadows;
        p._np_clshad = static_cast<int64_t>(c.shadows.size());
        // Installs the reference set the way the search would, while mask_veget_swir_hx runs.
        p.search = [&](MaskingProcessor& q) {
            q._mlistref = c.ref;
            q._npref = static_cast<int64_t>(c.ref.size());
            q._reflref_vect = NdArray<float>::fromVector(c.refl);
        };
        p.masking_hx_skip1();
        EXPECT_EQ(p._mlistref, c.keptRef);
        EXPECT_EQ(p._npref, static_cast<int64_t>(c.keptRef.size()));
        EXPECT_EQ(p._reflref_vect.vec(), c.keptRefl);
        EXPECT_EQ(p._reflref_vect.rank(), 1);
    }
    // Indices outside the tile, or a reflectance list of another length, are refused.
    for (const auto& [ref, refl] : std::vector<std::pair<PixelList, std::vector<float>>>{{{5, 64}, {1, 2}}, {{5, 9}, {1}}}) {
        Tile t(8, 8);
        t.p->_icirrus = 0;
        t.p->_mlist_clshad = PixelList{9};
        t.p->_np_clshad = 1;
        t.p->search = [&](MaskingProcessor& q) {
            q._mlistref = ref;
            q._npref = 2;
            q._reflref_vect = NdArray<float>::fromVector(refl);
        };
        EXPECT_THROW(t.p->masking_hx_skip1(), Error);
    }
}

}  // namespace
}  // namespace vqr::testing
