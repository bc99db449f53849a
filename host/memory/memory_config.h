#pragma once
// In-memory configuration: a name-to-value map, for tests and embedding.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/config.h"
#include "interfaces/logger.h"

namespace vqr::host {

class MemoryConfig : public Config {
public:
    MemoryConfig() = default;
    explicit MemoryConfig(std::map<std::string, Value> values, std::shared_ptr<Logger> logger = nullptr)
        : values_(std::move(values)), logger_(std::move(logger)) {}

    bool has(const std::string& name) const override { return values_.count(name) != 0; }
    Value get(const std::string& name) const override;
    void set(const std::string& name, const Value& value) override { values_[name] = value; }
    std::vector<std::string> attributeNames() const override;
    void erase(const std::string& name) { values_.erase(name); }

    // Records the text and returns an increasing time.
    double timestamp(const std::string& text) override;
    // Forms `atmDataFn` in `libDir` from the aerosol type and season, unless a hook is set.
    void createAtmDataFilename() override;

    std::shared_ptr<Logger> logger() const override { return logger_; }
    void setLogger(std::shared_ptr<Logger> logger) override { logger_ = std::move(logger); }
    std::string pickled() const override;

    const std::vector<std::string>& timestamps() const { return timestamps_; }
    std::map<std::string, Value>& values() { return values_; }
    std::function<void(MemoryConfig&)> atmDataFilenameHook;

private:
    std::map<std::string, Value> values_;
    std::shared_ptr<Logger> logger_;
    std::vector<std::string> timestamps_;
    double clock_ = 0.0;
};

}  // namespace vqr::host
