#pragma once
// The one small hierarchy of failures that leave the library. The Python module maps
// each kind to the Python exception a host of the old module expects.
#include <stdexcept>
#include <string>

namespace vqr {

// Base of every failure the library raises on purpose.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A configuration value that is missing, of the wrong kind or out of its range.
class ConfigError : public Error {
public:
    using Error::Error;
};

// A missing attribute of a collaborator or a deleted property (Python: AttributeError).
class AttributeError : public ConfigError {
public:
    explicit AttributeError(const std::string& name, const std::string& what)
        : ConfigError(what), name_(name) {}
    explicit AttributeError(const std::string& name)
        : ConfigError("missing attribute '" + name + "'"), name_(name) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// A file that cannot be found, read or written (Python: IOError/OSError).
class FileError : public Error {
public:
    FileError(const std::string& path, const std::string& what)
        : Error(what + ": " + path), path_(path) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Arguments of the wrong kind or count (Python: TypeError).
class TypeError : public Error {
public:
    using Error::Error;
};

// Values outside the domain a function is defined on (Python: ValueError).
class DomainError : public Error {
public:
    using Error::Error;
};

// Rasters or arrays whose shape does not fit (Python: ValueError).
class ShapeError : public DomainError {
public:
    using DomainError::DomainError;
};

// An index outside a list or array (Python: IndexError).
class IndexError : public Error {
public:
    using Error::Error;
};

}  // namespace vqr
