#pragma once
// Python host objects serving as the library's collaborators: the configuration, the raster
// table and the logger. Each keeps the host's own object, so what the library writes is
// what the host reads back, and a property read hands the host its own object again.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "interfaces/config.h"
#include "interfaces/logger.h"
#include "interfaces/raster_table.h"

namespace vqr::py {

namespace pb = pybind11;

class PyLogger : public Logger {
public:
    explicit PyLogger(pb::object obj) : obj_(std::move(obj)) {}
    ~PyLogger() override;

    void log(LogLevel level, const std::string& text) override;
    // The host's logger gets the format and the values apart, and formats them itself.
    void logFormat(LogLevel level, const std::string& format, const std::vector<LogValue>& values) override;
    int level() const override;

    const pb::object& object() const { return obj_; }

private:
    pb::object obj_;
};

class PyConfig : public Config {
public:
    explicit PyConfig(pb::object obj) : obj_(std::move(obj)) {}
    ~PyConfig() override;

    bool has(const std::string& name) const override;
    Value get(const std::string& name) const override;
    // An attribute that holds a NumPy array stays one (of its element type); a new list of
    // reals becomes a float64 array; everything else arrives as the host's own kind.
    void set(const std::string& name, const Value& value) override;
    std::vector<std::string> attributeNames() const override;

    double timestamp(const std::string& text) override;
    void createAtmDataFilename() override;

    std::shared_ptr<Logger> logger() const override;
    // A logger that is not a host object cannot be attached to a host configuration.
    void setLogger(std::shared_ptr<Logger> logger) override;

    // The host's own serialisation of its object (protocol 2), with the logger detached
    // while it runs: the logger is no part of the stored configuration.
    std::string pickled() const override;

    const pb::object& object() const { return obj_; }

private:
    pb::object obj_;
};

class PyRasterTable : public RasterTable {
public:
    explicit PyRasterTable(pb::object obj) : obj_(std::move(obj)) {}
    ~PyRasterTable() override;

    bool acMode() const override;
    void setAcMode(bool on) override;

    bool hasBand(const BandId& id) override;
    Raster getBand(const BandId& id) override;
    Raster getBand(const BandId& id, DType type) override;
    std::vector<int64_t> getBandSize(const BandId& id) override;
    DType getDataType(const BandId& id) override;
    void setBand(const BandId& id, const Raster& raster) override;

    void setTmpBand(int number, const NdArray<float>& raster) override;
    NdArray<float> getTmpBand(int number, DType type) override;
    void removeAllTmpBands() override;

    const pb::object& object() const { return obj_; }

private:
    // Named bands are the table's own attributes (tables.SCL, ...); numbered bands are integers.
    pb::object band(const BandId& id) const;
    pb::object obj_;
};

// The host object behind a collaborator, or None when there is none. Collaborators that are
// not host objects cannot be handed to Python.
pb::object hostObject(const std::shared_ptr<Config>& c);
pb::object hostObject(const std::shared_ptr<RasterTable>& t);
pb::object hostObject(const std::shared_ptr<Logger>& l);

}  // namespace vqr::py
