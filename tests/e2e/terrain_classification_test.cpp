// The terrain stage and the class lists on the tiny synthetic scene, run in-process through
// the file host: every field equals what the scene's own rasters give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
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
constexpr double kPi = 3.14159265358979323846;

// The fields right after the classification step, before later stages touch any of them.
class Snapshot : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    // Stores whatever the base dtm_array returns; dtmResult stays empty only when the stage never
    // calls it, which the flat-terrain test relies on.
    std::optional<int64_t> dtm_array() override { return dtmResult = VQR_Retrieval::dtm_array(); }
    void masking_hx() override {
        // The base classification runs first, so each copy below holds the fields exactly as that
        // step leaves them, before later stages can change them.
        VQR_Retrieval::masking_hx();
        cbeta = _cbeta;
        vsky = _vsky;
        eclass = _eclass;
        liback = _liback;
        linonback = _li_nonback;
        altit = _altit;
        n_alti = _n_alti;
        iav_ele = _iav_ele;
        shad = _mlist_shad;
        // An absent cloud-shadow list is stored as an empty list, so the comparison in
        // expectClassLists still runs.
        clshad = _mlist_clshad.value_or(PixelList{});
        water = _mlist_water;
        cloud = _mlist_cloud;
        snow = _np_snow;
    }
    std::optional<int64_t> dtmResult;
    NdArray<uint8_t> cbeta, vsky, eclass;
    PixelList liback, linonback, shad, clshad, water, cloud;
    double altit = 0.0;
    int64_t n_alti = 0, iav_ele = 0, snow = 0;
};

struct HostRun {
    std::unique_ptr<Snapshot> p;
    std::shared_ptr<host::RecordingLogger> log = std::make_shared<host::RecordingLogger>();
    std::shared_ptr<host::FileConfig> cfg;
};

// Runs the whole pipeline to its end, with no early stop, and expects no fatal message in the
// recording logger.
HostRun process(const std::string& configPath) {
    HostRun r;
    r.cfg = host::FileConfig::load(configPath);
    r.cfg->setLogger(r.log);
    auto table = std::make_shared<host::FileRasterTable>(r.cfg->inputDir(), r.cfg->outputDir(), 20);
    r.p = std::make_unique<Snapshot>(r.cfg, table);
    r.p->process();
    EXPECT_TRUE(r.log->texts(LogLevel::Fatal).empty());
    return r;
}

class TinyScene : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the directory name keeps concurrent test processes from writing into
        // the same scene.
        dir_ = fs::temp_directory_path() / ("vqr_terrain_e2e_" + std::to_string(::getpid()));
        files_ = tools::writeScene(tools::scenePreset("tiny"), dir_.string(), tools::closedFormModels(),
                                   {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12});
        scl_ = host::readGeoTiff(files_.input + "/SCL.tif").as<uint8_t>();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The class lists of the scene's own classification raster.
    void expectClassLists(const Snapshot& p) const {
        PixelList back, valid, shad, clshad, water, cloud;
        int64_t snow = 0;
        for (int64_t i = 0; i < scl_.size(); ++i) {
            const uint8_t c = scl_[i];
            (c == 0 ? back : valid).push_back(i);
            if (c == 2) shad.push_back(i);
            if (c == 3) clshad.push_back(i);
            if (c == 6) water.push_back(i);
            // Classes 7, 8 and 9 all go into the one cloud list.
            if (c >= 7 && c <= 9) cloud.push_back(i);
            // Snow is compared as a count, not as a pixel list.
            snow += c == 11;
        }
        EXPECT_EQ(p.liback, back);
        EXPECT_EQ(p.linonback, valid);
        EXPECT_EQ(p.shad, shad);
        EXPECT_EQ(p.clshad, clshad);
        // These checks ensure the scene actually contains cloud-shadow and water pixels, so the
        // list comparisons cannot pass on two empty lists.
        EXPECT_FALSE(clshad.empty());
        EXPECT_EQ(p.water, water);
        EXPECT_FALSE(water.empty());
        EXPECT_EQ(p.cloud, cloud);
        EXPECT_EQ(p.snow, snow);
    }

    fs::path dir_;
    tools::SceneFiles files_;
    NdArray<uint8_t> scl_;
};

TEST_F(TinyScene, TerrainMapsAndClassListsFromItsOwnRasters) {
    const HostRun r = process(files_.config);
    const Snapshot& p = *r.p;
    const NdArray<int16_t> dem = host::readGeoTiff(files_.input + "/DEM.tif").as<int16_t>();
    const NdArray<uint8_t> slp = host::readGeoTiff(files_.input + "/SLP.tif").as<uint8_t>();
    const NdArray<uint8_t> sdw = host::readGeoTiff(files_.input + "/SDW.tif").as<uint8_t>();
    // The 500 m relief should give result 0 or 2; either is accepted.
    ASSERT_TRUE(p.dtmResult == 0 || p.dtmResult == 2);  // relief of 500 m: not quasi-flat

    // The configured altitude in km, rounded to metres and capped at 2500 m; for example, altit
    // 0.2 gives elmin 200 and first level 10.
    const int64_t elmin = std::min<int64_t>(static_cast<int64_t>(r.cfg->getReal("altit") * 1000.0 + 0.5), 2500);
    const int64_t first = static_cast<int64_t>(static_cast<double>(elmin) / 20.0 + 0.5);
    int64_t top = 0;
    double sum = 0.0;
    int64_t valid = 0;
    for (int64_t i = 0; i < dem.size(); ++i)
        if (scl_[i] > 0) top = std::max<int64_t>(top, dem[i]);
    // The number of elevation levels grows with the highest valid ground: 126 up to 2500 m, 151 up
    // to 3000 m, 176 above that.
    const int64_t n_alti = top > 3000 ? 176 : top > 2500 ? 151 : 126;
    EXPECT_EQ(p.n_alti, n_alti);
    for (int64_t i = 0; i < dem.size(); ++i) {
        const bool v = scl_[i] > 0;
        const int64_t h = v ? std::max<int64_t>(dem[i], 0) : 0;
        // Heights round to the nearest 20 m level, so h = 205 gives (205 + 10) / 20 = 10. Below 20
        // * first - 10 (190 m when first is 10) the class is 0, and the top class is n_alti - 1.
        const uint8_t cls = v && h >= 20 * first - 10 ? static_cast<uint8_t>(std::min<int64_t>((h + 10) / 20, n_alti - 1)) : 0;
        // Sky view in percent from the slope in degrees: a flat pixel gives 100, a 60 degree slope
        // gives 0.5 * 1.5 * 100 = 75, and background pixels keep 100.
        const uint8_t sky = v ? static_cast<uint8_t>(0.5 * (1.0 + std::cos(slp[i] * kPi / 180.0)) * 100.0 + 0.5) : 100;
        ASSERT_EQ(p.eclass[i], cls) << i;
        ASSERT_EQ(p.vsky[i], sky) << i;
        ASSERT_EQ(p.cbeta[i], v ? sdw[i] : 0) << i;
        if (v) {
            sum += static_cast<double>(h);
            ++valid;
        }
    }
    // The mean uses the valid pixels only when background exists and at least 3 pixels are valid;
    // otherwise the sum is divided by all pixels.
    const double mean = p.liback.empty() || valid < 3 ? sum / static_cast<double>(dem.size()) : sum / static_cast<double>(valid);
    EXPECT_NEAR(p.altit, mean * 0.001, 1e-12);
    // The average elevation level truncates rather than rounds, and is capped at n_alti - 1.
    EXPECT_EQ(p.iav_ele, std::min<int64_t>(static_cast<int64_t>(mean / 20.0), n_alti - 1));
    expectClassLists(p);
    // The cleaned terrain rasters went back to the table in their stored types.
    EXPECT_EQ(r.p->get_tables()->getDataType(BandId::DEM), DType::Int16);
}

TEST_F(TinyScene, WithoutElevationModelTheTerrainIsFlat) {
    fs::remove(files_.input + "/DEM.tif");
    const HostRun r = process(files_.config);
    const Snapshot& p = *r.p;
    EXPECT_FALSE(p.dtmResult.has_value());  // never called
    const double altit = r.cfg->getReal("altit");
    // Without a DEM the altitude is clamped to 0 to 3500 m instead of capped at 2500 m.
    const int64_t elmin = std::clamp<int64_t>(static_cast<int64_t>(altit * 1000.0 + 0.5), 0, 3500);
    const uint8_t level = static_cast<uint8_t>(static_cast<double>(elmin) / 20.0 + 0.5);
    // Every pixel, background included, gets the same level.
    EXPECT_EQ(p.eclass.vec(), std::vector<uint8_t>(static_cast<size_t>(scl_.size()), level));
    EXPECT_EQ(p.vsky.vec(), std::vector<uint8_t>(static_cast<size_t>(scl_.size()), 100));
    EXPECT_EQ(p.altit, altit);
    // Illumination from the corner grid of solar zeniths, bilinear between the corners.
    const NdArray<double> g = r.cfg->getGrid("solze_arr");
    const int64_t rows = scl_.rows(), cols = scl_.cols();
    for (const auto& [row, col] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {0, cols - 1}, {rows - 1, 0},
                                                                           {rows - 1, cols - 1}, {rows / 2, cols / 3}}) {
        // The row and column are normalised to 0 to 1 across the image, so the four corners map
        // exactly onto the 2x2 grid's entries.
        const double y = static_cast<double>(row) / static_cast<double>(rows - 1), x = static_cast<double>(col) / static_cast<double>(cols - 1);
        const double z = (1 - y) * ((1 - x) * g(0, 0) + x * g(0, 1)) + y * ((1 - x) * g(1, 0) + x * g(1, 1));
        // The 0.5 tolerance allows for rounding 255 * cos(zenith) to a whole byte.
        EXPECT_NEAR(p.cbeta(row, col), 255.0 * std::cos(z * kPi / 180.0), 0.5 + 1e-9) << row << ", " << col;
    }
    expectClassLists(p);
}

}  // namespace
}  // namespace vqr
