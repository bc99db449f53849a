#pragma once
// Configuration read from a YAML file: every attribute the processor reads, checked for
// presence and kind before any processing, plus the host's own input and output folders.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/config.h"
#include "interfaces/logger.h"

namespace vqr::host {

// The kind a configuration attribute must have in the file.
enum class AttrKind { Int, Real, Number, Text, Reals, Ints, Grid };

struct AttrSpec {
    const char* name;
    AttrKind kind;
    int length = 0;          // lists: required number of items, 0 = any
    bool required = true;
    bool path = false;       // a relative path is taken from the configuration file's folder
};

// Every attribute a configuration file may hold, in the order a file usually lists them.
const std::vector<AttrSpec>& configSchema();

// Name of the look-up-table file for an aerosol type ("RURAL", "MARITIME") and a season
// ("SUMMER", "WINTER"), as the table generator writes it. Throws ConfigError otherwise.
std::string atmDataFileName(const std::string& aerosolType, const std::string& season);

class FileConfig : public Config {
public:
    // Reads and checks the file. Throws FileError when it cannot be read and ConfigError
    // naming the file and the key for a missing, unknown or ill-typed key.
    static std::unique_ptr<FileConfig> load(const std::string& path);

    bool has(const std::string& name) const override { return values_.count(name) != 0; }
    Value get(const std::string& name) const override;
    void set(const std::string& name, const Value& value) override { values_[name] = value; }
    std::vector<std::string> attributeNames() const override;

    // Logs the text with the seconds elapsed since the file was read; returns them.
    double timestamp(const std::string& text) override;
    void createAtmDataFilename() override;

    std::shared_ptr<Logger> logger() const override { return logger_; }
    void setLogger(std::shared_ptr<Logger> logger) override { logger_ = std::move(logger); }
    std::string pickled() const override;

    const std::string& path() const { return path_; }
    const std::string& inputDir() const { return inputDir_; }
    const std::string& outputDir() const { return outputDir_; }
    // Text of the last progress mark, empty before the first.
    const std::string& lastTimestamp() const { return lastTimestamp_; }

private:
    FileConfig() = default;
    std::string path_;
    std::string inputDir_;
    std::string outputDir_;
    std::map<std::string, Value> values_;
    std::shared_ptr<Logger> logger_;
    std::string lastTimestamp_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace vqr::host
