#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"
#include "scene_compare.h"
#include "scene_geotiff.h"
#include "scene_landscape.h"
#include "scene_models.h"
#include "scene_writer.h"

namespace vqr::tools {
namespace {

namespace fs = std::filesystem;

// NumPy's np.percentile(a, q) with its default linear interpolation.
TEST(SceneCompare, PercentileInterpolatesAsNumPy) {
    struct Case {
        std::vector<double> values;
        double q, expected;
    };
    const Case cases[] = {
        {{5, 1, 4, 2, 3}, 90, 4.6},  {{10, 3, 1, 2}, 90, 7.9},   {{0.5}, 90, 0.5},
        {{2, 2, 2, 2}, 90, 2.0},     {{4, 1, 3, 2}, 0, 1.0},     {{4, 1, 3, 2}, 100, 4.0},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 90, 10.0},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.values;
        EXPECT_NEAR(percentileAbs(v, c.q), c.expected, 1e-12) << c.values.size() << " values, q " << c.q;
    }
    std::vector<double> none;
    EXPECT_EQ(percentileAbs(none, 90), 0.0);
}

class SceneComparison_ : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vqr_compare_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        // Red and the 0.945 um band of one flat vegetation cover at 22.91 km.
        files_ = writeScene(scenePreset("flat-ddv"), (root_ / "scene").string(), closedFormModels(), {3, 9});
        fs::create_directories(files_.output);
    }
    void TearDown() override { fs::remove_all(root_); }

    NdArray<double> truth(const std::string& name) const {
        return readSceneTiff(files_.truth + "/" + name + ".tif").as<double>();
    }

    fs::path root_;
    SceneFiles files_;
};

// Clear land leaves out water, background and cirrus rows and keeps bare soil; each raster is
// scaled as the run writes it (AOT and WVP codes / 1000, visibility indices through the
// processor's table, reflectance DN / dnScale); the 0.945 um band is marked as a gap band and
// a raster the run did not write is reported as such.
TEST_F(SceneComparison_, ScalesEachRasterAndComparesOverClearLand) {
    NdArray<uint8_t> scl = readSceneTiff(files_.input + "/SCL.tif").as<uint8_t>();
    const int64_t rows = scl.rows(), cols = scl.cols();
    for (int64_t c = 0; c < cols; ++c) {
        scl(0, c) = 6;
        scl(1, c) = 0;
        scl(2, c) = 10;
        scl(3, c) = 5;
    }
    writeSceneTiff(files_.input + "/SCL.tif", Raster(scl), 20.0);
    // The preset's last row is without data as well.
    const int64_t clear = rows * cols - 4 * cols;

    // AOT 0.010 too high everywhere, up to the code's rounding.
    const NdArray<double> aot = truth("AOT");
    NdArray<uint16_t> aotCode(aot.shape());
    for (int64_t i = 0; i < aot.size(); ++i) aotCode[i] = static_cast<uint16_t>(std::lround(aot[i] * 1000.0) + 10);
    writeSceneTiff(files_.output + "/AOT.tif", Raster(aotCode), 20.0);
    // Visibility index 45 everywhere.
    writeSceneTiff(files_.output + "/VIS.tif", Raster(NdArray<uint8_t>(aot.shape(), 45)), 20.0);
    // Red exact up to the DN step but 0.01 too high on four rows of vegetation, and wildly off
    // on the water row, which must not count.
    const NdArray<double> red = truth("RHO_B04");
    NdArray<uint16_t> dn(red.shape());
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
            dn(r, c) = static_cast<uint16_t>(std::lround(red(r, c) * 10000.0) + (r >= 10 && r < 14 ? 100 : 0) +
                                             (r == 0 ? 3000 : 0));
    writeSceneTiff(files_.output + "/B04.tif", Raster(dn), 20.0);

    const SceneComparison c = compareScene(files_.folder);
    EXPECT_EQ(c.clearLand, clear);
    ASSERT_EQ(c.rows.size(), 5u);
    EXPECT_EQ(c.rows[0].name, "AOT");
    EXPECT_EQ(c.rows[1].name, "VIS");
    EXPECT_EQ(c.rows[2].name, "WVP");
    EXPECT_EQ(c.rows[3].name, "B04");
    EXPECT_EQ(c.rows[4].name, "B09");

    const ErrorStats& a = c.rows[0].stats;
    EXPECT_EQ(a.count, clear);
    EXPECT_NEAR(a.bias, 0.010, 5e-4);
    EXPECT_NEAR(a.p90, 0.010, 5e-4);

    const VQR_Retrieval processor(host::makeDefaultConfig());
    const ErrorStats& v = c.rows[1].stats;
    EXPECT_EQ(v.count, clear);
    EXPECT_NEAR(v.truthMean, 22.91, 1e-5);
    EXPECT_NEAR(v.bias, processor._visext[45] - 22.91, 1e-5);

    EXPECT_TRUE(c.rows[2].outputFile.empty());

    const ErrorStats& b = c.rows[3].stats;
    const double offRows = 4.0 * static_cast<double>(cols) / static_cast<double>(clear);
    EXPECT_EQ(b.count, clear);
    EXPECT_FALSE(c.rows[3].absorptionGap);
    EXPECT_NEAR(b.bias, 0.01 * offRows, 5e-5);
    EXPECT_NEAR(b.rmse, 0.01 * std::sqrt(offRows), 1e-4);
    EXPECT_LE(b.p90, 5e-5);

    EXPECT_TRUE(c.rows[4].absorptionGap);
    EXPECT_TRUE(c.rows[4].outputFile.empty());

    const std::string table = formatSceneTable(c);
    EXPECT_NE(table.find("over " + std::to_string(clear) + " clear land pixels"), std::string::npos) << table;
    EXPECT_NE(table.find("Surface reflectance in absorption gaps"), std::string::npos) << table;
    EXPECT_NE(table.find("not written by the run"), std::string::npos) << table;
    const std::string json = sceneJson(c);
    EXPECT_NE(json.find("{\"name\": \"B09\", \"truth\": \"truth/RHO_B09.tif\", \"absorption_gap\": true, \"written\": false}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"name\": \"AOT\""), std::string::npos);
    EXPECT_NE(json.find("\"pixels\": " + std::to_string(clear)), std::string::npos);
}

TEST_F(SceneComparison_, RasterOfAnotherSizeIsRejected) {
    writeSceneTiff(files_.output + "/AOT.tif", Raster(NdArray<uint16_t>(Shape{10, 10}, 300)), 20.0);
    EXPECT_THROW(compareScene(files_.folder), ShapeError);
}

}  // namespace
}  // namespace vqr::tools
