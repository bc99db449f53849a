#pragma once
// Logger on spdlog: the interface's five levels, formatted records through the host's % rules.
#include <memory>
#include <optional>
#include <string>

#include "interfaces/logger.h"

namespace spdlog {
class logger;
}

namespace vqr::host {

// "DEBUG", "INFO", "WARNING", "ERROR" or "FATAL" (any case); no value for another text.
std::optional<LogLevel> parseLogLevel(const std::string& text);

class SpdLogger : public Logger {
public:
    // Writes to the standard error stream, or to `file` when one is given.
    explicit SpdLogger(LogLevel level = LogLevel::Info, const std::string& file = "");
    ~SpdLogger() override;

    void log(LogLevel level, const std::string& text) override;
    void logFormat(LogLevel level, const std::string& format, const std::vector<LogValue>& values) override;
    int level() const override { return static_cast<int>(level_); }
    void flush();

private:
    LogLevel level_;
    std::shared_ptr<spdlog::logger> out_;
};

}  // namespace vqr::host
