// Closure of the water-vapour retrieval on the generator's flat-wv scene, run in-process through
// the file host: terraces at 200 and 1250 m under columns of 0.7 and 2.5 cm above the ground.
// What remains of the truth is the retrieval's own approximation (table nodes, the table's
// 0.15 reference albedo, standard profiles), about 1 % each. The run stops after water vapour.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/VQR_Retrieval.h"
#include "file/file_config.h"
#include "file/file_raster_table.h"
#include "memory/recording_logger.h"
#include "scene_landscape.h"
#include "scene_models.h"
#include "scene_writer.h"

namespace vqr {
namespace {

namespace fs = std::filesystem;
struct StopRun {};
constexpr int64_t kStepMargin = 2;

class WaterVapourRun : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    void wv_retrieval_apda1(int64_t nk1, int64_t nk2, int64_t nka, const Raster& dn1w, const Raster& dn2w,
                            const Raster& dnabs, const Raster& dn0w, double w1, double w2) override {
        VQR_Retrieval::wv_retrieval_apda1(nk1, nk2, nka, dn1w, dn2w, dnabs, dn0w, w1, w2);
        wvp = get_tables()->getBand(BandId::WVP).as<uint16_t>();
        wv_av = _wv_av;
    }
    RhoRetrievalInput prepare_rho_retrieval() override { throw StopRun{}; }
    NdArray<uint16_t> wvp;
    double wv_av = 0.0;
};

TEST(WaterVapourClosure, FlatTerracesTwoColumns) {
    const fs::path dir = fs::temp_directory_path() / ("vqr_wv_closure_" + std::to_string(::getpid()));
    const tools::SceneFiles files = tools::writeScene(tools::scenePreset("flat-wv"), dir.string(), tools::closedFormModels(),
                                                      {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12});
    std::shared_ptr<host::FileConfig> cfg = host::FileConfig::load(files.config);
    auto log = std::make_shared<host::RecordingLogger>();
    cfg->setLogger(log);
    ASSERT_GT(cfg->getReal("iwaterwv"), 0.0);
    auto table = std::make_shared<host::FileRasterTable>(cfg->inputDir(), cfg->outputDir(), 20);
    WaterVapourRun p(cfg, table);
    bool stopped = false;
    try {
        p.process();
    } catch (const StopRun&) {
        stopped = true;
    }
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(log->texts(LogLevel::Fatal).empty());
    const NdArray<float> truth = host::readGeoTiff(files.truth + "/WVP.tif").as<float>();
    ASSERT_EQ(p.wvp.size(), truth.size());
    const int64_t rows = truth.rows(), cols = truth.cols();
    // Each quadrant: one column above one ground height.
    for (int q = 0; q < 4; ++q) {
        const int64_t r0 = q / 2 * rows / 2, c0 = q % 2 * cols / 2;
        double sum = 0.0, worst = 0.0;
        int64_t n = 0;
        const double w = truth(r0, c0);
        for (int64_t r = r0; r < r0 + rows / 2; ++r)
            for (int64_t c = c0; c < c0 + cols / 2; ++c) {
                ASSERT_EQ(truth(r, c), truth(r0, c0));
                const double got = p.wvp(r, c) * 0.001;
                sum += got;
                // The two rows next to the step from 0.7 to 2.5 cm (rows 100, 101 at most 5.9 % off):
                // the refinement smooths the retrieved column positions, which a step departs from.
                const bool nearStep = r >= rows / 2 - kStepMargin && r < rows / 2 + kStepMargin;
                if (!nearStep) {
                    worst = std::max(worst, std::fabs(got / w - 1.0));
                }
                ++n;
            }
        const double mean = sum / static_cast<double>(n);
        std::printf("quadrant %d (%.1f cm at %s m): mean %.4f cm (%+.2f %%), largest pixel error %.2f %%\n", q, w,
                    q % 2 ? "1250" : "200", mean, 100.0 * (mean / w - 1.0), 100.0 * worst);
        EXPECT_NEAR(mean, w, 0.03 * w) << "quadrant " << q;
        EXPECT_LE(worst, 0.05) << "quadrant " << q << " (away from the step)";
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vqr
