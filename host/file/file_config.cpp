/*
 * Loads a YAML configuration into FileConfig. The file is read whole (regular files only) and
 * parsed with yaml-cpp. Each top-level key is looked up in the schema from buildSchema and turned
 * by Reader into a typed Value, and path keys are resolved against the file's folder. inputDir and
 * outputDir are kept apart from the values as host folders. After the loop, load reports every
 * missing key in one error, rejects an output folder equal to the input one, and derives atmDataFn
 * from aerosolType and midLatitude when it is absent. Errors are ConfigError or FileError and name
 * the file.
 */
#include "file/file_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>

#include "core/pickle.h"
#include "interfaces/errors.h"

namespace fs = std::filesystem;

namespace vqr::host {
namespace {

using K = AttrKind;

// Host keys: where the raster table finds the tile and writes its results.
const char* const kInputDir = "inputDir";
// The two host keys are stored in their own members, not in values_, so attributeNames and pickled
// leave them out.
const char* const kOutputDir = "outputDir";

// Entries give name and kind, then optionally a fixed length (0 for any) and two flags: whether
// the key must be present, as load's missing-key check reads it, and whether its text is a path
// resolved against the file's folder.
std::vector<AttrSpec> buildSchema() {
    std::vector<AttrSpec> s;
    for (const char* n : {"resolution", "iwaterwv", "icirrus", "ihaze", "icl_shadow", "npref", "ibrdf", "dem_unit",
                          "intpol1400", "intpol725_825", "intpol760", "intpol940_1130", "intpol940_1130_ini",
                          "iwv_watermask", "rho_retrieval_step2", "scaling_disabler", "scaling_limiter"})
        s.push_back({n, K::Int});
    for (const char* n :
         {"AC_Aerosol_Type_Ratio_Th", "AC_Cut_Off_Aot_Iter_Water", "AC_Dbv_Ndvi_Th", "AC_Dbv_Nir_Refl_Th",
          "AC_Dbv_Red_Veget_Tst_Ndvi_Th", "AC_Ddv_16um_Refl_Th1", "AC_Ddv_16um_Refl_Th2", "AC_Ddv_16um_Refl_Th3",
          "AC_Ddv_Smooting_Window", "AC_Ddv_Swir_Refl_Th1", "AC_Ddv_Swir_Refl_Th2", "AC_Ddv_Swir_Refl_Th3",
          "AC_Limit_Area_Path_Rad_Scale", "AC_Max_Nr_Topo_Iter", "AC_Min_Ddv_Area", "AC_Red_Blue_Refl_Ratio",
          "AC_Red_Ref_Refl_Th", "AC_Rng_Nbhd_Terrain_Corr", "AC_Slope_Th", "AC_Swir_22um_Red_Refl_Ratio",
          "AC_Swir_Refl_Lower_Th", "AC_Swir_Refl_Ndvi_Th", "AC_Terrain_Refl_Start", "AC_Topo_Corr_Cutoff",
          "AC_Topo_Corr_Th", "AC_Vegetation_Index_Th", "AC_Wv_Iter_Start_Summer", "AC_Wv_Iter_Start_Winter"})
        s.push_back({n, K::Number});
    for (const char* n : {"d2", "visibility", "altit", "pixelsize", "adj_km", "cellsize", "smooth_wvmap", "thr_g",
                          "solze", "solaz", "thv", "phiv", "min_sc_blu", "max_sc_blu", "sc_lp_blu", "wv_thr_cirrus",
                          "dnScale"})
        s.push_back({n, K::Number});
    for (const char* n : {"acquisitionDate", "midLatitude", "aerosolType"}) s.push_back({n, K::Text});
    for (const char* n : {"wvlsen", "fwhm", "e0", "c0", "c1"}) s.push_back({n, K::Reals});
    for (const char* n : {"wl940a", "wl1130a", "wl1400a", "wl1900a"}) s.push_back({n, K::Reals, 2});
    s.push_back({"ch940", K::Ints, 6});
    for (const char* n : {"solze_arr", "solaz_arr", "vza_arr", "vaa_arr"}) s.push_back({n, K::Grid, 2});
    s.push_back({"atmDataFn", K::Text, 0, false, true});
    s.push_back({"libDir", K::Text, 0, true, true});
    s.push_back({"configFn", K::Text});
    s.push_back({"fnInput", K::Text});
    s.push_back({"VQR_UP_DIR", K::Text, 0, true, true});
    s.push_back({"VQR_TILE_ID", K::Text});
    for (const char* n : {"noData", "saturatedDefective", "darkFeatures", "cloudShadows", "vegetation", "bareSoils",
                          "water", "lowProbaClouds", "medProbaClouds", "highProbaClouds", "thinCirrus", "snowIce"})
        s.push_back({n, K::Int});
    // Accepted but not needed: no stage reads it.
    s.push_back({"AC_Cut_Off_Aot_Iter_Vegetation", K::Number, 0, false});
    // Written by the processor; a file stored from an earlier run may hold them.
    for (const char* n : {"wl725", "wl760", "wl825"}) s.push_back({n, K::Reals, 2, false});
    return s;
}

// Never returns, so the Reader methods can end with a call to it and need no return value.
[[noreturn]] void reject(const std::string& file, const std::string& key, const std::string& what) {
    throw ConfigError(file + ": key '" + key + "': " + what);
}

// A plain YAML scalar as the number, truth value or text it reads as.
Value plainScalar(const YAML::Node& n) {
    // Booleans and nulls are tested before numbers, so "true" is never read as text and an empty
    // value is None.
    const std::string& s = n.Scalar();
    if (n.Tag() == "!") return Value(s);  // quoted: always a text
    if (s == "true" || s == "True" || s == "TRUE") return Value(true);
    if (s == "false" || s == "False" || s == "FALSE") return Value(false);
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value(None{});
    {
        errno = 0;
        char* end = nullptr;
        // A whole-text integer: "20" gives Int 20, while "20.0" stops at '.' and goes on to the
        // real parse below.
        const long long i = std::strtoll(s.c_str(), &end, 10);
        if (end != s.c_str() && *end == '\0' && s.find_first_of("xX") == std::string::npos) {
            // An overflowing integer stays text, so an Int key then rejects it instead of taking a
            // clamped value.
            if (errno == ERANGE) return Value(s);
            return Value(static_cast<int64_t>(i));
        }
    }
    if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf") return Value(std::numeric_limits<double>::infinity());
    if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return Value(-std::numeric_limits<double>::infinity());
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::numeric_limits<double>::quiet_NaN());
    {
        char* end = nullptr;
        const double x = std::strtod(s.c_str(), &end);
        // strtod also takes "inf", "nan" and hexadecimal forms, which YAML reads as texts.
        const bool plainDigits = s.find_first_of("iInNxX") == std::string::npos;
        // For example, "1e3" gives the real 1000, while "inf" or "0x1p3" fall through to text.
        if (end != s.c_str() && *end == '\0' && plainDigits) return Value(x);
    }
    return Value(s);
}

// Error-message wording: a scalar is quoted exactly as written.
std::string describe(const YAML::Node& n) {
    if (n.IsSequence()) return "a list";
    if (n.IsMap()) return "a mapping";
    if (n.IsNull()) return "no value";
    return "'" + n.Scalar() + "'";
}

class Reader {
public:
    explicit Reader(const std::string& file) : file_(file) {}

    // Int takes integers, booleans and integral reals. Real turns integers into reals. Number
    // keeps either as it was read. A quoted "3" is text and is rejected with e.g. "expected a
    // number, got '3'".
    Value number(const YAML::Node& n, const std::string& key, AttrKind kind) const {
        if (!n.IsScalar()) reject(file_, key, expected(kind) + ", got " + describe(n));
        const Value v = plainScalar(n);
        if (kind == K::Int) {
            if (v.isInt() || v.isBool()) return v;  // a switch may be written as true or false
            // A real with an integer value counts as that integer (20.0 is 20).
            if (v.isReal() && std::isfinite(v.asReal()) && v.asReal() == std::trunc(v.asReal()) &&
                std::fabs(v.asReal()) < 9.0e15)
                return Value(static_cast<int64_t>(v.asReal()));
        } else if (v.isInt() || v.isReal()) {
            return kind == K::Real ? Value(v.toReal()) : v;
        }
        reject(file_, key, expected(kind) + ", got " + describe(n));
    }

    // A length of 0 allows any size. Every item is checked under the list's key, so an error names
    // the key, not the position.
    Value list(const YAML::Node& n, const std::string& key, AttrKind item, int length) const {
        if (!n.IsSequence()) reject(file_, key, "expected a list, got " + describe(n));
        if (length > 0 && static_cast<int>(n.size()) != length)
            reject(file_, key, "expected " + std::to_string(length) + " items, got " + std::to_string(n.size()));
        Value::List out;
        for (const auto& e : n) out.push_back(number(e, key, item));
        return Value(out);
    }

    Value value(const YAML::Node& n, const AttrSpec& spec) const {
        switch (spec.kind) {
            case K::Int:
            case K::Real:
            case K::Number: return number(n, spec.name, spec.kind);
            case K::Text:
                if (!n.IsScalar()) reject(file_, spec.name, "expected a text, got " + describe(n));
                return Value(n.Scalar());
            case K::Reals: return list(n, spec.name, K::Real, spec.length);
            case K::Ints: return list(n, spec.name, K::Int, spec.length);
            // spec.length rows of spec.length reals; the schema's grids all use 2, which matches
            // the fixed message.
            case K::Grid: {
                if (!n.IsSequence() || static_cast<int>(n.size()) != spec.length)
                    reject(file_, spec.name, "expected a 2 x 2 grid (two lists of two numbers)");
                Value::List rows;
                for (const auto& row : n) {
                    if (!row.IsSequence() || static_cast<int>(row.size()) != spec.length)
                        reject(file_, spec.name, "expected a 2 x 2 grid (two lists of two numbers)");
                    rows.push_back(list(row, spec.name, K::Real, spec.length));
                }
                return Value(rows);
            }
        }
        reject(file_, spec.name, "unsupported kind");
    }

private:
    // Real and Number share one wording.
    static std::string expected(AttrKind kind) {
        switch (kind) {
            case K::Int: return "expected an integer";
            case K::Real: return "expected a number";
            default: return "expected a number";
        }
    }
    std::string file_;
};

// Example: with base /data/cfg, "../tiles/" normalises to "/data/tiles/", and its empty file name
// is dropped to give "/data/tiles"; a bare "/" stays "/".
std::string resolved(const fs::path& base, const std::string& p) {
    fs::path path(p);
    if (path.is_relative()) path = base / path;
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path.string();
}

// The whole file, which must be a regular file: a pipe would make us wait for a writer and a
// device such as /dev/zero would never end. Opened without waiting, then asked what it is.
std::string readRegularFile(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of any child process.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw FileError(path, "cannot read the configuration file", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(path, "not a regular file, so not a configuration file");
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read is retried. errno is saved before close, which could overwrite it.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw FileError(path, "cannot read the configuration file", err);
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

// Built on first use and shared afterwards; load keeps pointers into it, which stay valid because
// it is never changed.
const std::vector<AttrSpec>& configSchema() {
    static const std::vector<AttrSpec> schema = buildSchema();
    return schema;
}

// Matching is case-sensitive: RURAL with SUMMER gives "lut_rura_summer_wv20.atm", while "rural"
// throws.
std::string atmDataFileName(const std::string& aerosolType, const std::string& season) {
    std::string word;
    if (aerosolType == "RURAL") word = "rura";
    else if (aerosolType == "MARITIME") word = "mari";
    else throw ConfigError("key 'aerosolType': unknown aerosol type '" + aerosolType + "' (RURAL or MARITIME)");
    std::string s;
    if (season == "SUMMER") s = "summer_wv20";
    else if (season == "WINTER") s = "winter_wv04";
    else throw ConfigError("key 'midLatitude': unknown season '" + season + "' (SUMMER or WINTER)");
    return "lut_" + word + "_" + s + ".atm";
}

std::unique_ptr<FileConfig> FileConfig::load(const std::string& path) {
    std::error_code ec;
    // A folder gets its own message; other non-regular files are refused by readRegularFile.
    if (fs::is_directory(path, ec)) throw FileError(path, "a folder, not a configuration file");
    const std::string text = readRegularFile(path);

    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        // yaml-cpp counts lines from zero, hence the +1.
        throw ConfigError(path + ":" + std::to_string(e.mark.line + 1) + ": not a valid YAML file: " + e.msg);
    }
    if (!root.IsMap()) throw ConfigError(path + ": expected a mapping of configuration keys");

    std::unique_ptr<FileConfig> cfg(new FileConfig());
    cfg->path_ = path;
    // Relative keys are resolved against the configuration file's folder, taken as an absolute
    // path at load time.
    const fs::path base = fs::absolute(fs::path(path)).parent_path();
    const Reader reader(path);

    std::map<std::string, const AttrSpec*> specs;
    for (const auto& s : configSchema()) specs[s.name] = &s;

    std::set<std::string> seen;
    for (const auto& item : root) {
        if (!item.first.IsScalar()) throw ConfigError(path + ": a key is not a text");
        const std::string key = item.first.Scalar();
        // A repeated key is rejected. seen also records the host keys for the missing-key check
        // below.
        if (!seen.insert(key).second) reject(path, key, "given twice");
        const YAML::Node& node = item.second;
        if (key == kInputDir || key == kOutputDir) {
            if (!node.IsScalar() || node.Scalar().empty()) reject(path, key, "expected a folder name");
            (key == kInputDir ? cfg->inputDir_ : cfg->outputDir_) = resolved(base, node.Scalar());
            continue;
        }
        auto it = specs.find(key);
        if (it == specs.end()) reject(path, key, "unknown key");
        Value v = reader.value(node, *it->second);
        // Path keys are read as text first, then made absolute and normalised.
        if (it->second->path) v = Value(resolved(base, v.asText()));
        cfg->values_[key] = v;
    }

    // Every missing key is gathered into one message, e.g. "missing key 'inputDir', 'resolution'".
    std::string missing;
    for (const char* host : {kInputDir, kOutputDir})
        if (!seen.count(host)) missing += (missing.empty() ? "'" : ", '") + std::string(host) + "'";
    for (const auto& s : configSchema())
        if (s.required && !cfg->has(s.name)) missing += (missing.empty() ? "'" : ", '") + std::string(s.name) + "'";
    if (!missing.empty()) throw ConfigError(path + ": missing key " + missing);
    // The run writes bands under the names it reads them by (the terrain bands, the spectral bands).
    std::error_code ecIn, ecOut;
    // weakly_canonical resolves links in the existing part, so two spellings of one folder compare
    // equal; if either call fails, the check is skipped.
    const fs::path inDir = fs::weakly_canonical(cfg->inputDir_, ecIn);
    const fs::path outDir = fs::weakly_canonical(cfg->outputDir_, ecOut);
    if (!ecIn && !ecOut && inDir == outDir)
        reject(path, kOutputDir, "is the input folder: the run would overwrite its input rasters");

    // The look-up-table name is chosen from these two: check them now, not in the middle of a run.
    try {
        const std::string name = atmDataFileName(cfg->getText("aerosolType"), cfg->getText("midLatitude"));
        // An atmDataFn given in the file is kept; otherwise the name is built under libDir, which
        // has already been resolved as a path.
        if (!cfg->has("atmDataFn")) cfg->values_["atmDataFn"] = Value((fs::path(cfg->getText("libDir")) / name).string());
    } catch (const ConfigError& e) {
        // The prefix names the file, since atmDataFileName's message gives only the key.
        throw ConfigError(path + ": " + e.what());
    }
    return cfg;
}

// An absent name throws AttributeError, which runCommand reports as a configuration error.
Value FileConfig::get(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) throw AttributeError(name, "configuration " + path_ + " has no attribute '" + name + "'");
    return it->second;
}

std::vector<std::string> FileConfig::attributeNames() const {
    std::vector<std::string> names;
    for (const auto& [k, v] : values_) names.push_back(k);
    return names;
}

// The text is remembered for runCommand's stage names and logged with the elapsed seconds, e.g.
// 3.14159 logs "[3.14 s]"; nothing is logged without a logger.
double FileConfig::timestamp(const std::string& text) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    lastTimestamp_ = text;
    if (logger_) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", elapsed);
        logger_->info(text + " [" + buf + " s]");
    }
    return elapsed;
}

// Unlike load, this overwrites atmDataFn even when the file gave one.
void FileConfig::createAtmDataFilename() {
    const std::string name = atmDataFileName(getText("aerosolType"), getText("midLatitude"));
    set("atmDataFn", Value((fs::path(getText("libDir")) / name).string()));
}

// Only values_ is pickled, so the input and output folders are not part of the stored
// configuration.
std::string FileConfig::pickled() const {
    std::vector<std::pair<std::string, Value>> items(values_.begin(), values_.end());
    return pickleDict(items);
}

}  // namespace vqr::host
