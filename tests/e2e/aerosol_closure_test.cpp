// Closure of the aerosol stages on the generator's aerosol scenes, run in-process through the
// file host: every clear pixel of a scene shares the reference pixels' visible reflectances, so
// the inversion must give back the scene's visibility, 22.91 km (the middle of fine index 45).
// The run stops after the aerosol stage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <array>
#include <cstdio>
#include <string>

#include "core/VQR_Retrieval.h"
#include "core/image_cells.h"
#include "file/file_config.h"
#include "file/file_raster_table.h"
#include "memory/recording_logger.h"
#include "numerics/corner_grid.h"
#include "scene_landscape.h"
#include "scene_models.h"
#include "scene_writer.h"

namespace vqr {
namespace {

namespace fs = std::filesystem;

constexpr double kVisibility45 = 22.91;
struct StopRun {};

// Records what the aerosol stages leave, each right after its own stage, before later stages
// of the same run can change it; ends the run where water vapour or reflectance would start.
class AerosolRun : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    void calc_gamma_cir() override {
        VQR_Retrieval::calc_gamma_cir();
        cirrusChecked = true;
        icirrus = _icirrus;
        gamma = _gamma_cir;
    }
    void masking_hx_skip1() override {
        VQR_Retrieval::masking_hx_skip1();
        nprefAfterSearch = _npref;
        visibConfigured = _visib;
        searchList = _mlistref;
        // The 2.2 um reflectance the search saw at each reference pixel.
        searchSwir = _reflref_vect.astype<double>();
        for (int64_t k = 0; k < searchSwir.size(); ++k) searchSwir[k] /= _ratio_red_swir * 100.0;
    }
    bool ref_pixel_wfov(int64_t iflag_haze) override {
        solzeBefore = _solze.value_or(0.0f);
        const bool r = VQR_Retrieval::ref_pixel_wfov(iflag_haze);
        inverted = true;
        mlistref = _mlistref;
        meanvi_ddv = _meanvi_ddv;
        visib_ddv = _visib_ddv;
        angles = {_solze.value_or(0.0f), _solaz.value_or(0.0f), _thv.value_or(0.0f), _phiv.value_or(0.0f)};
        vis = get_tables()->getBand(BandId::VIS).as<uint8_t>();
        return r;
    }
    void ref_pixel_dbv_wfov() override {
        VQR_Retrieval::ref_pixel_dbv_wfov();
        npref_dbv = _npref_dbv;
        meanvi_dbv = _meanvi_dbv;
        visib_dbv = _visib_dbv;
        visibAfterFallback = _visib;
        meanviAfterFallback = _meanvi;
    }
    void write_visindex_file_hx(const NdArray<uint8_t>& bandvis) override {
        VQR_Retrieval::write_visindex_file_hx(bandvis);
        vis = get_tables()->getBand(BandId::VIS).as<uint8_t>();
        aot = get_tables()->getBand(BandId::AOT).as<uint16_t>();
        eclass = _eclass.astype<double>();
    }
    WvRetrievalInput prepare_wv_retrieval() override { throw StopRun{}; }
    RhoRetrievalInput prepare_rho_retrieval() override { throw StopRun{}; }

    bool cirrusChecked = false, inverted = false;
    int64_t icirrus = -1, nprefAfterSearch = -1, meanvi_ddv = -1, npref_dbv = 0;
    double gamma = 0.0, visib_ddv = 0.0, visib_dbv = 0.0, visibConfigured = 0.0, visibAfterFallback = 0.0;
    int64_t meanvi_dbv = -1, meanviAfterFallback = -1;
    float solzeBefore = 0.0f;
    std::array<float, 4> angles{};
    PixelList mlistref, searchList;
    NdArray<double> searchSwir;
    NdArray<uint8_t> vis;
    NdArray<uint16_t> aot;
    NdArray<double> eclass;
};

struct SceneRun {
    fs::path dir;
    tools::SceneFiles files;
    std::shared_ptr<host::FileConfig> cfg;
    std::shared_ptr<host::RecordingLogger> log = std::make_shared<host::RecordingLogger>();
    std::unique_ptr<AerosolRun> p;
    NdArray<uint8_t> scl;
    ~SceneRun() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::unique_ptr<SceneRun> runPreset(const std::string& preset) {
    auto r = std::make_unique<SceneRun>();
    r->dir = fs::temp_directory_path() / ("vqr_aerosol_closure_" + preset + "_" + std::to_string(::getpid()));
    r->files = tools::writeScene(tools::scenePreset(preset), r->dir.string(), tools::closedFormModels(),
                                 {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12});
    r->scl = host::readGeoTiff(r->files.input + "/SCL.tif").as<uint8_t>();
    r->cfg = host::FileConfig::load(r->files.config);
    r->cfg->setLogger(r->log);
    auto table = std::make_shared<host::FileRasterTable>(r->cfg->inputDir(), r->cfg->outputDir(), 20);
    r->p = std::make_unique<AerosolRun>(r->cfg, table);
    bool stopped = false;
    try {
        r->p->process();
    } catch (const StopRun&) {
        stopped = true;
    }
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(r->log->texts(LogLevel::Fatal).empty());
    return r;
}

// The provisional index raster: the index at the reference pixels, 0 elsewhere (also on the
// row without data). Returns the reference pixels' indices.
std::vector<int64_t> referenceIndices(const AerosolRun& p) {
    std::vector<uint8_t> isRef(static_cast<size_t>(p.vis.size()), 0);
    std::vector<int64_t> out;
    for (int64_t i : p.mlistref) {
        isRef[static_cast<size_t>(i)] = 1;
        out.push_back(p.vis[i]);
    }
    for (int64_t i = 0; i < p.vis.size(); ++i)
        if (!isRef[static_cast<size_t>(i)]) {
            EXPECT_EQ(p.vis[i], 0) << i;
        }
    return out;
}

TEST(AerosolClosure, FlatDdv) {
    const auto r = runPreset("flat-ddv");
    const AerosolRun& p = *r->p;
    // Asked for, and switched off: the cirrus band holds nothing above the atmosphere.
    EXPECT_EQ(r->cfg->getReal("icirrus"), 1.0);
    ASSERT_TRUE(p.cirrusChecked);
    EXPECT_EQ(p.icirrus, 0);
    ASSERT_TRUE(p.inverted);
    EXPECT_GE(p.nprefAfterSearch, 6000);
    EXPECT_EQ(p.meanvi_ddv, 45);
    EXPECT_DOUBLE_EQ(p.visib_ddv, kVisibility45);
    // Every reference pixel has data and gives index 45; every other pixel is 0.
    const int64_t lastRow = r->scl.rows() - 1;
    for (int64_t i : p.mlistref) ASSERT_LT(i / r->scl.cols(), lastRow);
    for (int64_t v : referenceIndices(p)) ASSERT_EQ(v, 45);
    EXPECT_EQ(static_cast<int64_t>(p.mlistref.size()), p.nprefAfterSearch);
}

// Cirrus rising 0.008 ... 0.02 over one vegetation cover, 1 / 0.6 of it in red (the scene
// carries it as the retrieval removes it, band by band).
TEST(AerosolClosure, FlatDdvCirrus) {
    const auto r = runPreset("flat-ddv-cirrus");
    const AerosolRun& p = *r->p;
    ASSERT_TRUE(p.cirrusChecked);
    EXPECT_EQ(p.icirrus, 1);
    // The factor the radiances carry is 0.6, but the scatter regression sees it through two
    // roundings: whole DNs in the files, then whole 10^-4 apparent reflectances; its selection
    // above a line and the extrapolation gamma1 + 3 (gamma2 - gamma1) turn that staircase into
    // a slope error of a few 10^-3 (from float DNs the same regression gives 0.6 within 0.002).
    // Measured here: 0.59778 (0.59652 with d2 1, 0.60200 with view zeniths of 8 ... 2 deg).
    EXPECT_NEAR(p.gamma, 0.59778, 0.0005);
    EXPECT_NEAR(p.gamma, 0.6, 0.003);
    ASSERT_TRUE(p.inverted);
    EXPECT_GT(p.nprefAfterSearch, 1000);
    EXPECT_NEAR(static_cast<double>(p.meanvi_ddv), 45.0, 1.0);
}

// The tiny tile's cirrus (0.005 ... 0.0095, 1 / 0.6 of it in red) switches the
// correction on, but over relief and textured covers the landscape spreads the red (23 DN) as
// widely as the cirrus does across the tile (22 DN) and dilutes the slope: the scatter
// regression finds 0.41, then 0.36, and the factor takes its floor.
TEST(AerosolClosure, TinyCirrusFactorAtItsFloor) {
    const auto r = runPreset("tiny");
    const AerosolRun& p = *r->p;
    ASSERT_TRUE(p.cirrusChecked);
    EXPECT_EQ(p.icirrus, 1);
    EXPECT_DOUBLE_EQ(p.gamma, 0.4);
}

// Two cell columns whose mean angles differ: each cell's inversion closes with its own
// geometry, and the angle fields keep the last cell's means.
TEST(AerosolClosure, TwoCells) {
    const auto r = runPreset("two-cells");
    const AerosolRun& p = *r->p;
    ASSERT_TRUE(p.inverted);
    const int64_t rows = r->scl.rows(), cols = r->scl.cols();
    const ImageCells cells = image_cells(rows, cols, 915);
    ASSERT_EQ(cells.nx_cell, 2);
    ASSERT_EQ(cells.ny_cell, 1);
    // Per cell column jx: the sum and the count of a value over a pixel list.
    using CellSums = std::map<int64_t, std::pair<double, int64_t>>;
    const auto byCell = [&](const PixelList& list, auto value) {
        CellSums out;
        for (size_t k = 0; k < list.size(); ++k) {
            const int64_t c = list[k] % cols;
            int64_t jx = 0;
            while (c > cells.xcell(jx, 1)) ++jx;
            out[jx].first += value(k);
            ++out[jx].second;
        }
        return out;
    };
    const auto meanOf = [](const std::pair<double, int64_t>& s) { return s.first / static_cast<double>(s.second); };
    // The search's 2.2 um reflectance is the vegetation's 0.03 in both cells (within one DN, 1e-4),
    // although it takes one sun zenith (35 deg) for the tile and the eastern cell's sun averages
    // 36.8 deg: the scene writes that band as the search sees it. (Written at each pixel's own
    // sun it read 0.02935 there, 2.2 % low, and the eastern cell came back at 46.9.)
    ASSERT_EQ(static_cast<int64_t>(p.searchList.size()), p.searchSwir.size());
    const CellSums swir = byCell(p.searchList, [&](size_t k) { return p.searchSwir[static_cast<int64_t>(k)]; });
    ASSERT_EQ(swir.size(), 2u);
    for (const auto& [jx, s] : swir) EXPECT_NEAR(meanOf(s), 0.03, 1e-4) << jx;
    const std::vector<int64_t> idx = referenceIndices(p);
    const CellSums index = byCell(p.mlistref, [&](size_t k) { return static_cast<double>(idx[k]); });
    ASSERT_EQ(index.size(), 2u);
    // Measured 44.85 and 44.84.
    const double measured[2] = {44.85, 44.84};
    for (const auto& [jx, s] : index) {
        ASSERT_GE(s.second, 1000) << jx;
        EXPECT_NEAR(meanOf(s), 45.0, 1.0) << jx;
        EXPECT_NEAR(meanOf(s), measured[jx], 0.05) << jx;
    }
    // The last cell processed (jx 1, jy 0): the float means of its window's angles.
    const int64_t r0 = cells.ycell(0, 0), r1 = cells.ycell(0, 1), c0 = cells.xcell(1, 0), c1 = cells.xcell(1, 1);
    const char* grids[4] = {"solze_arr", "solaz_arr", "vza_arr", "vaa_arr"};
    for (int k = 0; k < 4; ++k) {
        const NdArray<float> w = CornerGrid(r->cfg->getGrid(grids[k]), rows, cols).window(r0, r1, c0, c1);
        double sum = 0.0;
        for (int64_t i = 0; i < w.size(); ++i) sum += static_cast<double>(w[i]);
        EXPECT_NEAR(p.angles[static_cast<size_t>(k)], sum / static_cast<double>(w.size()), 1e-4) << grids[k];
    }
    EXPECT_GT(std::fabs(p.angles[0] - p.solzeBefore), 0.5f);  // not the representative geometry
}

// No dark vegetation: the ten darkest bright-vegetation pixels give the estimate, which is
// adopted over the configured 15 km; the index raster is constant and AOT follows the law.
TEST(AerosolClosure, Fallback) {
    const auto r = runPreset("fallback");
    const AerosolRun& p = *r->p;
    EXPECT_EQ(p.nprefAfterSearch, 0);
    EXPECT_FALSE(p.inverted);
    EXPECT_EQ(p.visibConfigured, 15.0);
    EXPECT_EQ(p.npref_dbv, 10);
    EXPECT_GT(p.visib_dbv, 15.0);
    EXPECT_LE(p.visib_dbv, 80.0);
    EXPECT_EQ(p.visibAfterFallback, p.visib_dbv);  // adopted
    EXPECT_EQ(p.meanviAfterFallback, p.meanvi_dbv);
    // Measured 46 (22.42 km): at a red of 0.03 the retrieved reflectance moves only 0.012 % per
    // index, about one DN of the red band; the ten darkest pixels (all DN 499) read 3.016 % at
    // 23 km against the target 3.0 %.
    EXPECT_NEAR(static_cast<double>(p.meanvi_dbv), 45.0, 1.0);
    ASSERT_EQ(p.vis.size(), r->scl.size());
    const int64_t index = p.vis[0];
    EXPECT_EQ(index, p.meanviAfterFallback);
    const NdArray<float> truth = host::readGeoTiff(r->files.truth + "/AOT.tif").as<float>();
    const double V = r->p->_visext.at(index);
    for (int64_t i = 0; i < p.vis.size(); ++i) {
        ASSERT_EQ(p.vis[i], index) << i;
        // The law's coefficients at the pixel's fine level (nodes 0, 36, 126).
        const double k = p.eclass[i];
        ASSERT_LE(k, 36.0);
        const double a = 1.54641 + (1.40593 - 1.54641) * k / 36.0, b = -0.854022 + (-0.844382 + 0.854022) * k / 36.0;
        const double tau = std::exp(a + b * std::log(V));
        ASSERT_EQ(p.aot[i], static_cast<uint16_t>(static_cast<float>(1000.0 * tau + 0.5))) << i;
        // The truth lies within one fine index of the adopted one.
        const auto law = [&](int64_t j) { return std::exp(a + b * std::log(r->p->_visext.at(j))); };
        ASSERT_GE(truth[i], law(index - 1) - 1e-6) << i;
        ASSERT_LE(truth[i], law(index + 1) + 1e-6) << i;
    }
}

}  // namespace
}  // namespace vqr
