// The stage sequence of process(), observed through a processor whose stages record calls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interfaces/errors.h"
#include "numerics/visibility_index.h"
#include "recording_processor.h"

namespace vqr::testing {
namespace {

using Texts = std::vector<std::string>;

// Stamp texts, named in the order they can appear; the tests compare whole stamp sequences built
// from them.
const std::string T1 = "VQR_Retrieval: end of calculation terrain maps";
const std::string T2 = "VQR_Retrieval: start of AOT retrieval at 550nm";
const std::string T3 = "VQR_Retrieval: end of internal classification";
const std::string T4 = "VQR_Retrieval: end of interpolation LUTs";
const std::string T5 = "VQR_Retrieval: end retrieving reference pixels for dark areas";
const std::string T6 = "VQR_Retrieval: end of check for negative reflectance pixels";
const std::string T7 = "VQR_Retrieval: end of check for dense bright vegetation pixels";
const std::string T8 = "VQR_Retrieval: end of visibility index calculation";
const std::string T9 = "VQR_Retrieval: end of receiving atmospheric functions for all altitudes and visibilities";
const std::string T10 = "VQR_Retrieval: start of resampling visibility for 10 m resolution";
const std::string T11 = "VQR_Retrieval: end of resampling visibility for 10 m resolution";
const std::string T12 = "VQR_Retrieval: end of AOT retrieval at 550nm";
const std::string T13 = "VQR_Retrieval: start of water vapour retrieval";
const std::string T14 = "VQR_Retrieval: end of water vapour retrieval preparation";
const std::string T15 = "VQR_Retrieval: end of water vapour retrieval";
const std::string T16 = "VQR_Retrieval: preparation of surface reflectance retrieval";
const std::string T17 = "VQR_Retrieval: end of surface reflectance retrieval preparation";
const std::string T18 = "VQR_Retrieval: end of surface reflectance retrieval";
const std::string T19 = "VQR_Retrieval: end of rho retrieval step 2";
const std::string T20 = "VQR_Retrieval: rho retrieval step 2 has been disabled by configuration";

// The end of every full run, from the water-vapour stage on.
const Texts kFullEnd = {T12, T13, T14, T15, T16, T17, T18, T19};
// Stage calls from the water-vapour preparation to postprocess, recorded in this order at the end
// of every full run.
const Texts kFullEndCalls = {"prepare_wv_retrieval", "wv_retrieval_apda1", "prepare_rho_retrieval", "rho_retrieval_step1",
                             "rho_retrieval_step2", "log_file3", "postprocess"};

// Concatenates two text lists; the left one is taken by value and extended.
Texts operator+(Texts a, const Texts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Driver : public ::testing::Test {
protected:
    // A fresh processor over a 12 × 10 tile by default, with the construction record cleared from
    // its log.
    RecordingProcessor& make(double resolution, int64_t rows = 12, int64_t cols = 10) {
        p = std::make_unique<RecordingProcessor>(host::makeDefaultConfig(resolution),
                                                 host::makeDefaultTables(rows, cols, resolution));
        p->log().clear();
        return *p;
    }
    const Texts& stamps() const { return p->cfg->timestamps(); }
    std::unique_ptr<RecordingProcessor> p;
};

TEST_F(Driver, TwentyMetresWithoutDemRunsEveryStageInOrder) {
    auto& r = make(20);
    r._visib_forced = 0.0;  // no forced visibility: no checks, the index of the configured one
    r.process();
    // altit3v_atm runs twice, before and after masking, and the reference-pixel step is called
    // with argument 0.
    EXPECT_EQ(r.calls, (Texts{"open_input3", "checkConfiguration", "checkDem", "dtm_flat", "altit3_atm", "altit3v_atm",
                              "masking_hx", "altit3v_atm", "ref_pixel_wfov(0)", "ref_pixel_vi_map_wfov"} +
                        kFullEndCalls));
    EXPECT_EQ(stamps(), (Texts{T1, T2, T3, T4, T5, T8} + kFullEnd));
    EXPECT_TRUE(r.tab->acMode());
    EXPECT_EQ(r._itarget, 1);
    // Time stamps count 1, 2, 3, ... in the in-memory configuration.
    EXPECT_EQ(r._time_dem, 1.0);
    EXPECT_EQ(r._time_masking, 3.0);
    EXPECT_EQ(r._time_vismap, 6.0);
    EXPECT_EQ(r._time_wvmap, 10.0);
    EXPECT_EQ(r._time_scene, 14.0);
    // Nadir geometry of the default grids: mean sun zenith, everything else 0.
    EXPECT_EQ(r._thv, 0.0f);
    EXPECT_EQ(r._phiv, 0.0f);
    EXPECT_EQ(r._solze, 35.3f);
    EXPECT_EQ(r._solaz, 0.0f);
    EXPECT_EQ(r._ny_cell, 1);
    EXPECT_EQ(r._nx_cell, 1);
    // Cell bounds are inclusive: columns 0 to 9 and rows 0 to 11 of the 12 × 10 tile.
    EXPECT_EQ(r._xcell, (NdArray<int64_t>(Shape{1, 2}, {0, 9})));
    EXPECT_EQ(r._ycell, (NdArray<int64_t>(Shape{1, 2}, {0, 11})));
    EXPECT_EQ(r._atmDataFn, r.cfg->getText("atmDataFn"));
    EXPECT_EQ(r._visib, 40.0);
    EXPECT_EQ(r._visib_vnir, 40.0);
    // Without a forced visibility, the mean index is that of the configured 40 km in the extended
    // grid.
    EXPECT_EQ(r._meanvi, indexvis(40.0, r._nvisx, r._vis_reg));
    EXPECT_TRUE(r.log().records().empty());
}

TEST_F(Driver, RunsWithTheRealSetUpOfTheDefaultScene) {
    for (double resolution : {20.0, 60.0, 10.0}) {
        SCOPED_TRACE(resolution);
        auto& r = make(resolution, 12, 10);
        // realSetup runs the real stage set-up; a constant VIS raster of 20 is supplied so the 10
        // m run has an index to read.
        r.realSetup = true;
        r.tab->setBand(BandId::VIS, Raster(NdArray<uint8_t>(Shape{12, 10}, uint8_t{20})));
        r.process();
        EXPECT_EQ(r._n_rows, 12);
        EXPECT_EQ(r._n_cols, 10);
        EXPECT_EQ(r.calls.back(), "postprocess");
        EXPECT_EQ(stamps().back(), T19);
        EXPECT_TRUE(r.log().texts(LogLevel::Fatal).empty()) << r.log().texts(LogLevel::Fatal).front();
    }
}

TEST_F(Driver, ConfiguredVisibilityIsRestoredAfterClassification) {
    auto& r = make(20);
    // The hooks change _visib during classification and the atmospheric step, but the configured
    // 40 km must come back in both saved fields.
    r.hooks["masking_hx"] = [](RecordingProcessor& q) { q._visib = 7.0; };
    r.hooks["altit3v_atm"] = [](RecordingProcessor& q) { q._visib = 99.0; };
    r.process();
    EXPECT_EQ(r._visib_vnir, 40.0);
    EXPECT_EQ(r._visib_save, 40.0);
}

TEST_F(Driver, TerrainResultsAndTheirMessages) {
    struct Case {
        std::optional<int64_t> result;
        Texts terrainCalls;
        Texts lines;
    };
    // Terrain outcomes: 0 keeps the DEM, no value falls back to flat terrain silently, 1 falls
    // back with an error, 2 keeps the DEM with two warnings, and 3 falls back with a message.
    const std::vector<Case> cases = {
        {0, {"dtm_array"}, {}},
        // A failed terrain set-up is replaced by flat terrain.
        {std::nullopt, {"dtm_array", "dtm_flat"}, {}},
        {1, {"dtm_array", "dtm_flat"}, {"Error with DEM"}},
        {2, {"dtm_array"}, {"DEM slope may have a lot of steps", "Processing continues, but results may have artifacts"}},
        {3, {"dtm_array", "dtm_flat"}, {"slopes below 6 degrees and max height difference below 300 m"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result ? std::to_string(*c.result) : "false");
        auto& r = make(20);
        // A DEM raster is present, so dtm_array runs instead of going straight to flat terrain.
        r.tab->setBand(BandId::DEM, Raster(NdArray<int16_t>(Shape{12, 10}, int16_t{100})));
        r.dtmResult = c.result;
        r._liback = {};
        r.process();
        // Terrain calls start after open_input3, checkConfiguration and checkDem, and are followed
        // at once by altit3_atm.
        const Texts terrain(r.calls.begin() + 3, r.calls.begin() + 3 + static_cast<long>(c.terrainCalls.size()));
        EXPECT_EQ(terrain, c.terrainCalls);
        EXPECT_EQ(r.calls[3 + c.terrainCalls.size()], "altit3_atm");
        EXPECT_EQ(r.log().texts(), c.lines);
        EXPECT_EQ(r.calls.back(), "postprocess");
    }
}

TEST_F(Driver, AllBackgroundSceneIsReportedAndGoesOn) {
    // A 4 × 5 tile has 20 pixels, and the hook lists every one of them as background.
    auto& r = make(20, 4, 5);
    r.hooks["dtm_flat"] = [](RecordingProcessor& q) {
        q._liback.clear();
        for (int64_t i = 0; i < 20; ++i) q._liback.push_back(i);
    };
    r.process();
    // An all-background scene is reported as fatal, yet the run still reaches postprocess.
    EXPECT_EQ(r.log().texts(LogLevel::Fatal), Texts{"scene has only background pixels"});
    EXPECT_EQ(r.calls.back(), "postprocess");
    EXPECT_EQ(stamps().front(), T1);
}

TEST_F(Driver, CirrusSwitchedOffByItsFactorStageKeepsHeightAndTransmittance) {
    // The real cirrus stages on a tile far too small for the factor: switched off, so the
    // height stage does not run and a fresh object keeps its defaults.
    auto& r = make(20);
    r.realSetup = true;
    r.cfg->set("icirrus", Value(int64_t{1}));
    r.tab->setBand(BandId::VIS, Raster(NdArray<uint8_t>(Shape{12, 10}, uint8_t{20})));
    // These hooks run the real cirrus stages instead of recording stubs.
    r.hooks["calc_rho_cir_app"] = [](RecordingProcessor& q) { q.VQR_Retrieval::calc_rho_cir_app(); };
    r.hooks["calc_gamma_cir"] = [](RecordingProcessor& q) { q.VQR_Retrieval::calc_gamma_cir(); };
    r.process();
    EXPECT_GT(r._np_land, 0);  // the factor stage ran
    EXPECT_EQ(r._icirrus, 0);
    EXPECT_EQ(r._rho_cir_app.shape(), (Shape{12, 10}));
    EXPECT_EQ(r._trwv945, 1.0);
    EXPECT_EQ(r._h1_cirrus, 20.0);
    EXPECT_EQ(r._gamma_cir, 0.0);
}

TEST_F(Driver, CirrusStepsFollowTheSwitchAsStagesChangeIt) {
    auto& r = make(20);
    r._icirrus = 1;
    r._trwv945 = 0.5;
    r._h1_cirrus = 12.0;
    r.hooks["calc_gamma_cir"] = [](RecordingProcessor& q) { q._icirrus = 0; };
    r.process();
    // The cirrus stages sit between flat terrain and altit3_atm. Switching the flag off inside
    // calc_gamma_cir skips the height stage, so transmittance and height keep their seeded values.
    EXPECT_EQ(Texts(r.calls.begin() + 4, r.calls.begin() + 7), (Texts{"calc_rho_cir_app", "calc_gamma_cir", "altit3_atm"}));
    EXPECT_EQ(r._trwv945, 0.5);
    EXPECT_EQ(r._h1_cirrus, 12.0);

    auto& off = make(20);
    off.process();
    // With the default flag off, no recorded call involves cirrus at all.
    for (const auto& call : off.calls) EXPECT_EQ(call.find("cir"), std::string::npos) << call;
}

TEST_F(Driver, TiltedGeometryComesFromTheStripEdge) {
    auto& r = make(20);
    r._itilt = 1;
    r.process();
    // Default grids: view zenith 2 and 7 in the first row, so the far corner of the first row.
    EXPECT_EQ(r._thv, 7.0f);
    EXPECT_EQ(r._phiv, 100.0f + 5.0f + 1.0f);
    // Tilted, the sun zenith is 35.6 rather than the 35.3 of the nadir run.
    EXPECT_FLOAT_EQ(*r._solze, 35.6f);
    EXPECT_EQ(r._solaz, 150.0f + 0.5f + 1.0f);
}

TEST_F(Driver, TrialRunEndsAfterTheAerosolStage) {
    for (double resolution : {20.0, 10.0}) {
        SCOPED_TRACE(resolution);
        auto& r = make(resolution);
        r.tab->setBand(BandId::VIS, Raster(NdArray<uint8_t>(Shape{12, 10}, uint8_t{20})));
        r._aerosolDetection = std::string("STARTED");
        r.process();
        // Above 10 m a trial run ends after the visibility-index map; at 10 m it ends after
        // masking, with the resampling stamp.
        if (resolution > 10) {
            EXPECT_EQ(r.calls.back(), "ref_pixel_vi_map_wfov");
            EXPECT_EQ(stamps().back(), T8);
        } else {
            EXPECT_EQ(r.calls.back(), "masking_hx");
            EXPECT_EQ(stamps().back(), T11);
        }
    }
}

TEST_F(Driver, ForcedVisibilityWithReferencePixelsRunsTheChecksAndRestoresTheArrays) {
    auto& r = make(20);
    r._visib_forced = 40.0;
    int fill = 0;
    // altit3v_atm leaves the all-visibility layout (rank 3), the checks the single-visibility one.
    r.hooks["altit3v_atm"] = [&](RecordingProcessor& q) {
        ++fill;
        for (auto* a : {&q._lph, &q._e0th, &q._edifth, &q._tdirh, &q._tdifh, &q._tsunh, &q._qh, &q._sphah})
            *a = NdArray<float>(Shape{2, 3, 4}, static_cast<float>(fill));
    };
    // The checks overwrite the arrays with rank-2 values of -1 and set their own index.
    r.hooks["check_negative_refl_wfov"] = [](RecordingProcessor& q) {
        for (auto* a : {&q._lph, &q._e0th, &q._edifth, &q._tdirh, &q._tdifh, &q._tsunh, &q._qh, &q._sphah})
            *a = NdArray<float>(Shape{2, 4}, -1.0f);
        q._meanvi = 33;
    };
    r.hooks["ref_pixel_vi_map_wfov"] = [](RecordingProcessor& q) {
        // After the checks the second call's all-visibility arrays are back, so the driver saves
        // them before the checks and restores them after.
        EXPECT_EQ(q._lph, (NdArray<float>(Shape{2, 3, 4}, 2.0f)));
        EXPECT_EQ(q._sphah, (NdArray<float>(Shape{2, 3, 4}, 2.0f)));
    };
    r.process();
    // The checks run for bands 3 and 8 between the reference-pixel step and the visibility map.
    EXPECT_EQ(Texts(r.calls.begin() + 8, r.calls.begin() + 12),
              (Texts{"ref_pixel_wfov(0)", "check_negative_refl_wfov(3)", "check_negative_refl_wfov(8)", "ref_pixel_vi_map_wfov"}));
    EXPECT_EQ(stamps(), (Texts{T1, T2, T3, T4, T5, T6, T8} + kFullEnd));
    EXPECT_EQ(r._time_visiter, 6.0);
    EXPECT_EQ(r._mlist_cloud_rd, kZeroList);
    EXPECT_EQ(r._meanvi, 33);  // the checks' index, not the configured visibility's
    EXPECT_EQ(r._qh_save, (NdArray<float>(Shape{2, 3, 4}, 2.0f)));
}

TEST_F(Driver, ForcedVisibilityWithoutReferencePixels) {
    struct Case {
        const char* what;
        int64_t npref;
        bool trial;
        int64_t bands;
    };
    // Forced visibility without reference pixels, in four variants: npref 0, npref -1 (constant
    // visibility), a trial run, and a four-band set.
    for (const Case c : {Case{"final run", 0, false, 12}, Case{"constant visibility", -1, false, 12},
                         Case{"trial run", 0, true, 12}, Case{"four bands", 0, false, 4}}) {
        SCOPED_TRACE(c.what);
        auto& r = make(20, 6, 5);
        r._visib_forced = 40.0;
        r._npref_percent = 12.5;
        r._mlistref = {3, 4};
        r._n_bands = c.bands;
        if (c.trial) r._aerosolDetection = std::string("STARTED");
        // The reference-pixel count is set during masking, when the driver decides which path to
        // take.
        r.hooks["masking_hx"] = [&](RecordingProcessor& q) { q._npref = c.npref; };
        r.hooks["ref_pixel_dbv_wfov"] = [](RecordingProcessor& q) {
            EXPECT_EQ(q._mlistref, PixelList{0});
            q._visib = -20.0;  // the map takes the index of |visibility|
        };
        r.process();
        const Texts head = {"open_input3", "checkConfiguration", "checkDem", "dtm_flat", "altit3_atm", "altit3v_atm",
                            "masking_hx", "altit3v_atm"};
        // A trial run stops after the second altit3v_atm and leaves the percentage and reference
        // list untouched.
        if (c.trial) {
            EXPECT_EQ(r.calls, head);
            EXPECT_EQ(stamps(), (Texts{T1, T2, T3, T4, T5}));
            EXPECT_EQ(r._npref_percent, 12.5);
            EXPECT_EQ(r._mlistref, (PixelList{3, 4}));
        } else if (c.bands == 4) {
            EXPECT_EQ(r.calls, head + kFullEndCalls);
            EXPECT_EQ(stamps(), (Texts{T1, T2, T3, T4, T5} + kFullEnd));
            EXPECT_EQ(r._npref_percent, 12.5);
        } else {
            EXPECT_EQ(r.calls, (head + Texts{"ref_pixel_dbv_wfov", "write_visindex_file_hx", "altit3v_atm"} + kFullEndCalls));
            EXPECT_EQ(stamps(), (Texts{T1, T2, T3, T4, T5, T7, T9} + kFullEnd));
            // The percentage is zeroed for npref 0 but kept for -1.
            EXPECT_EQ(r._npref_percent, c.npref == 0 ? 0.0 : 12.5);
            // The map takes the index of 20 km, the absolute value of the visibility set by the
            // hook, written into every pixel of the 6 × 5 raster.
            const int64_t index = indexvis(20.0, r._nvisx, r._vis_reg);
            EXPECT_EQ(r._meanvi, index);
            EXPECT_EQ(*r.bandvisSeen, (NdArray<uint8_t>(Shape{6, 5}, static_cast<uint8_t>(index))));
            EXPECT_EQ(r._time_vismap, 6.0);
        }
    }
}

TEST_F(Driver, VisibilityWithoutIndexEndsTheRunWithAConfigurationError) {
    auto& r = make(20);
    r._visib_forced = 0.0;
    // A NaN visibility has no index, so the run stops with ConfigError right after the
    // reference-pixel step.
    r.cfg->setReal("visibility", std::numeric_limits<double>::quiet_NaN());
    EXPECT_THROW(r.process(), ConfigError);
    EXPECT_EQ(r.calls.back(), "ref_pixel_wfov(0)");
}

TEST_F(Driver, HandOverRecordsReachTheirConsumersInTheirOwnOrder) {
    auto& r = make(20);
    // Fields in order: nk1, nk2, nka, dn1w, dn2w, dnabs, dn0w, w1, w2, each raster holding its own
    // marker value.
    r.wvInput = {8, 10, 9, Raster(NdArray<uint16_t>(Shape{1, 1}, uint16_t{1})), Raster(NdArray<uint16_t>(Shape{1, 1}, uint16_t{2})),
                 Raster(NdArray<uint16_t>(Shape{1, 1}, uint16_t{3})), Raster(NdArray<uint16_t>(Shape{1, 1}, uint16_t{4})), 0.25, 0.75};
    RhoRetrievalInput& in = r.rhoInput;
    in.nw = 3;
    in.ju = 4;
    in.cnt_nonback = 119;
    in.chan2win = NdArray<double>{1, 0, 2, 0};
    in.li_stat = {5, 6, 7};
    in.icloud = 1;
    in.li_clear = {8, 9};
    in.b = NdArray<uint8_t>(Shape{2, 2}, uint8_t{1});
    in.cnt_vege = 42;
    in.ga = NdArray<uint8_t>{11};
    in.ga_nir = NdArray<uint8_t>{12};
    in.nch_wvp = NdArray<int64_t>{10, 11};
    r.process();

    const auto& wv = r.wvSeen;
    EXPECT_EQ((std::vector<int64_t>{wv.nk1, wv.nk2, wv.nka}), (std::vector<int64_t>{8, 10, 9}));
    EXPECT_EQ(wv.dn1w.get<uint16_t>()[0], 1);
    EXPECT_EQ(wv.dn2w.get<uint16_t>()[0], 2);
    EXPECT_EQ(wv.dnabs.get<uint16_t>()[0], 3);
    EXPECT_EQ(wv.dn0w.get<uint16_t>()[0], 4);
    EXPECT_EQ(wv.w1, 0.25);
    EXPECT_EQ(wv.w2, 0.75);

    // Step 1 receives a subset of the record; step 2 receives the same fields plus the pixel
    // counts, window channels, cloud flag, clear list and water-vapour channels.
    const auto& s1 = *r.step1Seen;
    EXPECT_EQ(s1.nw, 3);
    EXPECT_EQ(s1.ju, 4);
    EXPECT_EQ(s1.li_stat, (PixelList{5, 6, 7}));
    EXPECT_EQ(s1.b, in.b);
    EXPECT_EQ(s1.cnt_vege, 42);
    EXPECT_EQ(s1.ga, in.ga);
    EXPECT_EQ(s1.ga_nir, in.ga_nir);

    const auto& s2 = *r.step2Seen;
    EXPECT_EQ(s2.nw, 3);
    EXPECT_EQ(s2.ju, 4);
    EXPECT_EQ(s2.cnt_nonback, 119);
    EXPECT_EQ(s2.chan2win, in.chan2win);
    EXPECT_EQ(s2.icloud, 1);
    EXPECT_EQ(s2.li_clear, (PixelList{8, 9}));
    EXPECT_EQ(s2.li_stat, (PixelList{5, 6, 7}));
    EXPECT_EQ(s2.b, in.b);
    EXPECT_EQ(s2.cnt_vege, 42);
    EXPECT_EQ(s2.ga, in.ga);
    EXPECT_EQ(s2.ga_nir, in.ga_nir);
    EXPECT_EQ(s2.nch_wvp, in.nch_wvp);
}

TEST_F(Driver, StepTwoAndWaterVapourFollowTheirSwitches) {
    auto& r = make(20);
    // Step 2 off and water vapour off: stamps T13 to T15 are missing and T20 replaces T19.
    r.cfg->set("rho_retrieval_step2", Value(false));
    r.cfg->setInt("iwaterwv", 0);
    r._time_wvmap = -1.0;
    r.process();
    EXPECT_EQ(stamps(), (Texts{T1, T2, T3, T4, T5, T6, T8, T12, T16, T17, T18, T20}));
    // With step 2 off, the scene time is T18's, the 11th stamp, instead of T19's.
    EXPECT_EQ(r._time_scene, 11.0);  // T18's
    // The water-vapour time keeps its seeded -1 because that stage never ran.
    EXPECT_EQ(r._time_wvmap, -1.0);
    EXPECT_FALSE(r.step2Seen);
    EXPECT_EQ(r.calls.back(), "postprocess");
}

TEST_F(Driver, StepOneThatGivesUpEndsTheRunBeforeStepTwo) {
    auto& r = make(20);
    // Step 1 giving up raises an Error with this message, and step 2 is never reached.
    r.step1GivesUp = "no visibility channel present, giving up";
    try {
        r.process();
        FAIL() << "expected the run to end";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "no visibility channel present, giving up");
    }
    EXPECT_EQ(r.calls.back(), "rho_retrieval_step1");
    EXPECT_FALSE(r.step2Seen);
}

// 10 m: the scene visibility is the mean index of the VIS raster of a 20 m or 60 m run.
class TenMetres : public Driver {
protected:
    // A 2 x 5 tile: the first row's codes and indices, the second row no data.
    RecordingProcessor& tile(std::vector<uint8_t> scl, std::vector<uint8_t> vis) {
        auto& r = make(10, 2, 5);
        // Padding fills the second row with code 0 (no data) and index 200.
        scl.resize(10, 0);
        vis.resize(10, 200);
        r.tab->setBand(BandId::SCL, Raster(NdArray<uint8_t>(Shape{2, 5}, scl)));
        r.tab->setBand(BandId::VIS, Raster(NdArray<uint8_t>(Shape{2, 5}, vis)));
        return r;
    }
};

TEST_F(TenMetres, MeanIndexOfVegetationAndBareSoilRoundsHalvesUp) {
    struct Case {
        std::vector<uint8_t> scl, vis;
        int64_t meanvi;
    };
    // Only codes 4 and 5 count. 7,7,7,8,8 average 7.4 and give 7; 7,8,7,8 average 7.5 and round up
    // to 8, with the code-6 pixel left out; 30, 40 and 20 average 30.
    const std::vector<Case> cases = {
        {{4, 4, 5, 5, 5}, {7, 7, 7, 8, 8}, 7},  // 7.4
        {{4, 5, 4, 5, 6}, {7, 8, 7, 8, 100}, 8},  // 7.5; water does not count
        {{4, 3, 9, 5, 4}, {30, 99, 99, 40, 20}, 30},
    };
    for (const auto& c : cases) {
        auto& r = tile(c.scl, c.vis);
        // Level 18 lies halfway between fit levels 0 and 36, so a and b are interpolated by one
        // half.
        r._iav_ele = 18;
        r.process();
        EXPECT_EQ(r._meanvi, c.meanvi);
        // The scene visibility is the extended-grid value at the mean index.
        EXPECT_EQ(r._visib, r._visext[c.meanvi]);
        EXPECT_EQ(r._visib_save, r._visib);
        // Level 18 lies halfway between the fit nodes at levels 0 and 36.
        const double a = r._a_aot_fit[0] + 0.5 * (r._a_aot_fit[1] - r._a_aot_fit[0]);
        const double b = r._b_aot_fit[0] + 0.5 * (r._b_aot_fit[1] - r._b_aot_fit[0]);
        EXPECT_FLOAT_EQ(r._scene_av_aot, static_cast<float>(std::exp(a + b * std::log(r._visib))));
        EXPECT_TRUE(r.log().records().empty());
    }
}

TEST_F(TenMetres, PathSequenceAndWhatItLeavesAlone) {
    auto& r = tile({4, 4, 4, 4, 4}, {12, 12, 12, 12, 12});
    // Sentinels show that the 10 m path sets neither the masking time, the map time nor the VNIR
    // visibility.
    r._time_masking = -1.0;
    r._time_vismap = -2.0;
    r._visib_vnir = -3.0;
    r.process();
    // At 10 m the run skips the altitude, aerosol and water-vapour stages and goes from masking to
    // surface reflectance.
    EXPECT_EQ(r.calls, (Texts{"open_input3", "checkConfiguration", "checkDem", "dtm_flat", "masking_hx",
                              "prepare_rho_retrieval", "rho_retrieval_step1", "rho_retrieval_step2", "log_file3", "postprocess"}));
    EXPECT_EQ(stamps(), (Texts{T1, T10, T11, T12, T16, T17, T18, T19}));
    EXPECT_EQ(r._time_masking, -1.0);
    EXPECT_EQ(r._time_vismap, -2.0);
    EXPECT_EQ(r._visib_vnir, -3.0);
    EXPECT_FALSE(r._atmDataFn);
}

TEST_F(TenMetres, TilesWithoutVegetationOrBareSoilFallBack) {
    // No vegetation or bare soil: the mean over every pixel with data.
    auto& r = tile({6, 6, 9, 1, 0}, {10, 11, 12, 14, 90});
    r.process();
    EXPECT_EQ(r._meanvi, 12);  // 11.75
    EXPECT_EQ(r.log().texts(LogLevel::Info),
              Texts{"no vegetation or bare-soil pixels: visibility index averaged over all pixels with data"});

    // No pixel with data: the index of the configured visibility.
    auto& none = tile({0, 0, 0, 0, 0}, {});
    none.process();
    EXPECT_EQ(none._meanvi, indexvis(40.0, none._nvisx, none._vis_reg));
    EXPECT_EQ(none.log().texts(LogLevel::Info), Texts{"no pixels with data: visibility index of the configured visibility"});
}

TEST_F(TenMetres, MissingOrBrokenVisibilityRasterEndsTheRun) {
    auto& r = make(10, 2, 5);
    // Without a VIS raster the 10 m run ends after flat terrain, with the resampling start stamp
    // last and one fatal line.
    EXPECT_THROW(r.process(), Error);
    EXPECT_EQ(r.log().texts(LogLevel::Fatal), Texts{"visibility index is required for 10 m processing, but not present"});
    EXPECT_EQ(stamps().back(), T10);
    EXPECT_EQ(r.calls.back(), "dtm_flat");

    // Indices beyond the visibility table are no visibility.
    auto& high = tile({4, 4, 4, 4, 4}, {250, 250, 250, 250, 250});
    EXPECT_THROW(high.process(), DomainError);

    auto& shape = make(10, 2, 5);
    // A 2 × 4 raster on a 2 × 5 tile gives ShapeError and one fatal line.
    shape.tab->setBand(BandId::VIS, Raster(NdArray<uint8_t>(Shape{2, 4}, uint8_t{1})));
    EXPECT_THROW(shape.process(), ShapeError);
    EXPECT_EQ(shape.log().texts(LogLevel::Fatal).size(), 1u);
}

}  // namespace
}  // namespace vqr::testing
