/*
 * Tests FileConfig::load on YAML files: every schema attribute read with its kind, relative
 * folders resolved against the file's folder, the host's own keys kept out of the attributes,
 * rejections naming the key and the file, the look-up-table name following aerosol type and
 * season, timestamps logging elapsed time, and the pickled form loading in Python. Each fixture
 * test writes scene.yaml into its own temporary folder before loading it. The last test writes the
 * in-memory reference configuration to YAML and checks that it reads back with the same names,
 * values and kinds.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "file/file_config.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"
#include "memory/recording_logger.h"
#include "scene_yaml.h"
#include "host/config_fixture.h"

namespace fs = std::filesystem;

namespace vqr::host {
namespace {

class FileConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vqr_cfg_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "scene.yaml").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& text) { std::ofstream(path_) << text; }
    fs::path dir_;
    std::string path_;
};

TEST_F(FileConfigTest, ReadsEveryAttributeWithItsKind) {
    // wl725 is appended by hand; it is read back as a two-item list.
    write(tools::yamlDocument(completeConfig()) + "wl725: [0.688, 0.74]\n");
    const auto cfg = FileConfig::load(path_);
    EXPECT_EQ(cfg->getInt("resolution"), 20);
    // visibility is written as 40 and stays an integer, while d2 is written as 0.5 and is real.
    EXPECT_TRUE(cfg->isIntAttr("visibility"));  // a number keeps the kind written
    EXPECT_FALSE(cfg->isIntAttr("d2"));
    EXPECT_EQ(cfg->getReals("wl725"), (std::vector<double>{0.688, 0.74}));
    // completeConfig writes every grid as {{10, 11}, {12, 13}}, so row 1, column 0 is 12.
    EXPECT_EQ(cfg->getGrid("vza_arr")(1, 0), 12.0);
    // completeConfig writes the schema length, or 12 when it has none; 6 items means ch940's
    // schema length is 6.
    EXPECT_EQ(cfg->getInts("ch940").size(), 6u);
    EXPECT_EQ(cfg->getText("acquisitionDate"), "text");
    // Relative folders are the configuration file's; absolute ones stay.
    EXPECT_EQ(cfg->inputDir(), (dir_ / "in").string());
    EXPECT_EQ(cfg->outputDir(), (dir_ / "out").string());
    EXPECT_EQ(cfg->getText("libDir"), (dir_ / "lib").string());
    EXPECT_EQ(cfg->getText("VQR_UP_DIR"), "/data/up");
    // The host's own keys are not attributes of the stored configuration.
    const auto names = cfg->attributeNames();
    // inputDir is not an attribute, while resolution appears exactly once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "inputDir"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "resolution"), 1);
}

TEST_F(FileConfigTest, LookUpTableNameFollowsAerosolTypeAndSeason) {
    write(tools::yamlDocument(completeConfig()));
    const auto cfg = FileConfig::load(path_);
    // atmDataFn is built at load from libDir, the RURAL aerosol type and the season.
    const std::string first = cfg->getText("atmDataFn");
    EXPECT_EQ(fs::path(first).parent_path(), dir_ / "lib");
    EXPECT_NE(first.find("rura"), std::string::npos);
    EXPECT_NE(first.find("_wv"), std::string::npos);
    cfg->setText("aerosolType", "MARITIME");
    cfg->setText("midLatitude", "WINTER");
    // Changing the type and season does not rename the table by itself; createAtmDataFilename
    // builds the name again.
    cfg->createAtmDataFilename();
    const std::string second = cfg->getText("atmDataFn");
    EXPECT_NE(second.find("mari"), std::string::npos);
    EXPECT_NE(second.find("_wv"), std::string::npos);
    EXPECT_NE(second, first);
    // An aerosol type that is not a known model, here one climbing folders, throws ConfigError
    // instead of giving a path.
    cfg->setText("aerosolType", "../../etc");
    EXPECT_THROW(cfg->createAtmDataFilename(), ConfigError);
}

TEST_F(FileConfigTest, RejectsBadFilesNamingKeyAndFile) {
    struct Case {
        std::string key;
        std::string yaml;  // replaces the key's line; empty removes it
        std::string expected;
    };
    // Each case names a key, the YAML line that replaces it (empty drops it) and the text the
    // error must hold.
    const std::vector<Case> cases{
        {"visibility", "", "missing key 'visibility'"},
        {"inputDir", "", "missing key 'inputDir'"},
        {"visiblity", "visiblity: 23", "key 'visiblity': unknown key"},
        {"resolution", "resolution: twenty", "key 'resolution': expected an integer"},
        {"resolution", "resolution: 20.5", "key 'resolution': expected an integer"},
        {"d2", "d2: \"1.0\"", "key 'd2': expected a number"},
        {"d2", "d2: [1.0]", "key 'd2': expected a number"},
        {"wl940a", "wl940a: [0.9]", "key 'wl940a': expected 2 items"},
        {"ch940", "ch940: [1, 2, 3, 4, 5, x]", "key 'ch940': expected an integer"},
        {"solze_arr", "solze_arr: [30, 31, 32, 33]", "key 'solze_arr': expected a 2 x 2 grid"},
        {"libDir", "libDir: [a]", "key 'libDir': expected a text"},
        {"aerosolType", "aerosolType: URBANISH", "key 'aerosolType'"},
        {"midLatitude", "midLatitude: summer", "key 'midLatitude'"},
        {"noData", "noData: 0\nnoData: 1", "key 'noData': given twice"},
        {"outputDir", "outputDir: ./in/", "key 'outputDir': is the input folder"},
    };
    for (const auto& c : cases) {
        std::string text;
        // The document is rebuilt from completeConfig with the case's key replaced or dropped.
        for (const auto& [k, v] : completeConfig()) {
            if (k != c.key) text += k + ": " + tools::yamlValue(v) + "\n";
            else if (!c.yaml.empty()) text += c.yaml + "\n";
        }
        // visiblity is not in completeConfig, so nothing replaces it and its line is appended.
        if (c.key == "visiblity") text += c.yaml + "\n";
        write(text);
        try {
            FileConfig::load(path_);
            // Reaching here means a bad file was accepted.
            ADD_FAILURE() << "accepted: " << c.yaml;
        } catch (const ConfigError& e) {
            const std::string what = e.what();
            // The message must name both the file and the problem.
            EXPECT_NE(what.find(path_), std::string::npos) << what;
            EXPECT_NE(what.find(c.expected), std::string::npos) << what;
        }
    }
    // An unclosed list is a YAML syntax error and gives ConfigError; an absent file and a folder
    // give FileError.
    write("resolution: [20\n");
    EXPECT_THROW(FileConfig::load(path_), ConfigError);
    EXPECT_THROW(FileConfig::load((dir_ / "absent.yaml").string()), FileError);
    EXPECT_THROW(FileConfig::load(dir_.string()), FileError);
}

TEST_F(FileConfigTest, TimestampLogsTextWithElapsedTime) {
    write(tools::yamlDocument(completeConfig()));
    const auto cfg = FileConfig::load(path_);
    auto log = std::make_shared<RecordingLogger>();
    // The logger is attached after the load, so only the two marks below are recorded.
    cfg->setLogger(log);
    const double t1 = cfg->timestamp("VQR_Retrieval: start");
    const double t2 = cfg->timestamp("VQR_Retrieval: 100% done");
    EXPECT_LE(t1, t2);
    ASSERT_EQ(log->records().size(), 2u);
    // The record starts with the mark and " [" and ends with "]", holding the elapsed time.
    EXPECT_EQ(log->records()[1].text().rfind("VQR_Retrieval: 100% done [", 0), 0u);
    EXPECT_EQ(log->records()[1].text().back(), ']');
    EXPECT_EQ(cfg->lastTimestamp(), "VQR_Retrieval: 100% done");
    cfg->setLogger(nullptr);  // detached around the store: still a progress mark
    // With no logger the mark is still kept as the last timestamp.
    cfg->timestamp("VQR_Retrieval: end");
    EXPECT_EQ(cfg->lastTimestamp(), "VQR_Retrieval: end");
}

TEST_F(FileConfigTest, PickledConfigurationReadsBackInPython) {
    write(tools::yamlDocument(completeConfig()));
    const auto cfg = FileConfig::load(path_);
    const std::string pickle = (dir_ / "config.p").string();
    std::ofstream(pickle, std::ios::binary) << cfg->pickled();
    const std::string script = (dir_ / "read.py").string();
    // The script checks that an integer stays an int, that reals and grids come back as floats and
    // nested lists, and that neither host keys nor the logger are stored.
    std::ofstream(script) << "import pickle, sys\n"
                             "d = pickle.load(open(sys.argv[1], 'rb'), encoding='latin1')\n"
                             "assert d['resolution'] == 20 and type(d['resolution']) is int\n"
                             "assert d['d2'] == 0.5 and d['solze_arr'] == [[10.0, 11.0], [12.0, 13.0]]\n"
                             "assert 'inputDir' not in d and 'logger' not in d\n";
    // std::system returns 0 only when python3 exits cleanly, meaning every assert held.
    EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + pickle).c_str()), 0);
}

}  // namespace
}  // namespace vqr::host

namespace vqr::host {
namespace {

// The in-memory reference configuration written out and read back: every attribute it has
// is a known key, and comes back with its value and kind.
TEST(FileConfigDefault, ReferenceConfigurationRoundTrips) {
    for (double resolution : {10.0, 20.0, 60.0}) {
        const auto ref = makeDefaultConfig(resolution);
        // The two folder keys must be given for the load to succeed, yet they are not attributes
        // of the reference.
        std::vector<std::pair<std::string, Value>> items{{"inputDir", "in"}, {"outputDir", "out"}};
        for (const auto& name : ref->attributeNames()) items.emplace_back(name, ref->get(name));
        const fs::path path = fs::temp_directory_path() / ("vqr_ref_" + std::to_string(::getpid()) + ".yaml");
        tools::writeYaml(path.string(), items);
        const auto cfg = FileConfig::load(path.string());
        // Removed before the checks so a failing ASSERT leaves no file behind.
        fs::remove(path);
        for (const auto& name : ref->attributeNames()) {
            ASSERT_TRUE(cfg->has(name)) << name;
            EXPECT_EQ(cfg->get(name), ref->get(name)) << name;
        }
        // Comparing the vectors also checks that the names come back in the same order.
        EXPECT_EQ(cfg->attributeNames(), ref->attributeNames());
    }
}

}  // namespace
}  // namespace vqr::host
