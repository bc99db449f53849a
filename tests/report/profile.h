/*
 * ProfileRun loads a profile by reading the base JSON and laying the named profile's sections over
 * it. It then creates the listed files in a fresh temporary folder and builds the default
 * configuration for the profile's resolution. Configuration items go in through toValue, with
 * {tmp} replaced by the folder path, and each field is set on the processor through findField and
 * toField. goldenLines reads the expected report text with the same substitution, so expected
 * paths point into the same folder.
 */
#pragma once
// Report state profiles: JSON files of processor fields and configuration items (over a
// common base), each with a golden text of the report written by hand. A small JSON reader
// keeps integers and reals apart, as the fields need.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "core/field_table.h"
#include "memory/default_config.h"

namespace vqr::testing {

// kind says which member holds the value; the others keep their defaults.
struct Json {
    enum Kind { Null, Bool, Int, Real, Text, Array, Object } kind = Null;
    bool b = false;
    int64_t i = 0;
    double x = 0.0;
    std::string s;
    std::vector<Json> items;
    std::map<std::string, Json> fields;
};

class JsonReader {
public:
    explicit JsonReader(std::string text) : t_(std::move(text)) {}
    // Parses exactly one value; anything but whitespace after it throws.
    Json read() {
        Json j = value();
        skip();
        if (at_ != t_.size()) fail("trailing text");
        return j;
    }

private:
    // The message carries the character offset where parsing stopped.
    [[noreturn]] void fail(const std::string& what) { throw std::runtime_error("JSON: " + what + " at " + std::to_string(at_)); }
    void skip() {
        while (at_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[at_]))) ++at_;
    }
    // Skips whitespace, then consumes c only if it is next.
    bool take(char c) {
        skip();
        if (at_ < t_.size() && t_[at_] == c) { ++at_; return true; }
        return false;
    }
    std::string text() {
        if (!take('"')) fail("text expected");
        std::string out;
        while (at_ < t_.size() && t_[at_] != '"') {
            if (t_[at_] == '\\') {
                ++at_;
                const char e = t_[at_];
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                out += t_[at_];
            }
            ++at_;
        }
        ++at_;
        return out;
    }
    Json value() {
        skip();
        Json j;
        if (at_ >= t_.size()) fail("value expected");
        const char c = t_[at_];
        if (c == '{') {
            ++at_;
            j.kind = Json::Object;
            // An empty object returns at once, so a trailing comma is not accepted.
            if (take('}')) return j;
            do {
                const std::string key = text();
                if (!take(':')) fail("':' expected");
                // A repeated key overwrites the earlier value.
                j.fields[key] = value();
            } while (take(','));
            if (!take('}')) fail("'}' expected");
        } else if (c == '[') {
            ++at_;
            j.kind = Json::Array;
            if (take(']')) return j;
            do j.items.push_back(value());
            while (take(','));
            if (!take(']')) fail("']' expected");
        } else if (c == '"') {
            j.kind = Json::Text;
            j.s = text();
        } else if (t_.compare(at_, 4, "null") == 0) {
            at_ += 4;
        } else if (t_.compare(at_, 4, "true") == 0) {
            at_ += 4;
            j.kind = Json::Bool;
            j.b = true;
        } else if (t_.compare(at_, 5, "false") == 0) {
            at_ += 5;
            j.kind = Json::Bool;
        } else {
            // Consumes digits and any of + - . e E. A '.', 'e' or 'E' makes the number Real,
            // otherwise it is Int: "3" gives Int 3, "1e2" gives Real 100. stoll and stod throw on
            // bad text.
            const size_t start = at_;
            while (at_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[at_])) || std::strchr("+-.eE", t_[at_]))) ++at_;
            const std::string num = t_.substr(start, at_ - start);
            if (num.empty()) fail("number expected");
            if (num.find_first_of(".eE") == std::string::npos) {
                j.kind = Json::Int;
                j.i = std::stoll(num);
            } else {
                j.kind = Json::Real;
                j.x = std::stod(num);
            }
        }
        return j;
    }
    std::string t_;
    size_t at_ = 0;
};

// Reads the whole file into a string, throwing if it cannot be opened.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::filesystem::path profileDir() {
    return std::filesystem::path(VQR_SOURCE_DIR_PATH) / "tests" / "report" / "profiles";
}

// Replaces every occurrence of {tmp}, searching again from the start after each replacement.
inline std::string substitute(std::string s, const std::string& tmp) {
    for (size_t at; (at = s.find("{tmp}")) != std::string::npos;) s.replace(at, 5, tmp);
    return s;
}

inline Value toValue(const Json& j, const std::string& tmp) {
    switch (j.kind) {
        case Json::Null: return Value(None{});
        case Json::Bool: return Value(j.b);
        case Json::Int: return Value(j.i);
        case Json::Real: return Value(j.x);
        case Json::Text: return Value(substitute(j.s, tmp));
        case Json::Array: {
            Value::List l;
            for (const Json& e : j.items) l.push_back(toValue(e, tmp));
            return Value(l);
        }
        // Objects have no configuration form and throw.
        default: throw std::runtime_error("no configuration value for a JSON object");
    }
}

// A list of numbers is a 1-D array: int64 when every element is an integer, else float64.
inline FieldValue toField(const Json& j) {
    switch (j.kind) {
        case Json::Null: return None{};
        case Json::Bool: return j.b;
        case Json::Int: return j.i;
        case Json::Real: return j.x;
        // Text is kept as written, without the {tmp} substitution that toValue applies.
        case Json::Text: return j.s;
        case Json::Array: {
            bool ints = true;
            // An empty array counts as all integers and becomes an empty int64 array.
            for (const Json& e : j.items) ints = ints && e.kind == Json::Int;
            if (ints) {
                std::vector<int64_t> v;
                for (const Json& e : j.items) v.push_back(e.i);
                return Raster(NdArray<int64_t>::fromVector(v));
            }
            std::vector<double> v;
            // A mixed list such as [1, 2.5] becomes float64 {1.0, 2.5}.
            for (const Json& e : j.items) v.push_back(e.kind == Json::Int ? static_cast<double>(e.i) : e.x);
            return Raster(NdArray<double>::fromVector(v));
        }
        default: throw std::runtime_error("no field value for a JSON object");
    }
}

// The base profile with one profile's items laid over it, section by section.
inline Json loadProfile(const std::string& name) {
    // The base is reread on every call, so merges never leak between profiles.
    Json base = JsonReader(readFile(profileDir() / "base.json")).read();
    const Json over = JsonReader(readFile(profileDir() / (name + ".json"))).read();
    // Object sections merge one level deep, key by key, and a nested object replaces the base
    // entry whole. A non-object section replaces the base value.
    for (const auto& [key, value] : over.fields) {
        if (value.kind == Json::Object)
            for (const auto& [k, v] : value.fields) base.fields[key].fields[k] = v;
        else
            base.fields[key] = value;
    }
    return base;
}

inline std::vector<std::string> goldenLines(const std::string& name, const std::string& tmp) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(profileDir() / (name + ".txt")));
    // getline drops the newline, so a final empty line in the file adds no entry.
    for (std::string line; std::getline(in, line);) lines.push_back(substitute(line, tmp));
    return lines;
}

// A folder of its own, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vqr-report-XXXXXX").string();
        // mkdtemp fills the XXXXXX in place; this relies on data() being writable since C++17.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path, ec);
    }
    // Creates or truncates the file with the single character x.
    void touch(const std::string& name) const { std::ofstream(path / name) << "x"; }
};

// A processor on a profile's state: configuration items over the default configuration of
// the profile's resolution, then every field through the field table.
struct ProfileRun {
    // Declared first, so the folder exists before the profile is loaded and is removed only after
    // the processor is destroyed.
    TempDir dir;
    std::shared_ptr<host::MemoryConfig> cfg;
    std::shared_ptr<host::RecordingLogger> log;
    std::unique_ptr<VQR_Retrieval> p;
    Json profile;

    explicit ProfileRun(const std::string& name) : profile(loadProfile(name)) {
        const std::string tmp = dir.path.string();
        // Every name under "files" becomes a real file in the folder, so paths in the
        // configuration resolve.
        for (const Json& f : profile.fields["files"].items) dir.touch(f.s);
        const Json& res = profile.fields["resolution"];
        // The resolution may be written as an integer or a real.
        cfg = host::makeDefaultConfig(res.kind == Json::Int ? static_cast<double>(res.i) : res.x);
        log = host::recordingLogger(*cfg);
        for (const auto& [k, v] : profile.fields["config"].fields) cfg->set(k, toValue(v, tmp));
        p = std::make_unique<VQR_Retrieval>(cfg);
        for (const auto& [k, v] : profile.fields["fields"].fields) {
            // An unknown field name throws rather than being skipped.
            const FieldAccess* f = findField(k);
            if (!f) throw std::runtime_error("no field " + k);
            f->set(*p, toField(v));
        }
        // Clears log lines produced during setup, so tests see only what runs afterwards.
        log->clear();
    }
};

}  // namespace vqr::testing
