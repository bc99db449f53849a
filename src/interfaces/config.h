#pragma once
// The host's configuration object as the library sees it: attributes by name, a few
// operations, and the logger it carries.
#include <memory>
#include <string>
#include <vector>

#include "interfaces/value.h"
#include "numerics/ndarray.h"

namespace vqr {

class Logger;

class Config {
public:
    virtual ~Config() = default;

    virtual bool has(const std::string& name) const = 0;
    // The attribute's value; throws AttributeError naming it when it is missing.
    virtual Value get(const std::string& name) const = 0;
    virtual void set(const std::string& name, const Value& value) = 0;
    // Names of the attributes a store of the configuration holds (the logger left out).
    virtual std::vector<std::string> attributeNames() const = 0;

    // Progress mark; returns the time the host took it.
    virtual double timestamp(const std::string& text) = 0;
    // Afterwards `atmDataFn` names the look-up-table file of the current aerosol type and season.
    virtual void createAtmDataFilename() = 0;

    // The `logger` attribute; it may hold no value (detached around the store).
    virtual std::shared_ptr<Logger> logger() const = 0;
    virtual void setLogger(std::shared_ptr<Logger> logger) = 0;

    // The configuration serialised as the stored-configuration file holds it.
    virtual std::string pickled() const = 0;

    // Typed access. Each throws AttributeError when the attribute is missing and
    // ConfigError naming it when the value is of another kind.
    int64_t getInt(const std::string& name) const;        // integers and booleans; a real with an integer value
    double getReal(const std::string& name) const;        // any number
    bool isIntAttr(const std::string& name) const;        // the value is an integer (not a real) in the host
    std::string getText(const std::string& name) const;
    std::vector<double> getReals(const std::string& name) const;
    std::vector<int64_t> getInts(const std::string& name) const;
    std::vector<std::string> getTexts(const std::string& name) const;
    NdArray<double> getGrid(const std::string& name) const;  // 2-D, rows of equal length

    void setInt(const std::string& name, int64_t v) { set(name, Value(v)); }
    void setReal(const std::string& name, double v) { set(name, Value(v)); }
    void setText(const std::string& name, const std::string& v) { set(name, Value(v)); }
};

}  // namespace vqr
