// Input set-up: band set, tile size and the season's water-vapour tables.
#include <gtest/gtest.h>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

using namespace vqr;
using host::makeDefaultConfig;
using host::makeDefaultTables;
using host::recordingLogger;

namespace {

// A table whose size answer has a given number of values.
class SizeTable : public host::MemoryRasterTable {
public:
    // Every band gets the same size answer, so the test controls how many values open_input3
    // receives.
    explicit SizeTable(std::vector<int64_t> answer) : answer_(std::move(answer)) {}
    std::vector<int64_t> getBandSize(const BandId&) override { return answer_; }

private:
    std::vector<int64_t> answer_;
};

TEST(OpenInput, BandSetByResolution) {
    const std::vector<int64_t> fine{1, 2, 3, 7};
    const std::vector<int64_t> coarse{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
    struct Case {
        Value resolution;
        std::vector<int64_t> bands;
    };
    // A real 20.0 must select the same band set as the integer 20; 10 selects four bands, and 20
    // or 60 select twelve.
    const Case cases[] = {{Value(10), fine}, {Value(20), coarse}, {Value(60), coarse}, {Value(20.0), coarse}};
    for (const Case& c : cases) {
        SCOPED_TRACE(pyrepr(c.resolution));
        auto cfg = makeDefaultConfig(c.resolution.toReal());
        cfg->set("resolution", c.resolution);
        VQR_Retrieval p(cfg, makeDefaultTables(6, 5, c.resolution.toReal()));
        // Both start indices are set to 7 beforehand, so reading back 1 shows that open_input3
        // resets them.
        p._first_row = p._first_col = 7;
        p.open_input3();
        const auto n = static_cast<int64_t>(c.bands.size());
        EXPECT_EQ(p._band_index.vec(), c.bands);
        EXPECT_EQ(p._n_bands, n);
        EXPECT_EQ(p._n_bands_all, n);
        EXPECT_EQ(p._n_refl, n);
        EXPECT_EQ(p._n_rows, 6);
        EXPECT_EQ(p._n_cols, 5);
        EXPECT_EQ(p._first_row, 1);
        EXPECT_EQ(p._first_col, 1);
    }
}

TEST(OpenInput, TileSizeNeedsExactlyThreeValues) {
    auto cfg = makeDefaultConfig(20);
    VQR_Retrieval p(cfg, std::make_shared<SizeTable>(std::vector<int64_t>{300, 200, 99}));
    // Of the three values, the first two become rows and columns and the third (99) is not used.
    p.open_input3();
    EXPECT_EQ(p._n_rows, 300);
    EXPECT_EQ(p._n_cols, 200);
    EXPECT_TRUE(recordingLogger(*cfg)->contains(LogLevel::Debug, "Reading initial image parameter"));

    for (const std::vector<int64_t>& answer : {std::vector<int64_t>{300, 200}, std::vector<int64_t>{1, 2, 3, 4}}) {
        VQR_Retrieval q(makeDefaultConfig(20), std::make_shared<SizeTable>(answer));
        // Two or four values throw DomainError after the band set is assigned but before the rows
        // are, which leaves _n_rows at 0.
        EXPECT_THROW(q.open_input3(), DomainError) << answer.size();
        EXPECT_EQ(q._n_bands, 12) << "the band set is assigned before the size is read";
        EXPECT_EQ(q._n_rows, 0);
    }
}

TEST(OpenInput, SeasonTables) {
    struct Case {
        const char* season;
        double start;
        int64_t nuu1;
        Shape shape;
        const char* line;
    };
    const Case cases[] = {
        {"SUMMER", 2.0, 6, Shape{41, 6}, "Load water vapour tables for summer period"},
        {"WINTER", 0.5, 4, Shape{36, 4}, "Load water vapour tables for winter period"},
    };
    for (const Case& c : cases) {
        auto cfg = makeDefaultConfig(20);
        cfg->setText("midLatitude", c.season);
        // The start value is written under the key of the season being tested; open_input3
        // multiplies it by 1000, so 2.0 gives 2000 and 0.5 gives 500.
        cfg->setReal(c.nuu1 == 6 ? "AC_Wv_Iter_Start_Summer" : "AC_Wv_Iter_Start_Winter", c.start);
        VQR_Retrieval p(cfg, makeDefaultTables(4, 4));
        p.open_input3();
        // Summer loads 6 water-vapour values and a 41 x 6 altitude table, and winter loads 4
        // values and a 36 x 4 table.
        EXPECT_EQ(p._wv_av, c.start * 1000.0);
        EXPECT_EQ(p._nuu1, c.nuu1);
        EXPECT_EQ(p._uu1.size(), c.nuu1);
        EXPECT_EQ(p._suu1->size(), static_cast<size_t>(c.nuu1));
        EXPECT_EQ(p._uu1_altit.shape(), c.shape);
        EXPECT_TRUE(recordingLogger(*cfg)->contains(LogLevel::Debug, c.line));
    }
}

TEST(OpenInput, UnknownSeasonOrResolutionEndsTheRunWithAFatalLine) {
    struct Case {
        const char* key;
        Value value;
        const char* line;
    };
    const Case cases[] = {
        {"midLatitude", Value("summer"), "configuration: midLatitude 'summer' is not SUMMER or WINTER"},
        {"midLatitude", Value(3), "configuration: midLatitude 3 is not SUMMER or WINTER"},
        {"resolution", Value(15), "configuration: resolution 15 is not 10, 20 or 60"},
    };
    for (const Case& c : cases) {
        auto cfg = makeDefaultConfig(20);
        VQR_Retrieval p(cfg, makeDefaultTables(4, 4));
        // The key is changed after construction, so the bad value is only seen inside open_input3.
        cfg->set(c.key, c.value);
        EXPECT_THROW(p.open_input3(), ConfigError) << c.line;
        // Each bad value yields exactly one Fatal line, quoting a text value and printing a number
        // bare, and leaves _nuu1 unset.
        EXPECT_EQ(recordingLogger(*cfg)->texts(LogLevel::Fatal), std::vector<std::string>{c.line});
        EXPECT_FALSE(p._nuu1.has_value());
    }
}

TEST(OpenInput, EveryRunStartsAfresh) {
    auto cfg = makeDefaultConfig(20);
    VQR_Retrieval p(cfg, makeDefaultTables(5, 7));
    p.open_input3();
    const auto bands = p._band_index;
    const auto table = p._uu1_altit;
    // What a previous run left behind.
    p._wv_av = 1234.0;
    p._uu1_altit(0, 0) = -1.0f;
    p._neg_channels = 3;
    p._neg_pixels_channels[0] = 5.0;
    p._neg_pixels_percent[0] = 2.5f;
    // A second call must reload the table, bring _wv_av back to the configured start, and zero the
    // 30-entry negative-pixel counters, whatever the previous run left.
    p.open_input3();
    EXPECT_EQ(p._band_index, bands);
    EXPECT_EQ(p._uu1_altit, table);
    EXPECT_EQ(p._wv_av, 2000.0);
    EXPECT_EQ(p._neg_channels, 0);
    EXPECT_EQ(p._neg_pixels_channels, NdArray<double>::zeros(Shape{30}));
    EXPECT_EQ(p._neg_pixels_percent, NdArray<float>::zeros(Shape{30}));
}

}  // namespace
