#pragma once
// Logger that keeps every record: level, format (or prepared text) and values.
#include <string>
#include <vector>

#include "interfaces/logger.h"

namespace vqr::host {

struct LogRecord {
    LogLevel level;
    std::string format;             // the prepared text when `values` is empty and `formatted` is false
    std::vector<LogValue> values;
    bool formatted = false;         // true when the logger was asked to format
    std::string text() const;       // the line as the host would print it
};

class RecordingLogger : public Logger {
public:
    explicit RecordingLogger(int level = 20) : level_(level) {}
    void log(LogLevel level, const std::string& text) override { records_.push_back({level, text, {}, false}); }
    void logFormat(LogLevel level, const std::string& format, const std::vector<LogValue>& values) override {
        records_.push_back({level, format, values, true});
    }
    int level() const override { return level_; }
    void setLevel(int level) { level_ = level; }

    const std::vector<LogRecord>& records() const { return records_; }
    void clear() { records_.clear(); }
    // Texts of the records at one level, formatted.
    std::vector<std::string> texts(LogLevel level) const;
    std::vector<std::string> texts() const;
    bool contains(LogLevel level, const std::string& text) const;

private:
    int level_;
    std::vector<LogRecord> records_;
};

}  // namespace vqr::host
