#pragma once
// The one small hierarchy of failures that leave the library. The Python module maps
// each kind to the Python exception a host of the old module expects.
#include <cstring>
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

// A file that cannot be found, read or written (Python: IOError/OSError). When the operating
// system said why, its error number travels along, so a host can tell the cause.
class FileError : public Error {
public:
    FileError(const std::string& path, const std::string& what) : FileError(path, what, 0, Raw{}) {}
    // "what (system's text): path"
    FileError(const std::string& path, const std::string& what, int errnum)
        : FileError(path, what + " (" + std::strerror(errnum) + ")", errnum, Raw{}) {}
    const std::string& path() const { return path_; }
    // The operating system's error number, 0 when the failure is not one of the system's.
    int errnum() const { return errnum_; }
    // The same failure named by another path (a file written aside under its final name).
    FileError at(const std::string& path) const { return FileError(path, reason_, errnum_, Raw{}); }

private:
    struct Raw {};
    FileError(const std::string& path, const std::string& reason, int errnum, Raw)
        : Error(reason + ": " + path), path_(path), reason_(reason), errnum_(errnum) {}
    std::string path_;
    std::string reason_;  // the text before the path
    int errnum_ = 0;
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
