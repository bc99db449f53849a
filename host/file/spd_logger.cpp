#include "file/spd_logger.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "interfaces/errors.h"
#include "interfaces/pyformat.h"

namespace vqr::host {
namespace {

spdlog::level::level_enum spdLevel(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return spdlog::level::debug;
        case LogLevel::Info: return spdlog::level::info;
        case LogLevel::Warning: return spdlog::level::warn;
        case LogLevel::Error: return spdlog::level::err;
        case LogLevel::Fatal: return spdlog::level::critical;
    }
    return spdlog::level::info;
}

}  // namespace

std::optional<LogLevel> parseLogLevel(const std::string& text) {
    std::string t = text;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
    for (LogLevel l : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Fatal})
        if (t == logLevelName(l)) return l;
    return std::nullopt;
}

SpdLogger::SpdLogger(LogLevel level, const std::string& file) : level_(level) {
    spdlog::sink_ptr sink;
    if (file.empty()) {
        sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    } else {
        try {
            sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file);
        } catch (const spdlog::spdlog_ex& e) {
            throw FileError(file, "cannot open the log file");
        }
    }
    // Not registered globally: several loggers (tests, runs) may live side by side.
    out_ = std::make_shared<spdlog::logger>("VQR_Retrieval", sink);
    out_->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
    out_->set_level(spdLevel(level));
    out_->flush_on(spdlog::level::trace);
}

SpdLogger::~SpdLogger() = default;

void SpdLogger::log(LogLevel level, const std::string& text) {
    // A prepared text is printed as it is: braces or % in it mean nothing here.
    out_->log(spdLevel(level), "{:<7} {}", logLevelName(level), text);
}

void SpdLogger::logFormat(LogLevel level, const std::string& format, const std::vector<LogValue>& values) {
    std::string text;
    try {
        text = pyformat(format, values);
    } catch (const Error& e) {
        // As a logging library does with a record it cannot format: say so and go on.
        text = format + " (cannot format the values: " + e.what() + ")";
    }
    log(level, text);
}

void SpdLogger::flush() { out_->flush(); }

}  // namespace vqr::host
