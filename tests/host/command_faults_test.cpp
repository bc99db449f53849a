// The command's failure line when the cause quotes outside input holding control characters
// (found by fuzzing the configuration loader): still one line, the characters escaped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file/command.h"
#include "memory/recording_logger.h"

namespace fs = std::filesystem;

namespace vqr::host {
namespace {

// NoRun reports that detection succeeded and processes nothing, because every case here fails
// while the configuration loads, before either method could matter.
class NoRun : public Pipeline {
public:
    bool automaticAerosolDetection() override { return true; }
    void process() override {}
};

TEST(CommandFaults, ControlCharactersInTheCauseStayOnOneLine) {
    // The process id in the name keeps test runs in parallel processes from writing the same file.
    const fs::path file = fs::temp_directory_path() / ("vqr_command_faults_" + std::to_string(::getpid()) + ".yaml");
    struct Case {
        const char* text;
        const char* escaped;
    };
    // Each case pairs a YAML text whose key or value holds a YAML-escaped control character with
    // the escaped form the failure line must show; the first two give unknown keys, the third a
    // resolution that is text rather than an integer.
    for (const Case& c : {Case{"\"a\\nb\": 1\n", "a\\nb"}, Case{"\"x\\ty\\r\\u001b[2J\": 1\n", "x\\ty\\r\\x1b[2J"},
                          Case{"resolution: \"2\\n0\"\n", "2\\n0"}}) {
        std::ofstream(file) << c.text;
        std::ostringstream out, err;
        const int status = runCommand({"run", file.string()}, {out, err, "", std::make_shared<RecordingLogger>()},
                                      [](std::shared_ptr<Config>, std::shared_ptr<RasterTable>) {
                                          return std::make_unique<NoRun>();
                                      });
        EXPECT_EQ(status, 1) << c.text;
        const std::string e = err.str();
        // The only newline must be the last character, so the quoted cause did not break the line.
        EXPECT_EQ(e.find('\n'), e.size() - 1) << e;
        EXPECT_NE(e.find(c.escaped), std::string::npos) << e;
    }
    fs::remove(file);
}

}  // namespace
}  // namespace vqr::host
