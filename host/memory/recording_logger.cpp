/*
 * Rebuilds each stored record's line only when it is read, running pyformat just for records made
 * through logFormat, so queries compare exactly the lines the host would print.
 */
#include "memory/recording_logger.h"

#include <algorithm>

#include "interfaces/pyformat.h"

namespace vqr::host {

std::string LogRecord::text() const { return formatted ? pyformat(format, values) : format; }

std::vector<std::string> RecordingLogger::texts(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& r : records_)
        if (r.level == level) out.push_back(r.text());
    return out;
}

std::vector<std::string> RecordingLogger::texts() const {
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.text());
    return out;
}

// Formats every record at the level before searching, and matches whole lines only.
bool RecordingLogger::contains(LogLevel level, const std::string& text) const {
    const auto t = texts(level);
    return std::find(t.begin(), t.end(), text) != t.end();
}

}  // namespace vqr::host
