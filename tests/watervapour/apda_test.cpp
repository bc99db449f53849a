// The APDA look-up table, ratio image, pre-correction, ratio-model fit and inversion on small
// synthetic cells whose ratio follows the three-parameter model exactly.
#include "watervapour/apda.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

namespace vqr {
namespace {

// Quiet NaN marks unusable radiances, table entries and heights in the cases below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Coefficients a, b, c of the ratio model that every synthetic cell follows exactly, so fits must
// return them and inversions must return the W that built the ratio.
constexpr double kA = 0.9, kB = 0.02, kC = 0.5;  // the cell's ratio model
// Ratio as a function of column W, a exp(-b W^c): for W = 1500, sqrt(1500) = 38.73, times 0.02 is
// 0.775, exp(-0.775) = 0.461, so the ratio is 0.415.
double model(double w) { return kA * std::exp(-kB * std::pow(w, kC)); }

// Owns one retrieval on a fresh default configuration; config is declared first, so it exists when
// the constructor body hands it to the retrieval, and r is a plain alias of the owned object.
struct Processor {
    std::shared_ptr<host::MemoryConfig> config = host::makeDefaultConfig(20);
    std::unique_ptr<VQR_Retrieval> owned;
    VQR_Retrieval* r = nullptr;
    // A given retrieval is adopted as it is, whatever configuration it was built on; without one,
    // a default retrieval is built on this Processor's own config.
    explicit Processor(std::unique_ptr<VQR_Retrieval> p = nullptr) {
        owned = p ? std::move(p) : std::make_unique<VQR_Retrieval>(config, host::makeDefaultTables(4, 4, 20));
        r = owned.get();
    }
    // Recording logger of this config, used to count and search the messages the retrieval wrote.
    host::RecordingLogger& log() { return *host::recordingLogger(*config); }
};

// A cell of rows x cols with four standard columns and eight height levels; the column above
// level h is base[k] * (1 - 0.1 h); band 1 is the reference (radiance 100 over the 0.3
// surface), band 2 the measurement, whose table ratio is model(W). Path radiance `lp`.
void setUpCell(VQR_Retrieval& r, int64_t rows, int64_t cols, float lp = 0.0f) {
    // Column amounts at the surface; at level h the table column is base * (1 - 0.1 h), e.g. 2000
    // at level 3 gives 1400, so each level keeps a rising set of four columns.
    const double base[] = {400, 1000, 2000, 2900};
    // _n_fact, _hlevels and _n_bands must agree with the table dimensions 4, 8 and 2 built below.
    r._n_fact = 4;
    r._hlevels = 8;
    r._n_bands = 2;
    r._heights = NdArray<float>(Shape{8});
    // Plane 0 holds the column (last index 0) and the height (1); planes 1 and 2 are the reference
    // and measurement bands, with total radiance at 0 and path radiance at 1. With no path
    // radiance the ratio is model(u), e.g. u = 1000 gives 47.8 over 100.
    NdArray<float> t(Shape{3, 4, 8, 2}, 0.0f);
    for (int64_t h = 0; h < 8; ++h) {
        r._heights[h] = static_cast<float>(500 * h);
        for (int64_t k = 0; k < 4; ++k) {
            const float u = static_cast<float>(base[k] * (1.0 - 0.1 * static_cast<double>(h)));
            t(0, k, h, 0) = u;
            t(0, k, h, 1) = static_cast<float>(500 * h);
            t(1, k, h, 0) = 100.0f + lp;
            t(1, k, h, 1) = lp;
            t(2, k, h, 0) = static_cast<float>(100.0 * model(u)) + lp;
            t(2, k, h, 1) = lp;
        }
    }
    r._lutconv = t;
    // One row per band: the band number, then its wavelength.
    r._wvlarr = NdArray<float>(Shape{2, 2}, std::vector<float>{1.0f, 0.865f, 2.0f, 0.945f});
    // Reference band 1 and measurement band 2 match table planes 1 and 2 and the rows of _wvlarr.
    r._reference_ch = NdArray<double>{1.0};
    r._measure_ch = NdArray<double>{2.0};
    r._anz_ref = 1;
    r._anz_mea = 1;
    r._n_lines = rows;
    r._n_pixels = cols;
    // Cleared positions: atmprecor with its previous-pass flag set throws until a pass has stored
    // positions.
    r._w_pos_it = zeroArray<float>();
}

// Radiance cubes whose ratio at pixel p is ratio(p).
void setCubes(VQR_Retrieval& r, const std::function<double(int64_t)>& ratio) {
    // Flat pixel index p = line * _n_pixels + pixel; the reference is 100 everywhere, so
    // measurement over reference equals ratio(p).
    const int64_t n = r._n_lines * r._n_pixels;
    r._reference_cube = NdArray<float>(Shape{1, r._n_lines, r._n_pixels}, 100.0f);
    r._measurement_cube = NdArray<float>(Shape{1, r._n_lines, r._n_pixels});
    for (int64_t p = 0; p < n; ++p) r._measurement_cube[p] = static_cast<float>(100.0 * ratio(p));
}

TEST(AtapLut, WorkedTable) {
    Processor pr;
    VQR_Retrieval& r = *pr.r;
    // A solar zenith of 60 degrees gives mu = 0.5 in the irradiance term checked below.
    r._solze = 60.0f;
    // Input is (band, 1, altitude, quantity); as the expected values show, the quantities are path
    // radiance, diffuse irradiance, direct irradiance and S, and band 0 carries path radiance
    // only.
    NdArray<float> rt(Shape{2, 1, 6, 4}, 0.0f);
    const float lp[] = {1, 2, 3, 4, 10, 8}, sp[] = {0, 0, 0, 0, 3, 0};
    for (int64_t j = 0; j < 6; ++j) {
        rt(0, 0, j, 0) = lp[j];  // band 0: no irradiance
        rt(1, 0, j, 0) = 5.0f;
        rt(1, 0, j, 1) = 20.0f;
        rt(1, 0, j, 2) = 100.0f;
        rt(1, 0, j, 3) = sp[j];
    }
    // Eight level columns; plane 0 copies them level by level, so six input altitudes become eight
    // levels.
    r._u500m = NdArray<float>(Shape{1, 8}, std::vector<float>{9, 8, 7, 6, 5, 4, 3, 2});
    // Two bands with the channel list {1, 2}; input band 0 lands in plane 1 and band 1 in plane 2.
    const NdArray<float> t = r.atap_lut(rt, 2, NdArray<float>{1.0f, 2.0f});
    ASSERT_EQ(t.shape(), (Shape{3, 1, 8, 2}));
    EXPECT_EQ(r._hlevels, 8);
    for (int64_t h = 0; h < 8; ++h) {
        EXPECT_EQ(r._heights[h], 500.0f * static_cast<float>(h));
        EXPECT_EQ(t(0, 0, h, 1), 500.0f * static_cast<float>(h));
        EXPECT_EQ(t(0, 0, h, 0), r._u500m(0, h));
    }
    // Two levels above continue the line without a clamp: 10, 8 -> 6, 4 and for plane 0 of
    // band 0 (no irradiance, plane 0 = plane 1) the same.
    EXPECT_EQ(t(1, 0, 6, 1), 6.0f);
    EXPECT_EQ(t(1, 0, 7, 1), 4.0f);
    // Band 0 has no irradiance, so its total equals its path radiance at every level, extrapolated
    // ones included.
    for (int64_t h = 0; h < 8; ++h) EXPECT_EQ(t(1, 0, h, 0), t(1, 0, h, 1));
    // S = 0: Lp + 0.3/pi (Edir mu + Edif) with mu = 0.5; S = 3 at altitude 4 divides by 0.55.
    const float a = static_cast<float>(0.3 / 3.14159265358979323846);
    // Dividing degrees by _radeg gives radians; cos of 60 degrees is 0.5.
    const float mu = static_cast<float>(std::cos(60.0 / r._radeg));
    // Altitude 0 has S = 0: 5 + 0.0955 * (100 * 0.5 + 20) = 5 + 6.68 = 11.68.
    EXPECT_EQ(t(2, 0, 0, 0), 5.0f + a * (100.0f * mu + 20.0f) / 1.0f);
    // Altitude 4 has S = 3: the same term divided by 1 - 0.45 = 0.55 gives 12.15, so 17.15 in all.
    EXPECT_EQ(t(2, 0, 4, 0), 5.0f + a * (100.0f * mu + 20.0f) / (1.0f - 0.15f * 3.0f));
    EXPECT_NEAR(t(2, 0, 0, 0), 5.0 + 0.3 / 3.14159265358979323846 * 70.0, 1e-5);

    // A single band whose path radiance falls from 3 at altitude 4 to 0 at altitude 5; the line
    // goes on to -3 and -6 with no floor at zero.
    NdArray<float> rt2(Shape{1, 1, 6, 4}, 0.0f);
    rt2(0, 0, 4, 0) = 3.0f;
    rt2(0, 0, 5, 0) = 0.0f;
    const NdArray<float> t2 = r.atap_lut(rt2, 1, {});
    EXPECT_EQ(t2(1, 0, 6, 1), -3.0f);
    EXPECT_EQ(t2(1, 0, 7, 1), -6.0f);
    // Asking for two bands from a one-band input is a shape error.
    EXPECT_THROW(r.atap_lut(rt2, 2, {}), ShapeError);
}

TEST(Calcapda, FirstPlanesOnlyWithTheReferenceRule) {
    Processor pr;
    VQR_Retrieval& r = *pr.r;
    r._n_lines = 1;
    r._n_pixels = 6;
    // Two channel planes of 1 x 6 in each cube; as the results show, only the first plane enters
    // the ratio.
    NdArray<float> ref(Shape{2, 1, 6}, std::vector<float>{0, -1, kNaN, 2, 2, 4, 9, 9, 9, 9, 9, 9});
    NdArray<float> meas(Shape{2, 1, 6}, std::vector<float>{5, 5, 5, kNaN, -1, 8, 1, 1, 1, 1, 1, 1});
    const NdArray<float> out = r.calcapda(ref, meas);
    ASSERT_EQ(out.shape(), (Shape{1, 6}));
    // A reference of 0, -1 or NaN gives 0, whatever the measurement.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    // A valid reference with a NaN measurement gives NaN; a negative measurement is divided, not
    // floored: -1 / 2 = -0.5.
    EXPECT_TRUE(std::isnan(out[3]));
    EXPECT_EQ(out[4], -0.5f);
    EXPECT_EQ(out[5], 2.0f);
    // Thirteen pixels no longer match the six in each plane: shape error.
    r._n_pixels = 13;
    EXPECT_THROW(r.calcapda(ref, meas), ShapeError);
}

TEST(Atmprecor, SamplingTable) {
    const float t[] = {0, 10, 20, 30};  // rows [0, 10] and [20, 30]
    // Arguments are table, rows, columns, row coordinate, column coordinate; (0.5, 0.5) blends the
    // four corners to 15, and (0.25, 0) lies a quarter of the way from 0 to 20.
    EXPECT_EQ(mapCoordinatesNearest(t, 2, 2, 0.5, 0.5), 15.0f);
    EXPECT_EQ(mapCoordinatesNearest(t, 2, 2, 0.25, 0), 5.0f);
    EXPECT_EQ(mapCoordinatesNearest(t, 2, 2, 1, 0.5), 25.0f);
    // Coordinates outside the table clamp to its edges: (-3, 0) reads 0 and (7, 7) reads 30.
    EXPECT_EQ(mapCoordinatesNearest(t, 2, 2, -3, 0), 0.0f);
    EXPECT_EQ(mapCoordinatesNearest(t, 2, 2, 7, 7), 30.0f);
}

TEST(Atmprecor, SubtractsAddsBackAndKeepsACopyOfThePositions) {
    Processor pr;
    VQR_Retrieval& r = *pr.r;
    setUpCell(r, 2, 3, 0.0f);
    for (int64_t k = 0; k < 4; ++k)
        for (int64_t h = 0; h < 8; ++h) {
            // Path radiance depends on column index k and level h: reference 10 k + h, measurement
            // 100 + 10 k + h, so w = 1, h = 3 reads 13 and 113.
            r._lutconv(1, k, h, 1) = static_cast<float>(10 * k + h);
            r._lutconv(2, k, h, 1) = static_cast<float>(100 + 10 * k + h);
        }
    setCubes(r, [](int64_t) { return 2.0; });
    NdArray<float> w(Shape{2, 3}, 1.0f), h(Shape{2, 3}, 3.0f);
    // A call that asks to undo a previous pass throws while no pass has stored positions.
    EXPECT_THROW(r.atmprecor(w, h, std::nullopt, true), ShapeError);  // no previous pass
    // The default call subtracts the looked-up path radiance: 100 - 13 and 200 - 113, both 87.
    r.atmprecor(w, h);
    EXPECT_EQ(r._reference_cube[0], 100.0f - 13.0f);
    EXPECT_EQ(r._measurement_cube[5], 200.0f - 113.0f);
    w.fill(2.5f);
    // The 13 stored by the first pass is added back, then position 2.5 reads 10 * 2.5 + 3 = 28,
    // leaving 72.
    r.atmprecor(w, h, std::nullopt, false);  // present although false: adds back
    EXPECT_FLOAT_EQ(r._reference_cube[4], 100.0f - 28.0f);
    // Same positions again: the planes stay.
    const NdArray<float> before = r._measurement_cube;
    // Adding back and subtracting at the same positions cancels, so each measurement pixel is as
    // before.
    r.atmprecor(w, h, std::nullopt, true);
    for (int64_t p = 0; p < 6; ++p) EXPECT_FLOAT_EQ(r._measurement_cube[p], before[p]);
    // Changing w after the call leaves the stored position at 2.5: the retrieval keeps its own
    // copy.
    w.fill(0.0f);
    EXPECT_EQ(r._w_pos_it[0], 2.5f);
    // No channels: nothing changes but the positions are kept.
    r._anz_ref = r._anz_mea = 0;
    const NdArray<float> ref = r._reference_cube;
    r.atmprecor(w, h);
    EXPECT_TRUE(r._reference_cube == ref);
    EXPECT_EQ(r._w_pos_it[0], 0.0f);
}

TEST(ApdaQualut, ModelsRangeAndBorrowedFields) {
    Processor pr;
    VQR_Retrieval& r = *pr.r;
    setUpCell(r, 5, 7);
    // Each level's fit is exact, since every table column follows model(u); the result is level by
    // (a, b, c).
    const NdArray<float> three = r.apda_qualut();
    ASSERT_EQ(three.shape(), (Shape{8, 3}));
    for (int64_t h = 0; h < 8; ++h) {
        EXPECT_NEAR(three(h, 0), kA, 1e-5) << h;
        EXPECT_NEAR(three(h, 1), kB, 1e-6) << h;
        EXPECT_NEAR(three(h, 2), kC, 1e-5) << h;
    }
    // The fit leaves the cell size set by setUpCell in place.
    EXPECT_EQ(r._n_lines, 5);
    EXPECT_EQ(r._n_pixels, 7);
    // Passing the second argument, true or false, yields two coefficients per level instead of
    // three.
    EXPECT_EQ(r.apda_qualut(std::nullopt, false).shape(), (Shape{8, 2}));
    EXPECT_EQ(r.apda_qualut(std::nullopt, true).shape(), (Shape{8, 2}));
    // Every column outside the range: all uncertainties 0.2, the same fit as all 1.0.
    r._lutconv(2, 0, 0, 0) *= 1.1f;  // not exactly on the model any more
    // Ranges are in column units: [0, 1e9] holds every column, [1e8, 1e9] none, and [900, 3000]
    // leaves out only 400 at level 0, the perturbed point.
    const NdArray<float> inside = r.apda_qualut(std::nullopt, std::nullopt, std::array<double, 2>{0, 1e9});
    const NdArray<float> outside = r.apda_qualut(std::nullopt, std::nullopt, std::array<double, 2>{1e8, 1e9});
    const NdArray<float> partly = r.apda_qualut(std::nullopt, std::nullopt, std::array<double, 2>{900, 3000});
    // Uniform weights, all inside or all outside, give the same level-0 coefficients; the partial
    // range weights the perturbed point apart and moves a by more than 0.1%.
    for (int64_t i = 0; i < 3; ++i) EXPECT_NEAR(inside(0, i), outside(0, i), 1e-5 * std::abs(inside(0, i)));
    EXPECT_GT(std::abs(inside(0, 0) - partly(0, 0)), 1e-3 * std::abs(inside(0, 0)));
    // Measurement band 5 has no table plane: index error.
    r._measure_ch = NdArray<double>{5.0};
    EXPECT_THROW(r.apda_qualut(), IndexError);
    // A one-dimensional table is rejected with a shape error and a fatal log line.
    r._lutconv = NdArray<float>(Shape{2}, 0.0f);
    EXPECT_THROW(r.apda_qualut(), ShapeError);
    EXPECT_TRUE(pr.log().contains(LogLevel::Fatal, "wrong dimensioning of LUT"));
}

TEST(ApdaIter, OneValidPixelIsAProblematicCellTwoAreInverted) {
    for (int valid : {1, 2}) {
        Processor pr;
        VQR_Retrieval& r = *pr.r;
        setUpCell(r, 2, 3);
        // The first `valid` pixels get model(1500); the rest have ratio 0, which counts as
        // invalid.
        setCubes(r, [&](int64_t p) { return p < valid ? model(1500) : 0.0; });
        const NdArray<float> zero(Shape{2, 3}, 0.0f);
        // Zero heights and a zero DEM put every pixel at the lowest level.
        const NdArray<int32_t> w = r.apda_iter(2, zero, zero, false, std::nullopt);
        const int problem = static_cast<int>(pr.log().texts(LogLevel::Info).size());
        // A single valid pixel marks the cell as problematic: one info line, and every pixel set
        // to 1000.
        if (valid == 1) {
            EXPECT_EQ(w.vec(), std::vector<int32_t>(6, 1000));
            EXPECT_EQ(problem, 1);
            EXPECT_TRUE(pr.log().contains(LogLevel::Info, "problematic tile detected, reset scaled water vapor map to W=1000"));
        } else {
            EXPECT_EQ(problem, 0);
            // Two valid pixels are enough to invert; both recover 1500 within 1.
            EXPECT_NEAR(w[0], 1500, 1);
            EXPECT_NEAR(w[1], 1500, 1);
            EXPECT_EQ(w[2], 0);  // invalid first ratio
        }
    }
}

TEST(ApdaIter, RatioOfOneIsValidJustAboveOneIsNot) {
    // Smallest float above 1.
    const float above = std::nextafter(1.0f, 2.0f);
    for (float ratio : {1.0f, above}) {
        Processor pr;
        VQR_Retrieval& r = *pr.r;
        setUpCell(r, 1, 4);
        // Pixels 2 and 3 carry model(2000), so the cell has valid pixels besides the two probes.
        setCubes(r, [&](int64_t p) { return p < 2 ? static_cast<double>(ratio) : model(2000); });
        // Written in float, so the measurement stays just above the reference of 100 when the
        // ratio is above 1.
        r._measurement_cube[0] = 100.0f * ratio;
        r._measurement_cube[1] = 100.0f * ratio;
        const NdArray<float> zero(Shape{1, 4}, 0.0f);
        const NdArray<int32_t> w = r.apda_iter(1, zero, zero, false, std::nullopt);
        // Ratio 1 lies above a = 0.9: no finite W, returned as 0; the others are inverted.
        EXPECT_EQ(w[0], 0);
        EXPECT_NEAR(w[3], 2000, 1) << ratio;
    }
    // Two pixels, both just above 1 and the others 0: no valid ratio at all.
    Processor pr;
    VQR_Retrieval& r = *pr.r;
    setUpCell(r, 1, 4);
    // Two probes just above 1 and two zero ratios leave no valid pixel, so the cell resets to
    // 1000.
    setCubes(r, [&](int64_t p) { return p < 2 ? static_cast<double>(above) : 0.0; });
    const NdArray<float> zero(Shape{1, 4}, 0.0f);
    EXPECT_EQ(r.apda_iter(2, zero, zero).vec(), std::vector<int32_t>(4, 1000));
}

TEST(ApdaIter, ColumnPositionsPerHeightBand) {
    Processor pr;
    VQR_Retrieval& r = *pr.r;
    setUpCell(r, 1, 8);
    // At level 0 the columns are 400, 1000, 2000 and 2900: 1500 is position 1.5, 400 is 0, 300
    // clamps to 0, 2900 is 3, and 3350 extends the last step of 900 to 3.5.
    const double ws[] = {1500, 400, 300, 2900, 3350, 1500, 1500, 1500};
    setCubes(r, [&](int64_t p) { return model(ws[p]); });
    NdArray<float> h(Shape{1, 8}, 0.0f), dem(Shape{1, 8}, 0.0f);
    // Pixels 5 and 6 (DEM at the top height, or NaN) fall in no height band and get position 1.
    dem[5] = 3500.0f;  // at the top height: in no band
    dem[6] = kNaN;
    // DEM 1200 lies between heights 1000 and 1500, so _wvrange takes the level-2 columns 320, 800,
    // 1600, 2320.
    dem[7] = 1200.0f;  // band 2, the highest band holding a pixel
    h[7] = 2.4f;
    r.apda_iter(2, h, dem, false, std::nullopt);
    const float expected[] = {1.5f, 0.0f, 0.0f, 3.0f, 3.5f, 1.0f, 1.0f};
    for (int p = 0; p < 7; ++p) EXPECT_NEAR(r._w_pos_it[p], expected[p], 2e-4) << p;
    ASSERT_EQ(r._wvrange.size(), 4);
    for (int64_t k = 0; k < 4; ++k) EXPECT_EQ(r._wvrange[k], r._lutconv(0, k, 2, 0));
}

TEST(ApdaIter, SmoothingOnlyAbove100RowsWithABoxOfHalfTheNarrowSideUpTo10) {
    struct Case {
        int64_t rows, cols, mixed;
    };
    // Rows, columns, and how many columns of row 50 have a position that is neither 1.5 nor 2.5.
    for (const Case& c : {Case{100, 30, 0}, Case{101, 30, 9}, Case{101, 7, 2}, Case{101, 1, 0}}) {
        Processor pr;
        VQR_Retrieval& r = *pr.r;
        setUpCell(r, c.rows, c.cols);
        // The left half has W = 1500 (position 1.5), the right half 2450 (position 2 + 450 / 900 =
        // 2.5).
        const int64_t half = c.cols / 2;
        setCubes(r, [&](int64_t p) { return model(p % c.cols < half ? 1500.0 : 2450.0); });
        const NdArray<float> zero(Shape{c.rows, c.cols}, 0.0f);
        // 100 rows stay unsmoothed; at 101 rows a box of half the narrow side, capped at 10, blurs
        // the step: 30 columns give a box of 10 and 9 mixed columns, 7 give 3 and 2, and 1 column
        // has no step at all.
        r.apda_iter(2, zero, zero);
        // Positions 1.5 and 2.5 away from the step; in between only where the box reaches it.
        int64_t mixed = 0;
        for (int64_t col = 0; col < c.cols; ++col) {
            const float v = r._w_pos_it(50, col);
            if (std::abs(v - 1.5f) > 1e-3f && std::abs(v - 2.5f) > 1e-3f) ++mixed;
        }
        EXPECT_EQ(mixed, c.mixed) << c.rows << " x " << c.cols;
    }
}

// A refit that fails keeps the first coefficients; a first fit that fails ends the cell.
class FailingRefit : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    // Counts fit calls; the second one, the refit, returns an empty array as a failed fit.
    int calls = 0;
    NdArray<float> apda_qualut(std::optional<int64_t> g, std::optional<bool> two, std::optional<std::array<double, 2>> rng) override {
        ++calls;
        if (calls == 2) return NdArray<float>(Shape{0});
        return VQR_Retrieval::apda_qualut(g, two, rng);
    }
};

TEST(ApdaIter, FailingFits) {
    {
        Processor pr;
        VQR_Retrieval& r = *pr.r;
        setUpCell(r, 1, 3);
        // A NaN in the measurement table breaks the first fit: one warning, the problematic-tile
        // message, and 1000 everywhere.
        r._lutconv(2, 1, 0, 0) = kNaN;
        setCubes(r, [](int64_t) { return model(1500); });
        const NdArray<float> zero(Shape{1, 3}, 0.0f);
        EXPECT_EQ(r.apda_iter(2, zero, zero).vec(), std::vector<int32_t>(3, 1000));
        EXPECT_EQ(pr.log().texts(LogLevel::Warning).size(), 1u);
        EXPECT_TRUE(pr.log().contains(LogLevel::Info, "problematic tile detected, reset scaled water vapor map to W=1000"));
    }
    // pr supplies the configuration and fp adopts the FailingRefit; f stays valid, because moving
    // the unique_ptr does not move the object.
    Processor pr(nullptr);
    auto failing = std::make_unique<FailingRefit>(pr.config, host::makeDefaultTables(4, 4, 20));
    FailingRefit& f = *failing;
    Processor fp(std::move(failing));
    setUpCell(f, 1, 3);
    setCubes(f, [](int64_t) { return model(1500); });
    const NdArray<float> zero(Shape{1, 3}, 0.0f);
    const NdArray<int32_t> w = f.apda_iter(2, zero, zero, false, std::nullopt);
    // After the failed refit the first coefficients (8 levels x 3) are kept, _coef1 stays empty,
    // and pixel 0 still inverts to 1500.
    EXPECT_EQ(f.calls, 2);
    EXPECT_EQ(f._coef1.size(), 0);
    EXPECT_EQ(f._coef.shape(), (Shape{8, 3}));
    EXPECT_NEAR(w[0], 1500, 1);
}

// Records the range passed to each fit call, then runs the real fit.
class RangeRecorder : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    std::vector<std::optional<std::array<double, 2>>> ranges;
    NdArray<float> apda_qualut(std::optional<int64_t> g, std::optional<bool> two, std::optional<std::array<double, 2>> rng) override {
        ranges.push_back(rng);
        return VQR_Retrieval::apda_qualut(g, two, rng);
    }
};

TEST(ApdaIter, RefitRangeStartsAtZeroWhenAPixelWasNotInverted) {
    Processor pr;
    RangeRecorder r(pr.config, host::makeDefaultTables(4, 4, 20));
    setUpCell(r, 1, 4);
    const double ws[] = {1500, 2500, 1800, 0};
    // Pixels 0 to 2 invert to 1500, 2500 and 1800; pixel 3's negative ratio is not inverted.
    setCubes(r, [&](int64_t p) { return p < 3 ? model(ws[p]) : -0.1; });
    const NdArray<float> zero(Shape{1, 4}, 0.0f);
    const NdArray<int32_t> w = r.apda_iter(2, zero, zero, false, std::nullopt);
    // Two fits: the first has no range, the refit runs over [0, largest W], starting at 0 because
    // one pixel stayed at 0.
    ASSERT_EQ(r.ranges.size(), 2u);
    EXPECT_FALSE(r.ranges[0].has_value());
    ASSERT_TRUE(r.ranges[1].has_value());
    EXPECT_EQ((*r.ranges[1])[0], 0.0);
    EXPECT_NEAR((*r.ranges[1])[1], 2500.0, 0.5);
    EXPECT_NEAR(w[1], 2500, 1);
    EXPECT_EQ(w[3], 0);
}

TEST(ApdaIter, ConversionToIntegers) {
    // Truncates toward zero: 99.9 becomes 99 and -0.5 becomes 0.
    EXPECT_EQ(waterVapourInt(99.9f), 99);
    EXPECT_EQ(waterVapourInt(-0.5f), 0);
    // NaN and infinity map to 0, while finite values outside the int32 range saturate at its ends.
    EXPECT_EQ(waterVapourInt(kNaN), 0);
    EXPECT_EQ(waterVapourInt(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(waterVapourInt(3e9f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(waterVapourInt(-3e9f), std::numeric_limits<int32_t>::lowest());
    const double x[] = {1, 3, 7};
    // Positions are zero-based and linear between entries: 1.5 lies halfway from 3 to 7, giving 5;
    // past the last entry is a domain error.
    EXPECT_EQ(interpolateLevels(x, 3, 1.0), 3.0);
    EXPECT_EQ(interpolateLevels(x, 3, 1.5), 5.0);
    EXPECT_EQ(interpolateLevels(x, 3, 2.0), 7.0);
    EXPECT_THROW(interpolateLevels(x, 3, 2.5), DomainError);
}

}  // namespace
}  // namespace vqr
