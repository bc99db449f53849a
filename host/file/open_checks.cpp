/*
 * Checks, when a run is opened, the files it depends on and throws FileError or ConfigError at the
 * first problem found. checkRunAtOpen works in a fixed order: first the look-up-table folder, then
 * each table returned by tablesOfRun, then the output folder, then the visibility raster of a 10 m
 * run. The folder and the key named in table errors are chosen once and passed into checkTable.
 * tablesOfRun builds its list without duplicates, in the order names are first seen.
 */
#include "file/open_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "atmosphere/lut_file.h"
#include "interfaces/errors.h"
#include "watervapour/wv_table_files.h"

namespace fs = std::filesystem;

namespace vqr::host {
namespace {

// stat comes first so a missing file (ENOENT) can be reported with the configuration key, while
// other stat failures carry errno. The size used in the final check also comes from this stat.
void checkTable(const std::string& path, int64_t tableBands, const std::string& key) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) throw FileError(path, "no such look-up-table file (key '" + key + "')");
        throw FileError(path, "cannot find the look-up-table file", err);
    }
    if (!S_ISREG(st.st_mode)) throw FileError(path, "the look-up table is not a regular file");
    // Opened without waiting, though a regular file never makes it wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The descriptor is closed at once: opening only proves the file is readable, and nothing here
    // reads its content.
    if (fd < 0) throw FileError(path, "cannot open the look-up-table file", errno);
    ::close(fd);
    // The size is checked with default-constructed LutAxes and the band count the caller derived
    // from wvlsen.
    checkLutFileSize(path, static_cast<int64_t>(st.st_size), tableBands, LutAxes{});
}

// The output folder, or the nearest folder above it that exists, must take new files.
void checkOutputFolder(const std::string& outputDir) {
    fs::path p = fs::absolute(outputDir);
    // The loop climbs from the absolute path to the nearest existing ancestor and stops at the
    // root, whose parent is itself. For example, with /data/out/a asked and only /data present, p
    // ends as /data. An error from exists counts as absent and the climb goes on.
    std::error_code ec;
    while (!fs::exists(p, ec) && p.has_parent_path() && p != p.parent_path()) p = p.parent_path();
    if (!fs::is_directory(p, ec)) throw FileError(outputDir, "the output folder (key 'outputDir') cannot be made: " + p.string() + " is not a folder");
    // Write and search permission are both needed to create entries in a folder; errno from access
    // goes into the error.
    if (::access(p.c_str(), W_OK | X_OK) != 0)
        throw FileError(outputDir, "cannot write into the output folder (key 'outputDir')", errno);
}

}  // namespace

// With detection the configured atmDataFn is ignored, and the RURAL and MARITIME tables of the
// season are looked for in libDir.
std::vector<std::string> tablesOfRun(const FileConfig& cfg, bool detectAerosol) {
    const std::string season = cfg.getText("midLatitude");
    std::vector<std::string> configured;
    if (detectAerosol) {
        // The trials name their tables after the table folder, as the run then goes on with one of them.
        for (const char* type : {"RURAL", "MARITIME"})
            configured.push_back((fs::path(cfg.getText("libDir")) / atmDataFileName(type, season)).string());
    } else {
        configured.push_back(cfg.getText("atmDataFn"));
    }
    std::vector<std::string> files;
    // Linear search keeps first-seen order. A water-vapour file shared by two configured tables is
    // listed once.
    auto add = [&](const std::string& f) {
        if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
    };
    for (const std::string& name : configured) {
        add(name);
        for (const std::string& f : waterVapourTableFiles(name, season)) add(f);
    }
    return files;
}

// fromLibDir is true when detecting, or when atmDataFn sits directly in libDir. Example: libDir
// /luts with atmDataFn /luts/x.atm blames key libDir; atmDataFn /other/x.atm blames atmDataFn and
// checks /other.
void checkRunAtOpen(const FileConfig& cfg, bool detectAerosol) {
    const std::string libDir = cfg.getText("libDir");
    const std::string atmDataFn = cfg.getText("atmDataFn");
    const bool fromLibDir = detectAerosol || fs::path(atmDataFn).parent_path() == fs::path(libDir);
    const std::string key = fromLibDir ? "libDir" : "atmDataFn";
    const std::string folder = fromLibDir ? libDir : fs::path(atmDataFn).parent_path().string();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw FileError(folder, "the look-up-table folder (key '" + key + "') does not exist");

    const int64_t tableBands = countTableBands(cfg.getReals("wvlsen"));
    std::vector<std::string> tables;
    try {
        tables = tablesOfRun(cfg, detectAerosol);
    } catch (const ConfigError& e) {
        throw ConfigError(cfg.path() + ": " + e.what());
    }
    for (const std::string& t : tables) checkTable(t, tableBands, key);

    checkOutputFolder(cfg.outputDir());

    // Only a resolution of exactly 10 requires VIS.tif in the input folder; other resolutions skip
    // this check.
    if (cfg.getInt("resolution") == 10) {
        const fs::path vis = fs::path(cfg.inputDir()) / "VIS.tif";
        if (!fs::is_regular_file(vis, ec))
            throw FileError(vis.string(), "a 10 m run needs the visibility raster of a 20 m or 60 m run of the tile");
    }
}

}  // namespace vqr::host
