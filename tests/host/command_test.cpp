/*
 * Drives runCommand from start to finish with a fake pipeline: argument errors, the order of
 * detection and processing, the one-line failure report on err naming cause, stage and
 * configuration, the summary on out, and refusals made before any pipeline is built. Each test
 * gets its own temporary folder with a complete configuration, an input folder and zero-filled
 * look-up tables under lib. run() clears the streams and the call list, then passes a factory that
 * builds a FakePipeline recording each call into calls_. The stage a failure names is the last
 * timestamp, which FakePipeline::process sets before running the test's body.
 */
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "file/command.h"
#include "file/file_raster_table.h"
#include "host/config_fixture.h"
#include "interfaces/errors.h"
#include "memory/recording_logger.h"
#include "scene_yaml.h"

namespace fs = std::filesystem;

namespace vqr::host {
namespace {

// Stands in for the processor: marks progress like it and does what the test asks.
class FakePipeline : public Pipeline {
public:
    using Body = std::function<void(Config&, RasterTable&)>;
    // The config and table are shared with the command so the body can use them; calls_ refers to
    // the fixture's list, so the fixture must outlive every pipeline it builds.
    FakePipeline(std::shared_ptr<Config> c, std::shared_ptr<RasterTable> t, Body body, std::vector<std::string>& calls)
        : cfg_(std::move(c)), tab_(std::move(t)), body_(std::move(body)), calls_(calls) {}
    // Reporting no model found lets a run with --detect-aerosol go on with the configured aerosol
    // type, which the log then names as RURAL.
    bool automaticAerosolDetection() override {
        calls_.push_back("detect");
        return false;
    }
    void process() override {
        calls_.push_back("process");
        // This mark comes first, so a failure inside the body names this stage unless the body
        // sets a later one.
        cfg_->timestamp("VQR_Retrieval: start of processing");
        // An empty body makes processing a no-op.
        if (body_) body_(*cfg_, *tab_);
    }

private:
    std::shared_ptr<Config> cfg_;
    std::shared_ptr<RasterTable> tab_;
    Body body_;
    std::vector<std::string>& calls_;
};

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests, and parallel processes, from sharing a
        // folder.
        dir_ = fs::temp_directory_path() / ("vqr_cmd_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "in");
        config_ = (dir_ / "run.yaml").string();
        // The relative folders in completeConfig (in, out, lib) resolve against this file's
        // folder, so they become dir_/in, dir_/out and dir_/lib; out is not created here.
        tools::writeYaml(config_, completeConfig());
        writeTables(dir_ / "lib");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Each call resets the streams and calls_ so the checks see only this run; log_ is not reset,
    // so its records pile up over the runs of one test.
    int run(const std::vector<std::string>& args, FakePipeline::Body body = {}) {
        out_.str("");
        err_.str("");
        calls_.clear();
        // log_ is handed to the command; every run of a test logs into this one RecordingLogger.
        CommandIo io{out_, err_, "", log_};
        return runCommand(args, io, [&](std::shared_ptr<Config> c, std::shared_ptr<RasterTable> t) {
            return std::make_unique<FakePipeline>(c, t, body, calls_);
        });
    }

    fs::path dir_;
    std::string config_;
    std::ostringstream out_, err_;
    std::vector<std::string> calls_;
    // Shared by every run of a test and never cleared, so contains() checks see earlier runs too.
    std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
};

TEST_F(CommandTest, UsageAndHelp) {
    // Help exits 0 and prints the usage line on out.
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(out_.str().find("vqr-retrieval run CONFIG.yaml [--detect-aerosol] [--log-level LEVEL]"),
              std::string::npos);
    // Each wrong invocation is paired with a text its error line must contain.
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong{
        {{}, "no command given"},
        {{"go", config_}, "unknown command 'go'"},
        {{"run"}, "no configuration file given"},
        {{"run", config_, "--fast"}, "unknown option '--fast'"},
        {{"run", config_, "--log-level"}, "--log-level needs a level"},
        {{"run", config_, "--log-level", "loud"}, "unknown log level 'loud'"},
        {{"run", config_, config_}, "more than one configuration file"},
    };
    for (const auto& [args, text] : wrong) {
        // Usage errors exit with 2, apart from run failures with 1, and no pipeline method is
        // called.
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(err_.str().find(text), std::string::npos) << err_.str();
        EXPECT_TRUE(calls_.empty());
    }
}

TEST_F(CommandTest, RunsDetectionThenProcess) {
    // Without --detect-aerosol only process runs, and with no raster set the summary says none was
    // written.
    EXPECT_EQ(run({"run", config_}), 0) << err_.str();
    EXPECT_EQ(calls_, (std::vector<std::string>{"process"}));
    EXPECT_EQ(out_.str(), "vqr-retrieval: done; no raster written\n");
    // Options may come before the configuration, and --log-level also takes the form with '='.
    EXPECT_EQ(run({"run", "--log-level=debug", "--detect-aerosol", config_}), 0) << err_.str();
    EXPECT_EQ(calls_, (std::vector<std::string>{"detect", "process"}));
    // The fake detection returned false, so the run falls back to the configured RURAL model and
    // logs it.
    EXPECT_TRUE(log_->contains(LogLevel::Info, "aerosol model not detected, processing with RURAL"));
    EXPECT_TRUE(err_.str().empty());
}

TEST_F(CommandTest, FailuresAreOneLineNamingCauseAndStage) {
    struct Case {
        FakePipeline::Body body;
        std::vector<std::string> expected;
    };
    // Each body fails in its own way; expected lists the parts the single error line must hold,
    // such as the kind of cause, the stage, a file named by the cause, or the configuration path.
    const std::vector<Case> cases{
        {[](Config&, RasterTable&) { throw std::bad_alloc(); },
         {"out of memory during stage \"VQR_Retrieval: start of processing\"", config_}},
        {[](Config&, RasterTable&) { throw FileError("/lib/lut_rura.atm", "cannot read the file"); },
         {"file error during stage \"VQR_Retrieval: start of processing\"", "/lib/lut_rura.atm"}},
        {[](Config& c, RasterTable&) { c.get("nonsense"); }, {"configuration error during stage", "'nonsense'", config_}},
        {[](Config&, RasterTable&) { throw ShapeError("SCL.tif: raster of 3 x 5 pixels"); }, {"raster error", "SCL.tif"}},
        {[](Config& c, RasterTable&) {
             // A later timestamp moves the stage that the failure line names.
             c.timestamp("VQR_Retrieval: second stage");
             throw std::runtime_error("broken");
         },
         {"failed during stage \"VQR_Retrieval: second stage\": broken", config_}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run({"run", config_}, c.body), 1);
        const std::string e = err_.str();
        // Exactly one newline, so the whole report is one line.
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
        for (const auto& part : c.expected) EXPECT_NE(e.find(part), std::string::npos) << e;
    }
}

TEST_F(CommandTest, ReportsTheRastersWritten) {
    // One 3 x 4 input band; the rasters set below have the same shape.
    writeGeoTiff((dir_ / "in" / "B02.tif").string(), NdArray<uint16_t>(Shape{3, 4}, uint16_t{500}), GeoRef{});
    EXPECT_EQ(run({"run", config_}, [](Config&, RasterTable& t) {
                  t.setBand(BandId::AOT, NdArray<uint16_t>(Shape{3, 4}, uint16_t{100}));
                  t.setBand(BandId::VIS, NdArray<uint8_t>(Shape{3, 4}, uint8_t{1}));
                  // Setting AOT a second time still makes one raster, so the summary counts two
                  // (AOT and VIS) in dir_/out.
                  t.setBand(BandId::AOT, NdArray<uint16_t>(Shape{3, 4}, uint16_t{200}));
              }),
              0)
        << err_.str();
    EXPECT_EQ(out_.str(), "vqr-retrieval: done; 2 rasters written to " + (dir_ / "out").string() + "\n");
}

// The processor goes on after a fatal line; the command must not then report success.
TEST_F(CommandTest, FatalLinesMakeTheRunFail) {
    // fatal() does not throw, so the body goes on to a later stage; the line still counts both
    // messages and names the first one with the stage it came in.
    EXPECT_EQ(run({"run", config_}, [](Config& c, RasterTable&) {
                  c.logger()->fatal("cannot update configuration");
                  c.timestamp("VQR_Retrieval: later stage");
                  c.logger()->fatal("wrong band index: %d", 14);
              }),
              1);
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find("2 fatal messages, the first \"cannot update configuration\" during stage "
                     "\"VQR_Retrieval: start of processing\""),
              std::string::npos)
        << e;
    // A failed run prints no summary on out.
    EXPECT_TRUE(out_.str().empty());
    EXPECT_TRUE(log_->contains(LogLevel::Fatal, "cannot update configuration"));  // still logged
}

TEST_F(CommandTest, ConfigurationErrorStopsBeforeProcessing) {
    // A misspelled key is appended; the load fails before any pipeline call, with the
    // configuration path in front of the message.
    std::ofstream(config_, std::ios::app) << "visiblity: 23\n";
    EXPECT_EQ(run({"run", config_}), 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_NE(err_.str().find(config_ + ": key 'visiblity': unknown key"), std::string::npos) << err_.str();
    // An absent configuration file is named in the error.
    EXPECT_EQ(run({"run", (dir_ / "none.yaml").string()}), 1);
    EXPECT_NE(err_.str().find("none.yaml"), std::string::npos) << err_.str();
    // Restoring the configuration, then removing the input folder, gives a refusal that names the
    // key and the folder.
    tools::writeYaml(config_, completeConfig());
    fs::remove(dir_ / "in");
    EXPECT_EQ(run({"run", config_}), 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_NE(err_.str().find("input folder (key 'inputDir') does not exist: " + (dir_ / "in").string()),
              std::string::npos)
        << err_.str();
}

// A failure after the host looked for a band file in vain names that file.
TEST_F(CommandTest, MissingBandFileIsNamed) {
    // Asking for VIS when there is no VIS.tif makes the host remember the file it looked for; the
    // failure line then ends with the configuration and that missing file.
    EXPECT_EQ(run({"run", config_}, [](Config& c, RasterTable& t) {
                  if (!t.hasBand(BandId::VIS)) {
                      c.logger()->fatal("visibility index is required for 10 m processing, but not present");
                      throw Error("visibility index is required for 10 m processing, but not present");
                  }
              }),
              1);
    const std::string e = err_.str();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find("not present (configuration " + config_ + "; no file " + (dir_ / "in" / "VIS.tif").string() + ")"),
              std::string::npos)
        << e;
    // A band that was found afterwards clears it.
    writeGeoTiff((dir_ / "in" / "B02.tif").string(), NdArray<uint16_t>(Shape{3, 4}, uint16_t{500}), GeoRef{});
    // Here the failed VIS lookup is followed by a successful read of B02, so the remembered
    // missing file is dropped and the line does not mention it.
    EXPECT_EQ(run({"run", config_}, [](Config&, RasterTable& t) {
                  t.hasBand(BandId::VIS);
                  t.getBand(BandId::B02);
                  throw std::runtime_error("broken");
              }),
              1);
    EXPECT_EQ(err_.str().find("no file"), std::string::npos) << err_.str();
}

// The line after a failed store names the file and the system's cause.
TEST_F(CommandTest, FailedStoreNamesTheFileAndCause) {
    // Only the error line about the failed open is quoted after the fatal message; the other error
    // line is left out.
    EXPECT_EQ(run({"run", config_}, [](Config& c, RasterTable&) {
                  c.logger()->fatal("cannot update configuration");
                  c.logger()->error("open failed (Permission denied): /up/GRANULE/T1/configPic.p");
                  c.logger()->error("an unrelated error");
              }),
              1);
    const std::string e = err_.str();
    EXPECT_NE(e.find("\"cannot update configuration\" during stage \"VQR_Retrieval: start of processing\" "
                     "(open failed (Permission denied): /up/GRANULE/T1/configPic.p) (configuration"),
              std::string::npos)
        << e;
    EXPECT_EQ(e.find("unrelated"), std::string::npos) << e;
}

// Every band file present is checked (headers only) before anything runs.
TEST_F(CommandTest, BrokenInputFilesEndTheRunBeforeProcessing) {
    const fs::path in = dir_ / "in";
    // Valid 3 x 4 B02 and SCL files make a run that must pass before any broken file is added.
    writeGeoTiff((in / "B02.tif").string(), NdArray<uint16_t>(Shape{3, 4}, uint16_t{500}), GeoRef{});
    writeGeoTiff((in / "SCL.tif").string(), NdArray<uint8_t>(Shape{3, 4}, uint8_t{4}), GeoRef{});
    EXPECT_EQ(run({"run", config_}), 0) << err_.str();

    struct Case {
        std::string file;
        std::function<void(const std::string&)> make;
        std::string cause;
    };
    // Each case adds one file to the input folder with the cause its refusal must name; an empty
    // cause marks a file that is well formed, here a float DEM.
    const std::vector<Case> cases{
        {"B04.tif", [](const std::string& p) { std::ofstream(p) << "not a GeoTIFF"; }, "cannot open the GeoTIFF file"},
        {"B8A.tif", [](const std::string& p) { writeGeoTiff(p, NdArray<uint16_t>(Shape{2, 4}, uint16_t{1}), GeoRef{}); },
         "raster of 2 x 4 pixels, but the tile has 3 x 4"},
        {"DEM.tif", [](const std::string& p) { writeGeoTiff(p, NdArray<float>(Shape{3, 4}, 1.0f), GeoRef{}); }, ""},
        {"SLP.tif",
         [](const std::string& p) {
             GDALAllRegister();
             // 4 columns by 3 rows of bytes: the right size, but two bands.
             GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(p.c_str(), 4, 3, 2, GDT_Byte, nullptr);
             GDALClose(GDALDataset::ToHandle(ds));
         },
         "holds 2 raster bands, not one"},
        {"ASP.tif",
         [](const std::string& p) {
             GDALAllRegister();
             // One band of the right size with a complex float element type.
             GDALDataset* ds = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(p.c_str(), 4, 3, 1, GDT_CFloat32, nullptr);
             GDALClose(GDALDataset::ToHandle(ds));
         },
         "unsupported element type"},
    };
    for (const auto& c : cases) {
        const std::string path = (in / c.file).string();
        c.make(path);
        // The file that passes is not removed, so the cases after it run with it present.
        if (c.cause.empty()) {  // a well-formed file passes
            EXPECT_EQ(run({"run", config_}), 0) << err_.str();
            continue;
        }
        EXPECT_EQ(run({"run", config_}), 1);
        // The check runs before the pipeline is made, so no call is recorded.
        EXPECT_TRUE(calls_.empty()) << c.file;
        const std::string e = err_.str();
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
        EXPECT_NE(e.find(c.cause), std::string::npos) << e;
        EXPECT_NE(e.find(path), std::string::npos) << e;
        // Removed so the next case fails only on its own file.
        fs::remove(path);
    }
}

// What the host knows will fail is refused before the processor is even made, in one line
// naming the file.
TEST_F(CommandTest, RefusesAtOpenWhatWillFail) {
    const fs::path lib = dir_ / "lib";
    // One RURAL summer table, used by the cut-short case and the folder case.
    const std::string cut = (lib / "lut_rura_summer_wv29.atm").string();
    struct Case {
        std::string name;
        std::function<void()> make;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    // Each case breaks one thing in a fresh setup, may add options, and lists the parts of the
    // one-line refusal.
    const std::vector<Case> cases{
        {"no table folder", [&] { fs::remove_all(lib); }, {}, {"look-up-table folder (key 'libDir') does not exist", lib.string()}},
        {"a column missing", [&] { fs::remove(lib / "lut_rura_summer_wv04.atm"); }, {},
         {"no such look-up-table file", (lib / "lut_rura_summer_wv04.atm").string()}},
        {"a table cut short", [&] { fs::resize_file(cut, fs::file_size(cut) - 4); }, {}, {"does not fit the table dimensions", cut}},
        {"a table that is a folder", [&] { fs::remove(cut); fs::create_directory(cut); }, {}, {"not a regular file", cut}},
        {"the other model's table under detection", [&] { fs::remove(lib / "lut_mari_summer_wv50.atm"); }, {"--detect-aerosol"},
         {"no such look-up-table file", (lib / "lut_mari_summer_wv50.atm").string()}},
        {"10 m without VIS",
         [&] {
             // At 10 m the run needs a visibility raster, and the input folder has no VIS.tif.
             auto items = completeConfig();
             for (auto& [k, v] : items)
                 if (k == "resolution") v = Value(10);
             tools::writeYaml(config_, items);
         },
         {}, {"visibility raster", (dir_ / "in" / "VIS.tif").string()}},
    };
    for (const auto& c : cases) {
        // Tables and configuration are rewritten for each case, since an earlier case may have
        // removed or changed them.
        writeTables(lib);
        tools::writeYaml(config_, completeConfig());
        c.make();
        std::vector<std::string> args{"run", config_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(args), 1) << c.name;
        EXPECT_TRUE(calls_.empty()) << c.name;
        const std::string e = err_.str();
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
        for (const auto& part : c.expected) EXPECT_NE(e.find(part), std::string::npos) << c.name << ": " << e;
        // A folder left at cut would keep writeTables from rewriting that table in the next round.
        if (fs::is_directory(cut)) fs::remove(cut);
    }
    // Only the detection reads the other model's tables.
    writeTables(lib);
    tools::writeYaml(config_, completeConfig());
    fs::remove(lib / "lut_mari_summer_wv50.atm");
    // Without detection the missing maritime table goes unread, so the run succeeds.
    EXPECT_EQ(run({"run", config_}), 0) << err_.str();
}

// A configuration that is not a regular file is refused at once: a pipe would wait for a
// writer forever, a device such as /dev/zero would be read until memory runs out.
TEST_F(CommandTest, ConfigurationMustBeARegularFile) {
    const std::string fifo = (dir_ / "fifo.yaml").string();
    // A named pipe in the test folder; the test finishing at all shows the file kind is checked
    // before the file is read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& file : {fifo, std::string("/dev/zero")}) {
        EXPECT_EQ(run({"run", file}), 1) << file;
        const std::string e = err_.str();
        EXPECT_NE(e.find("not a regular file"), std::string::npos) << e;
        EXPECT_NE(e.find(file), std::string::npos) << e;
    }
}

// A run that fails after its stages set rasters leaves the output folder as it was.
TEST_F(CommandTest, FailedRunLeavesTheOutputFolderAsItWas) {
    writeGeoTiff((dir_ / "in" / "B02.tif").string(), NdArray<uint16_t>(Shape{3, 4}, uint16_t{500}), GeoRef{});
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    std::ofstream(out / "AOT.tif") << "earlier AOT";
    // One body throws after setting two rasters, the other sets a raster and only logs a fatal
    // line.
    const std::vector<FakePipeline::Body> failures{
        [](Config&, RasterTable& t) {
            t.setBand(BandId::AOT, NdArray<uint16_t>(Shape{3, 4}, uint16_t{100}));
            t.setBand(BandId::VIS, NdArray<uint8_t>(Shape{3, 4}, uint8_t{1}));
            throw std::runtime_error("broken");
        },
        [](Config& c, RasterTable& t) {
            t.setBand(BandId::AOT, NdArray<uint16_t>(Shape{3, 4}, uint16_t{100}));
            c.logger()->fatal("cannot update configuration");
        },
    };
    for (const auto& body : failures) {
        EXPECT_EQ(run({"run", config_}, body), 1);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        // The folder still holds only the earlier AOT.tif, with its old content, so a failed run
        // writes no new or temporary file and replaces none.
        EXPECT_EQ(names, std::vector<std::string>{"AOT.tif"});
        std::ifstream f(out / "AOT.tif");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "earlier AOT");
    }
}

}  // namespace
}  // namespace vqr::host
