#pragma once
// The host's logger as the library sees it.
#include <string>
#include <utility>
#include <vector>

#include "interfaces/value.h"

namespace vqr {

enum class LogLevel : int { Debug = 10, Info = 20, Warning = 30, Error = 40, Fatal = 50 };

// The DEBUG level of the host's logging library, as `level` is compared with it.
inline constexpr int kDebugLevel = 10;

const char* logLevelName(LogLevel level);

class Logger {
public:
    virtual ~Logger() = default;

    // One prepared text: it is never passed through a formatter.
    virtual void log(LogLevel level, const std::string& text) = 0;
    // A format and its values: the logger formats them (the host's % rules).
    virtual void logFormat(LogLevel level, const std::string& format, const std::vector<LogValue>& values) = 0;
    virtual int level() const = 0;

    void debug(const std::string& text) { log(LogLevel::Debug, text); }
    void info(const std::string& text) { log(LogLevel::Info, text); }
    void warning(const std::string& text) { log(LogLevel::Warning, text); }
    void error(const std::string& text) { log(LogLevel::Error, text); }
    void fatal(const std::string& text) { log(LogLevel::Fatal, text); }

    template <class A, class... Rest>
    void info(const std::string& format, A&& a, Rest&&... rest) {
        logFormat(LogLevel::Info, format, {LogValue(std::forward<A>(a)), LogValue(std::forward<Rest>(rest))...});
    }
    template <class A, class... Rest>
    void fatal(const std::string& format, A&& a, Rest&&... rest) {
        logFormat(LogLevel::Fatal, format, {LogValue(std::forward<A>(a)), LogValue(std::forward<Rest>(rest))...});
    }

    bool isDebug() const { return level() == kDebugLevel; }
};

}  // namespace vqr
