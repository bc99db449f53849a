// Blue path-radiance rescaling: the reference-pixel minimum and share, the clear strip pixels,
// the statuses, the limiter and its log lines, the disabler and the silent trial.
//
// The all-visibility atmosphere has no ground term (E0 = Ed = 0), so the required path
// radiance is the measured radiance: c1 · DN = DN / 16 with the adjacency weight 0.
#include <gtest/gtest.h>

#include <cmath>

#include "aerosol/checks_fixture.h"
#include "cirrus/cirrus_removal.h"

namespace vqr {
namespace {

using testing::ChecksProcessor;

// The tile holds 2000 pixels; reset makes pixels 0 to 999 the reference pixels, so indices such as
// 1500 and 1999 used below are clear-scene pixels outside the reference list.
constexpr int64_t kRows = 40, kCols = 50, kN = kRows * kCols;

// Each test calls reset, changes its inputs, then calls run. Run installs the bands, so edits to
// blue and red made after reset still reach the processor.
struct ScalePath : ::testing::Test {
    std::unique_ptr<ChecksProcessor> p;
    NdArray<uint16_t> blue, red;
    size_t stamps0 = 0;

    void SetUp() override { reset(); }
    // 1000 reference pixels (the first 1000 of the tile) predicting 2 % red; blue DN 176 gives
    // a required path radiance of 11 against the model's 10.
    void reset(int64_t nref = 1000) {
        // A new processor on each reset keeps statuses, call counters, logs and config values from
        // leaking from one table case into the next.
        p = testing::makeChecksProcessor(kRows, kCols);
        PixelList l;
        for (int64_t i = 0; i < nref; ++i) l.push_back(i);
        p->_mlistref = l;
        p->_npref = nref;
        // Every reference pixel gets a predicted reflectance of 2.0. An entry of 0 removes that
        // pixel from the count, as the first test shows.
        p->_reflref_vect = NdArray<float>(Shape{nref}, 2.0f);
        p->_ratio_blu_red = 0.5;
        p->_meanvi = 45;
        // Worked value: 176 x 0.0625 = 11, one above the model path radiance of 10, so the
        // unclipped factor is 1.1.
        blue = NdArray<uint16_t>(Shape{kRows, kCols}, 176);
        red = NdArray<uint16_t>(Shape{kRows, kCols}, 100);
    }
    void run() {
        p->setBand(1, blue);
        p->setBand(3, red);
        // Logs are cleared and the timestamp count is saved just before the call, so infos and
        // stamps see only what this call wrote.
        p->logs().clear();
        stamps0 = p->cfg->timestamps().size();
        p->scale_path_radiance_wfov();
    }
    std::vector<std::string> stamps() const {
        const auto& all = p->cfg->timestamps();
        // Only timestamps from the saved index on are returned, since the configuration may
        // already hold earlier entries.
        return {all.begin() + static_cast<std::ptrdiff_t>(stamps0), all.end()};
    }
    std::vector<std::string> infos() { return p->logs().texts(LogLevel::Info); }
};

TEST_F(ScalePath, ReferencePixelMinimumAndShare) {
    struct Case {
        int64_t nref, npref;
        float zeroAt;  // an entry with predicted reflectance 0 does not count (-1: none)
        int64_t status;
    };
    // The cases trace the minimum and the share. 999 counted pixels fail and 1000 pass. 1000 of
    // 4000 predicted (25 %) passes, while 1000 of 4001 fails. A zero entry among 1001 leaves 1000
    // and passes; among 1000 it leaves 999 and fails.
    const Case cases[] = {
        {999, 999, -1, -1}, {1000, 1000, -1, 0}, {1000, 4000, -1, 0}, {1000, 4001, -1, -1}, {1001, 1001, 5, 0},
        {1000, 1000, 5, -1},
    };
    for (const Case& c : cases) {
        reset(c.nref);
        p->_npref = c.npref;
        if (c.zeroAt >= 0) p->_reflref_vect[static_cast<int64_t>(c.zeroAt)] = 0.0f;
        run();
        EXPECT_EQ(p->_iscale_path, c.status) << c.nref << " " << c.npref;
        // The atmosphere is refreshed once exactly in the cases that pass both the minimum and the
        // share, and not at all when either fails.
        EXPECT_EQ(p->altit3vCalls, c.status == 0 ? 1 : 0);
    }
}

TEST_F(ScalePath, BrightRedPixelsLeaveTheClearSetOnlyWhenMoreThanOne) {
    // Adjacency weight 1: the required radiance depends on the clear-scene blue mean. Bright red
    // pixels (600 > 5 x 100) carry blue 1176.
    struct Case {
        int bright;
        double lp_blu;
    };
    // With one bright pixel the scene mean is (1999 x 176 + 1176) / 2000 = 176.5, while the
    // reference mean stays 176, giving 0.0625 x (176 - 0.25). With two, the bright pixels drop
    // out, the scene mean is 176 again and the result is 11.
    const Case cases[] = {{0, 11.0}, {1, 0.0625 * (176.0 + 0.5 * (176.0 - 176.5))}, {2, 11.0}};
    for (const Case& c : cases) {
        reset();
        p->qx = 1.0f;
        for (int k = 0; k < c.bright; ++k) {
            // Pixels 1500 and 1501 are outside the reference list, so only the clear-scene mean
            // can change.
            red[1500 + k] = 600;
            blue[1500 + k] = 1176;
        }
        run();
        EXPECT_DOUBLE_EQ(p->_lp_blu, c.lp_blu) << c.bright;
    }
}

TEST_F(ScalePath, CloudsAndZeroBlueLeaveTheClearSet) {
    reset();
    p->qx = 1.0f;
    for (int64_t i = 1000; i < 1100; ++i) blue[i] = 0;        // zero blue: excluded
    PixelList cloud;
    for (int64_t i = 1100; i < 1300; ++i) {
        cloud.push_back(i);
        blue[i] = 5000;
    }
    // The 200 cloud pixels at DN 5000 would raise the scene mean if they were kept. The expected
    // 11 shows that both the zero-blue pixels and the cloud pixels are left out of the clear set.
    p->_mlist_cloud = cloud;
    p->_np_cloud = 200;
    run();
    EXPECT_DOUBLE_EQ(p->_lp_blu, 11.0);

    // Every pixel cloud: no clear pixel, status -1, the strip atmosphere left in place.
    reset();
    PixelList all;
    for (int64_t i = 0; i < kN; ++i) all.push_back(i);
    p->_mlist_cloud = all;
    p->_np_cloud = kN;
    // The STARTED state selects the trial path. Even there, no double ratio is stored when the
    // clear set is empty.
    p->set_aerosol_detection("STARTED");
    run();
    EXPECT_EQ(p->_iscale_path, -1);
    EXPECT_EQ(p->_sc_lp_blu, 1.0);
    EXPECT_FALSE(p->_dratio_aeros.has_value());
    // The atmosphere refresh still runs once before the empty clear set is found, which is why the
    // strip fields below are checked.
    EXPECT_EQ(p->altit3vCalls, 1);
    EXPECT_EQ(p->_lph.rank(), 3);
    EXPECT_EQ(p->_bxx_band, 1);
    EXPECT_DOUBLE_EQ(p->_refl_blu_av, 0.015);
}

TEST_F(ScalePath, NonPositiveRequiredPathRadianceGivesStatusOne) {
    // Blue DN 0 at the reference pixels: the required radiance is c0.
    for (double c0 : {-0.001, 0.0, 0.001}) {
        for (int disabler : {0, 1}) {
            reset();
            for (int64_t i = 0; i < 1000; ++i) blue[i] = 0;
            (*p->_c0)[1] = c0;
            p->cfg->setInt("scaling_disabler", disabler);
            run();
            EXPECT_DOUBLE_EQ(p->_lp_blu, c0);
            // Status 1 is reached before the disabler matters. For a positive requirement the
            // disabler turns status 0 into -1 and leaves the factor at 1.
            const int64_t status = c0 > 0.0 ? (disabler ? -1 : 0) : 1;
            EXPECT_EQ(p->_iscale_path, status) << c0 << " " << disabler;
            EXPECT_EQ(p->_sc_lp_blu, c0 > 0.0 && !disabler ? 0.9 : 1.0) << c0;  // 1e-4 clipped
            EXPECT_EQ(p->cfg->getReal("sc_lp_blu"), c0 > 0.0 && !disabler ? 0.9 : 1.0);
            const std::vector<std::string> want =
                status == -1 ? std::vector<std::string>{"VQR_Retrieval: the rescaling of path radiance in blue band has been disabled by configuration"}
                : status == 0 ? std::vector<std::string>{"The rescaling factor is clipped as it exceeds +/- 10 % variation"}
                              : std::vector<std::string>{};
            // Status 1 writes no timestamp, status -1 writes the disabled line and status 0 writes
            // the clipping line.
            EXPECT_EQ(stamps(), want) << c0 << " " << disabler;
        }
    }
}

TEST_F(ScalePath, LimiterAndLogLines) {
    struct Case {
        uint16_t dn;
        int limiter;
        double factor;
        std::vector<std::string> logs;
        bool clipped;
    };
    // Traced: DN 176, 192, 144, 170 and 161 give 11, 12, 9, 10.625 and 10.0625 against 10. With
    // the limiter on, 1.1 and 0.9 sit on the bounds and pass unclipped, and 1.2 is clipped to 1.1
    // with a timestamp; each of these logs a computed-factor line first. With the limiter off the
    // raw ratio is kept and only the rescaled line appears.
    const Case cases[] = {
        {176, 1, 1.1,
         {"Computed path radiance for blue band rescaling factor: 1.1", "path radiance for blue band rescaled from 1.0 to: 1.1"},
         false},
        {192, 1, 1.1,
         {"Computed path radiance for blue band rescaling factor: 1.2", "path radiance for blue band rescaled from 1.0 to: 1.1"},
         true},
        {144, 1, 0.9,
         {"Computed path radiance for blue band rescaling factor: 0.9", "path radiance for blue band rescaled from 1.0 to: 0.9"},
         false},
        {192, 0, 1.2, {"path radiance for blue band rescaled from 1.0 to: 1.2"}, false},
        {170, 0, 1.0625, {"path radiance for blue band rescaled from 1.0 to: 1.0625"}, false},
        {161, 0, 1.00625, {"path radiance for blue band rescaled from 1.0 to: 1.00625"}, false},
    };
    for (const Case& c : cases) {
        reset();
        blue.fill(c.dn);
        p->cfg->setInt("scaling_limiter", c.limiter);
        run();
        EXPECT_EQ(p->_iscale_path, 0);
        EXPECT_DOUBLE_EQ(p->_sc_lp_blu, c.factor) << c.dn;
        EXPECT_EQ(p->cfg->getReal("sc_lp_blu"), p->_sc_lp_blu);
        EXPECT_EQ(infos(), c.logs) << c.dn;
        EXPECT_EQ(stamps().size(), c.clipped ? 1u : 0u) << c.dn;
        // Only the blue band is rescaled; the red path radiance keeps the model value 10.
        EXPECT_EQ(p->_lp_red, 10.0);
        EXPECT_EQ(p->_keff, p->_iav_ele_ref);
    }
}

TEST_F(ScalePath, TrialStoresOnlyTheDoubleRatio) {
    // Worked ratio: blue 12 over red 20 is 0.6, and dividing by the blue-to-red ratio 0.5 gives
    // 1.2.
    blue.fill(192);  // required blue 12
    red.fill(320);   // required red 20 (no ground term)
    // Band position 3 (red) gets a model path radiance of 20 and every other band gets 10.
    p->lpx = [](int64_t pos) { return pos == 3 ? 20.0f : 10.0f; };
    p->set_aerosol_detection("STARTED");
    run();
    ASSERT_TRUE(p->_dratio_aeros.has_value());
    EXPECT_DOUBLE_EQ(*p->_dratio_aeros, (12.0 / 20.0) / 0.5);
    EXPECT_EQ(p->_iscale_path, 0);
    // In the trial the factor, its config copy, the logs and the timestamps stay untouched; only
    // the double ratio and the red scene radiance are stored.
    EXPECT_EQ(p->_sc_lp_blu, 1.0);
    EXPECT_EQ(p->cfg->getReal("sc_lp_blu"), 1.0);
    EXPECT_TRUE(p->logs().records().empty());
    EXPECT_TRUE(stamps().empty());
    EXPECT_DOUBLE_EQ(p->_lp_red_scene, 20.0);
}

TEST_F(ScalePath, ZeroPathRadiancesGiveNoRatioOrFactor) {
    struct Case {
        float lpBlue, lpRed;
        uint16_t redDn;
        bool trial;
    };
    // The cases cover zero model blue, zero model red and zero measured red, with and without the
    // trial as listed. Every one must end with status -1 and no ratio.
    const Case cases[] = {{0.0f, 20.0f, 320, false}, {0.0f, 20.0f, 320, true}, {10.0f, 0.0f, 320, true},
                          {10.0f, 20.0f, 0, true},   {10.0f, 20.0f, 0, false}};
    for (const Case& c : cases) {
        reset();
        red.fill(c.redDn);
        // Pixel 1999 lies outside the reference list, so the reference pixels still read redDn.
        red[1999] = 1;  // a clear pixel with data in red
        p->lpx = [c](int64_t pos) { return pos == 3 ? c.lpRed : pos == 1 ? c.lpBlue : 10.0f; };
        if (c.trial) p->set_aerosol_detection("STARTED");
        run();
        EXPECT_EQ(p->_iscale_path, -1) << c.lpBlue << " " << c.lpRed << " " << c.redDn << " " << c.trial;
        EXPECT_EQ(p->_sc_lp_blu, 1.0);
        EXPECT_FALSE(p->_dratio_aeros.has_value());
        EXPECT_EQ(p->cfg->getReal("sc_lp_blu"), 1.0);
        EXPECT_TRUE(infos().empty());
    }
}

TEST_F(ScalePath, CirrusRemovedFromBothBands) {
    // Cirrus of apparent reflectance 0.01 / gamma everywhere: the blue DN fall by the
    // equivalent of 0.01 reflectance, so the required radiance falls by 0.01 Es cos / pi.
    p->_icirrus = 1;
    // Gamma is 0.5 at all five wavelengths, so the scale applied to the cirrus band is the same at
    // whichever wavelength it is taken.
    p->_arr_gamma = NdArray<double>{0.5, 0.5, 0.5, 0.5, 0.5};
    p->_wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
    p->_rho_cir_app = NdArray<int16_t>(Shape{kRows, kCols}, 50);  // 0.005 / 0.5 = 0.01
    // The limiter is off so the factor is not clipped; the check below is on the required radiance
    // only.
    p->cfg->setInt("scaling_limiter", 0);
    run();
    const double mus = static_cast<double>(cosSolarZenith(*p->_solze));
    // The expected corrected DN is rounded to float before scaling by 0.0625, and the 1e-4
    // tolerance absorbs the remaining rounding.
    const double dn = static_cast<float>(176.0 - 0.01 * p->_es->at(1) * mus / (M_PI * 0.0625));
    EXPECT_NEAR(p->_lp_blu, 0.0625 * dn, 1e-4);
}

TEST_F(ScalePath, TiltedStripTakesItsOwnPixelsAndTheLastOfADuplicate) {
    // View zenith 20 to 0 degrees: the strip is columns 25 .. 49. The reference list runs
    // backwards, holds pixels left of the strip, and names two strip pixels twice.
    const int64_t rows = 80, cols = 50, c1 = 25;
    p = testing::makeChecksProcessor(rows, cols);
    p->_itilt = 1;
    // View zenith falling from 20 to 0 degrees across the width places the near-nadir strip at
    // columns 25 to 49 of the 50.
    p->cfg->set("vza_arr", Value(Value::List{Value(std::vector<double>{20.0, 0.0}), Value(std::vector<double>{20.0, 0.0})}));
    p->_ratio_blu_red = 0.5;
    p->_meanvi = 45;
    p->qx = 1.0f;
    blue = NdArray<uint16_t>(Shape{rows, cols});
    red = NdArray<uint16_t>(Shape{rows, cols}, 100);
    // Blue rises with the column and cycles with the row, so the reference and scene means differ
    // when pixel a or the cloud pixels are dropped.
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) blue(r, c) = static_cast<uint16_t>(100 + c + r % 3);
    PixelList cloud;
    for (int64_t c = 0; c < 10; ++c) {
        // Cloud pixels in row 5, columns 25 to 34, have DN 5000. The ten cloud pixels to their
        // left are outside the strip and cannot affect its mean.
        cloud.push_back(5 * cols + c1 + c);  // in the strip
        blue(5, c1 + c) = 5000;
    }
    for (int64_t c = 0; c < 10; ++c) cloud.push_back(6 * cols + c);  // left of it
    p->_mlist_cloud = cloud;
    p->_np_cloud = 20;

    // a = pixel 530 (row 10, column 30) and b = pixel 1040 (row 20, column 40), both inside the
    // strip.
    const int64_t a = 10 * cols + 30, b = 20 * cols + 40;  // a: last value 0; b: last value 2
    PixelList refs;
    std::vector<float> refl;
    for (int64_t i = rows * cols - 1; i >= 0; --i) {
        // Every strip pixel is a reference. Every fourth pixel left of the strip is also listed,
        // but the expected mean ignores those.
        if (i % cols >= c1 || i % 4 == 0) {
            refs.push_back(i);
            refl.push_back(i == b ? 0.0f : 2.0f);
        }
    }
    // a first appears with 2.0 and last with 0.0; b first with 0.0 and last with 2.0. The expected
    // sums drop a and keep b, so the last entry for a pixel decides.
    refs.push_back(a);
    refl.push_back(0.0f);
    refs.push_back(b);
    refl.push_back(2.0f);
    p->_mlistref = refs;
    p->_npref = static_cast<int64_t>(refs.size());
    p->_reflref_vect = NdArray<float>(Shape{static_cast<int64_t>(refl.size())}, refl);
    run();

    double refSum = 0.0, sceneSum = 0.0;
    int64_t nRef = 0, nScene = 0;
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = c1; c < cols; ++c) {
            const int64_t i = r * cols + c;
            // The reference mean covers the strip without a; the scene mean covers the strip
            // without the ten cloud pixels.
            if (i != a) {
                refSum += blue[i];
                ++nRef;
            }
            if (!(r == 5 && c < c1 + 10)) {
                sceneSum += blue[i];
                ++nScene;
            }
        }
    const float refAv = static_cast<float>(refSum / static_cast<double>(nRef));
    const float sceneAv = static_cast<float>(sceneSum / static_cast<double>(nScene));
    const double d2 = p->cfg->getReal("d2");
    EXPECT_EQ(p->_iscale_path, 0);
    // The expected value has the same form as in the bright-pixel case, scaled by the configured
    // d2.
    EXPECT_DOUBLE_EQ(p->_lp_blu, d2 * (0.0625 * (static_cast<double>(refAv) + 0.5 * static_cast<double>(refAv - sceneAv))));
}

}  // namespace
}  // namespace vqr
