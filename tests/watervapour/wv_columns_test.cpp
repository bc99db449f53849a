// Per-column atmospheric functions and their water-vapour fits, on a processor whose table
// reads are played: each read fills the single-file functions from a closed form of the
// column remaining above each level.
#include "watervapour/wv_columns.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"
#include "numerics/regression.h"

namespace vqr {
namespace {

// Radians per degree, for the cosine of the 30-degree solar zenith set by the fixture.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// ln X = c0 + c1 * sqrt(u): per function f (0 lp, 1 e0t, 2 edif, 3 tdir, 4 spha), band b.
double c0Of(int f, int64_t b) { return -1.0 - 0.3 * f - 0.01 * static_cast<double>(b); }
double c1Of(int f, int64_t b) { return -0.002 * (f + 1) - 0.0001 * static_cast<double>(b); }

// Replaces the table read: each call records the file name, throws FileError at call number
// failAt, and fills lp, e0t, edif, tdir and spha from the closed form on one column of _uu1_altit.
class PlayedColumns : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    std::vector<std::string> reads;
    int failAt = -1;
    bool zeroTdir = false;

    void altit3_atm() override {
        const int64_t k = static_cast<int64_t>(reads.size());
        reads.push_back(_atmDataFn.value_or(""));
        if (k == failAt) throw FileError(*_atmDataFn, "cannot open the look-up table");
        const int64_t nba = _n_bands_all, nal = _n_alti;
        // Read k uses column k, clamped to the last column, so with six columns the seventh read
        // (the configured file) reuses column 5.
        const int64_t col = std::min<int64_t>(k, std::min<int64_t>(*_nuu1, _uu1_altit.dim(1)) - 1);
        NdArray<float>* fields[] = {&_lph, &_e0th, &_edifth, &_tdirh, &_sphah};
        for (int f = 0; f < 5; ++f) {
            NdArray<float> a(Shape{nba, nal});
            for (int64_t b = 0; b < nba; ++b)
                for (int64_t l = 0; l < nal; ++l) {
                    // Exact at the 100 m rows; between them any smooth value will do.
                    const double u = _uu1_altit(std::min<int64_t>(l / 5, _uu1_altit.dim(0) - 1), col);
                    a(b, l) = static_cast<float>(std::exp(c0Of(f, b) + c1Of(f, b) * std::sqrt(u)));
                    if (f == 3 && zeroTdir) a(b, l) = 0.0f;
                }
            *fields[f] = std::move(a);
        }
        _qh = _lph;
        _tdifh = _lph;
    }
};

struct Fixture {
    std::shared_ptr<host::MemoryConfig> config = host::makeDefaultConfig(20);
    std::unique_ptr<PlayedColumns> r;
    // Season and file name go into the config before the processor is built; open_input3 reads
    // them, and the zenith of 30 degrees gives tsun = tdir^(1 / cos 30).
    explicit Fixture(const std::string& season = "SUMMER", const std::string& fn = "/lib/lut_rura_summer_wv20.atm") {
        config->setText("midLatitude", season);
        config->setText("atmDataFn", fn);
        r = std::make_unique<PlayedColumns>(config, host::makeDefaultTables(4, 4, 20));
        r->open_input3();
        r->_solze = 30.0f;
    }
    std::vector<std::string> infoLines() const { return host::recordingLogger(*config)->texts(LogLevel::Info); }
};

TEST(WvColumns, SummerFullPassReadsEveryColumnThenTheConfiguredFile) {
    Fixture fx;
    PlayedColumns& r = *fx.r;
    const NdArray<float> table = r._uu1_altit;
    // A full pass: one read per water-vapour column file, then a final read of the configured
    // file.
    r.apda1_lut_constvis_hx();
    const std::vector<std::string> expected{"/lib/lut_rura_summer_wv04.atm", "/lib/lut_rura_summer_wv10.atm",
                                            "/lib/lut_rura_summer_wv20.atm", "/lib/lut_rura_summer_wv29.atm",
                                            "/lib/lut_rura_summer_wv40.atm", "/lib/lut_rura_summer_wv50.atm",
                                            "/lib/lut_rura_summer_wv20.atm"};
    EXPECT_EQ(r.reads, expected);
    const auto lines = fx.infoLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "generating grid for altitude with aerosol file name: lut_rura_summer_wv04.atm");
    EXPECT_EQ(lines[5], "generating grid for altitude with aerosol file name: lut_rura_summer_wv50.atm");
    // Six columns from 400 to 5000; _lp_all stacks each column's band x level values, and each fit
    // holds two coefficients for each of four segments.
    EXPECT_EQ(r._nuu1, 6);
    EXPECT_EQ(r._atmDataFn, "/lib/lut_rura_summer_wv20.atm");
    EXPECT_EQ(r._uu1.vec(), (std::vector<int64_t>{400, 1000, 2000, 2900, 4000, 5000}));
    EXPECT_EQ(r._lp_all.shape(), (Shape{12, 126, 6}));
    ASSERT_EQ(r._lp_fit.shape(), (Shape{12, 126, 8}));
    EXPECT_EQ(r._tsun_fit.shape(), (Shape{12, 126, 8}));
    EXPECT_TRUE(r._uu1_altit == table);
    EXPECT_TRUE(r._uu1_altit_save == table);

    // Every segment recovers the closed form at the 100 m levels.
    const double cosz = std::cos(30.0 * kDeg);
    for (int64_t s = 0; s < 4; ++s)
        for (int64_t b : {0, 7, 11})
            for (int64_t l = 0; l < 126; l += 5) {
                // At every fifth level each segment returns the closed form, because the data
                // given is exactly linear in sqrt(u).
                EXPECT_NEAR(r._lp_fit(b, l, 2 * s), c0Of(0, b), 2e-5) << s << " " << b << " " << l;
                EXPECT_NEAR(r._lp_fit(b, l, 2 * s + 1), c1Of(0, b), 1e-6);
                EXPECT_NEAR(r._e0t_fit(b, l, 2 * s + 1), c1Of(1, b), 1e-6);
                EXPECT_NEAR(r._edift_fit(b, l, 2 * s), c0Of(2, b), 2e-5);
                // tsun = tdir ** (1 / cos): ln tsun is the line divided by cos.
                EXPECT_NEAR(r._tsun_fit(b, l, 2 * s), c0Of(3, b) / cosz, 5e-5);
                EXPECT_NEAR(r._tsun_fit(b, l, 2 * s + 1), c1Of(3, b) / cosz, 2e-6);
            }
}

TEST(WvColumns, WinterAt176LevelsSamplesTheLastRowAndReplacesTokensInDirectories) {
    // Winter uses a different file set: five reads, with the wv token replaced in the directory as
    // well as the file name.
    Fixture fx("WINTER", "/data/wv04set/lut_rura_winter_wv04.atm");
    PlayedColumns& r = *fx.r;
    r._n_alti = 176;
    r.apda1_lut_constvis_hx();
    ASSERT_EQ(r.reads.size(), 5u);
    EXPECT_EQ(r.reads[0], "/data/wv02set/lut_rura_winter_wv02.atm");
    EXPECT_EQ(r.reads[1], "/data/wv04set/lut_rura_winter_wv04.atm");
    EXPECT_EQ(r.reads[3], "/data/wv11set/lut_rura_winter_wv11.atm");
    // Two segments give four coefficients; level 175, the last of 176, is fitted like the others.
    ASSERT_EQ(r._lp_fit.shape(), (Shape{12, 176, 4}));
    for (int64_t s = 0; s < 2; ++s) {
        EXPECT_NEAR(r._lp_fit(3, 175, 2 * s), c0Of(0, 3), 2e-5);
        EXPECT_NEAR(r._lp_fit(3, 175, 2 * s + 1), c1Of(0, 3), 2e-6);
    }
}

TEST(WvColumns, ShortPassLeavesTheFitsAndFloorsZeroTransmittance) {
    Fixture fx;
    PlayedColumns& r = *fx.r;
    r.zeroTdir = true;
    // Argument 1 reads every file but skips the fits, which stay placeholders, as does the saved
    // table.
    r.apda1_lut_constvis_hx(1);
    EXPECT_EQ(r.reads.size(), 7u);
    EXPECT_TRUE(isPlaceholder(r._lp_fit));
    EXPECT_TRUE(isPlaceholder(r._uu1_altit_save));
    // A zero tdir is floored at 0.01 before the power 1 / cos 30: 0.01^1.155 = 0.0049.
    const float expected = std::exp(std::log(0.01f) / static_cast<float>(std::cos(30.0 * kDeg)));
    EXPECT_EQ(r._tsun_all(5, 60, 2), expected);
    EXPECT_EQ(r._atmDataFn, "/lib/lut_rura_summer_wv20.atm");
    // Any other value is a full pass; a zero transmittance gives finite fits of the floor.
    r.apda1_lut_constvis_hx(2);
    EXPECT_EQ(r._lp_fit.shape(), (Shape{12, 126, 8}));
    EXPECT_NEAR(r._tsun_fit(0, 0, 0), std::log(expected), 1e-4);
    EXPECT_NEAR(r._tsun_fit(0, 0, 1), 0.0, 1e-6);
}

TEST(WvColumns, FailuresLeaveTheTableAndFileNameBitIdentical) {
    struct Case {
        const char* name;
        int failAt;
        bool narrowTable;
    };
    for (const Case& c : {Case{"missing column file", 2, false}, Case{"missing configured file", 6, false},
                          Case{"table that does not fit the season", -1, true}}) {
        Fixture fx;
        PlayedColumns& r = *fx.r;
        r.failAt = c.failAt;
        // A table only three columns wide does not fit the season's column files.
        if (c.narrowTable) r._uu1_altit = NdArray<float>(Shape{41, 3}, 100.0f);
        r._atmDataFn = "/before.atm";
        const NdArray<float> table = r._uu1_altit;
        // Whichever step fails, the column table and the file name are left bit-identical.
        EXPECT_ANY_THROW(r.apda1_lut_constvis_hx()) << c.name;
        EXPECT_TRUE(r._uu1_altit == table) << c.name;
        EXPECT_EQ(r._atmDataFn, "/before.atm") << c.name;
    }
}

TEST(WvColumns, NameWithoutWaterVapourTokenOrSeasonIsRejectedBeforeAnyRead) {
    for (const auto& [season, fn] : {std::pair<std::string, std::string>{"SUMMER", "/lib/lut_rura_summer.atm"},
                                     {"AUTUMN", "/lib/lut_rura_summer_wv20.atm"}}) {
        Fixture fx("SUMMER", fn);
        // The season changes after open_input3 accepted it, so apda1_lut_constvis_hx meets the
        // unknown one, throws before any read and logs one fatal line.
        fx.config->setText("midLatitude", season);  // open_input3 has already accepted the season
        EXPECT_THROW(fx.r->apda1_lut_constvis_hx(), ConfigError);
        EXPECT_TRUE(fx.r->reads.empty());
        EXPECT_EQ(host::recordingLogger(*fx.config)->texts(LogLevel::Fatal).size(), 1u);
    }
}

TEST(WvColumns, LineAgreesWithFitCoeffAndFloorsNonPositiveValues) {
    const double u[] = {400.0, 1002.0, 2001.0};
    const float y[] = {0.8f, 0.5f, 0.31f};
    // sqrtLawLine agrees with fit_coeff on the same points to rounding level.
    const auto [c0, c1] = sqrtLawLine(u, y);
    const NdArray<double> ref = fit_coeff(NdArray<double>{400.0, 1002.0, 2001.0}, NdArray<float>{0.8f, 0.5f, 0.31f});
    EXPECT_NEAR(c0, ref[0], 1e-12);
    EXPECT_NEAR(c1, ref[1], 1e-13);
    // Zero and negative values are floored before the log, so the line stays finite and rises
    // toward ln 0.5.
    const float bad[] = {0.0f, -1.0f, 0.5f};
    const auto [d0, d1] = sqrtLawLine(u, bad);
    EXPECT_TRUE(std::isfinite(d0) && std::isfinite(d1));
    EXPECT_LT(std::abs(d0), 200.0);
    EXPECT_GT(d1, 0.0);  // from ln FLT_MIN up to ln 0.5
    // Equal abscissae: the minimum-norm line.
    const double same[] = {100.0, 100.0, 100.0};
    const auto [e0, e1] = sqrtLawLine(same, y);
    const NdArray<double> eref = fit_coeff(NdArray<double>{100.0, 100.0, 100.0}, NdArray<float>{0.8f, 0.5f, 0.31f});
    EXPECT_NEAR(e0, eref[0], 1e-12);
    EXPECT_NEAR(e1, eref[1], 1e-12);
    // Coefficient counts follow the column count: 6 give 8, 5 give 6, and 4 and 3 both give 4.
    EXPECT_EQ(fitCoefficientCount(6), 8);
    EXPECT_EQ(fitCoefficientCount(5), 6);
    EXPECT_EQ(fitCoefficientCount(4), 4);
    EXPECT_EQ(fitCoefficientCount(3), 4);
}

}  // namespace
}  // namespace vqr
