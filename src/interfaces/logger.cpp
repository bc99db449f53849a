/*
 * Upper-case names of the log levels, with "?" for any value outside the enum.
 */
#include "interfaces/logger.h"

namespace vqr {

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Fatal: return "FATAL";
    }
    return "?";
}

}  // namespace vqr
