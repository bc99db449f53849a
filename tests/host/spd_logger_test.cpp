/*
 * Checks the host logger: messages below its level are dropped, and each kept line starts with its
 * level name padded to eight characters. Printf-style arguments are formatted, and a message given
 * without arguments, or with too few, is still written. parseLogLevel matches level names in any
 * letter case and gives no value for an unknown one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file/spd_logger.h"

namespace fs = std::filesystem;

namespace vqr::host {
namespace {

std::string slurp(const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
}

TEST(SpdLogger, LevelsAndHostFormatting) {
    // The process id in the name keeps test runs in parallel from sharing one file.
    const fs::path file = fs::temp_directory_path() / ("vqr_log_" + std::to_string(::getpid()) + ".log");
    {
        // The inner block ends the logger's lifetime before the file is read back.
        SpdLogger log(LogLevel::Info, file.string());
        // Info reports the numeric level 20.
        EXPECT_EQ(log.level(), 20);
        EXPECT_FALSE(log.isDebug());
        log.debug("hidden line");
        // With no arguments, %d and {} are written literally, as the checks below expect.
        log.info("aot = %d, {} as written");
        log.info("bands %d of %s: %.3f", 3, "twelve", 0.12345);
        // fatal writes its line and returns, so the calls after it still run.
        log.fatal("wrong band index: %d", 7);
        log.info("%d %d", 1);  // cannot be formatted: the call still returns
        log.warning("careful");
        log.flush();
    }
    const std::string text = slurp(file);
    fs::remove(file);
    EXPECT_EQ(text.find("hidden line"), std::string::npos);
    EXPECT_NE(text.find("INFO    aot = %d, {} as written\n"), std::string::npos);
    EXPECT_NE(text.find("INFO    bands 3 of twelve: 0.123\n"), std::string::npos);
    EXPECT_NE(text.find("FATAL   wrong band index: 7\n"), std::string::npos);
    EXPECT_NE(text.find("%d %d"), std::string::npos);
    EXPECT_NE(text.find("WARNING careful\n"), std::string::npos);
}

TEST(SpdLogger, DebugLevelAndLevelNames) {
    SpdLogger log(LogLevel::Debug, "");
    EXPECT_TRUE(log.isDebug());
    EXPECT_EQ(parseLogLevel("debug"), LogLevel::Debug);
    EXPECT_EQ(parseLogLevel("WARNING"), LogLevel::Warning);
    EXPECT_EQ(parseLogLevel("Fatal"), LogLevel::Fatal);
    // A name that is not a level gives no value rather than a default level.
    EXPECT_EQ(parseLogLevel("verbose"), std::nullopt);
}

}  // namespace
}  // namespace vqr::host
