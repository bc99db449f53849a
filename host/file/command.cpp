/*
 * Implements the vqr-retrieval command line. parse turns the arguments into Options or an error
 * text. runCommand then loads the configuration, wraps the logger in FatalWatch, builds the file
 * raster table, checks the inputs, runs the pipeline from the given factory and commits the
 * outputs only when no fatal line was logged. Every failure becomes one line on the error stream
 * through fail, which escapes control characters with oneLine and names the stage from the
 * configuration's last timestamp. Exit status is 0 on success, 1 on failure and 2 on wrong usage.
 */
#include "file/command.h"

#include <filesystem>
#include <new>
#include <optional>
#include <ostream>

#include "core/file_replace.h"
#include "file/file_config.h"
#include "file/file_raster_table.h"
#include "file/open_checks.h"
#include "file/output_staging.h"
#include "file/spd_logger.h"
#include "interfaces/errors.h"
#include "interfaces/pyformat.h"

namespace vqr::host {
namespace {

// With help set, a missing configuration path is not an error.
struct Options {
    std::string configPath;
    bool detectAerosol = false;
    LogLevel level = LogLevel::Info;
    bool help = false;
};

// Parses the arguments after the program name; returns an error text or nothing.
std::optional<std::string> parse(const std::vector<std::string>& args, Options& o) {
    // "help" is accepted as a first word without "run".
    if (args.empty()) return "no command given";
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        o.help = true;
        return std::nullopt;
    }
    // Only "run" takes options and a configuration path.
    if (args[0] != "run") return "unknown command '" + args[0] + "'";
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--detect-aerosol") {
            o.detectAerosol = true;
        } else if (a == "--log-level" || a.rfind("--log-level=", 0) == 0) {
            std::string value;
            if (a == "--log-level") {
                // The separate form takes the next argument whatever it is; "--log-level" given
                // last is an error.
                if (++i == args.size()) return "--log-level needs a level";
                value = args[i];
            } else {
                // 12 is the length of "--log-level=", so "--log-level=DEBUG" yields "DEBUG".
                value = a.substr(12);
            }
            const auto level = parseLogLevel(value);
            if (!level) return "unknown log level '" + value + "'";
            o.level = *level;
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else if (o.configPath.empty()) {
            o.configPath = a;
        } else {
            return "more than one configuration file given";
        }
    }
    // "run --help" without a file passes; the path is required only when help was not asked for.
    if (o.configPath.empty() && !o.help) return "no configuration file given";
    return std::nullopt;
}

// The failure line quotes outside input (keys, values, parser messages): control characters in
// it are escaped, so it stays one line and cannot forge others.
std::string oneLine(const std::string& text) {
    // Newline, carriage return and tab become backslash letters. Other bytes below 0x20, and 0x7f,
    // become \x plus two lowercase hex digits, so 0x1b gives "\x1b". Bytes from 0x80 up pass
    // unchanged.
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else out += ch;
    }
    return out;
}

// The stage is the configuration's last timestamp text; with no configuration or no timestamp yet,
// it reports set-up.
std::string stageOf(const FileConfig* cfg) {
    if (!cfg || cfg->lastTimestamp().empty()) return "set-up, before the first stage";
    return "stage \"" + cfg->lastTimestamp() + "\"";
}

// Passes every line on and remembers the fatal ones: the processor goes on after a fatal line,
// so the run must not end as if nothing had happened.
class FatalWatch : public Logger {
public:
    // cfg_ is a reference, so the configuration must outlive the watch; in runCommand the
    // configuration itself holds the watch as its logger.
    FatalWatch(std::shared_ptr<Logger> inner, const FileConfig& cfg) : inner_(std::move(inner)), cfg_(cfg) {}

    void log(LogLevel level, const std::string& text) override {
        if (level == LogLevel::Fatal) note(text);
        // An error line right after the first fatal one says what lay behind it (the file
        // and the system's cause of a failed store).
        else if (level == LogLevel::Error && count_ == 1 && justNoted_) first_ += " (" + text + ")";
        // True only right after the first fatal line, so at most one directly following error line
        // is appended; any other line clears it.
        justNoted_ = level == LogLevel::Fatal && count_ == 1;
        inner_->log(level, text);
    }
    // Formatted lines are rendered only when fatal. If pyformat throws, the raw format is noted
    // instead, so a bad format cannot hide a fatal message. These lines also clear justNoted_, so
    // they never add context.
    void logFormat(LogLevel level, const std::string& format, const std::vector<LogValue>& values) override {
        justNoted_ = false;
        if (level == LogLevel::Fatal) {
            try {
                note(pyformat(format, values));
            } catch (const Error&) {
                note(format);
            }
        }
        inner_->logFormat(level, format, values);
    }
    int level() const override { return inner_->level(); }

    int count() const { return count_; }
    const std::string& first() const { return first_; }

private:
    void note(const std::string& text) {
        // Only the first fatal text is kept, with the stage current when it arrived; later ones
        // only raise the count.
        if (count_++ != 0) return;
        first_ = "\"" + text + "\" during " + stageOf(&cfg_);
    }
    std::shared_ptr<Logger> inner_;
    const FileConfig& cfg_;
    int count_ = 0;
    bool justNoted_ = false;
    std::string first_;
};

// The input file a failed request looked for, when the last request of the run was one.
std::string missingFile(const FileRasterTable* table) {
    // Empty when there is no table or its last lookup did not fail.
    if (!table || table->lastMissing().empty()) return "";
    return "; no file " + table->lastMissing();
}

}  // namespace

std::string usageText() {
    return "Usage: vqr-retrieval run CONFIG.yaml [--detect-aerosol] [--log-level LEVEL]\n"
           "       vqr-retrieval --help\n"
           "\n"
           "Runs the atmospheric correction of one tile at the resolution the configuration names.\n"
           "\n"
           "CONFIG.yaml holds every processing parameter, the look-up-table folder (libDir) and two\n"
           "folders of the host: inputDir, where the tile's GeoTIFF files are (B01.tif ... B12.tif and\n"
           "B8A.tif, SCL.tif, DEM.tif, SLP.tif, ASP.tif, SDW.tif, ...), and outputDir, where the rasters\n"
           "the run produces are written as GeoTIFF. Relative paths are taken from the file's folder.\n"
           "The run's configuration is stored in VQR_UP_DIR/GRANULE/VQR_TILE_ID/configPic.p.\n"
           "\n"
           "Options:\n"
           "  --detect-aerosol   choose the aerosol model by trial runs before processing\n"
           "  --log-level LEVEL  DEBUG, INFO (default), WARNING, ERROR or FATAL\n"
           "  --help             show this text\n"
           "\n"
           "Progress lines and messages go to the standard error stream. Exit status: 0 when the run\n"
           "completed, 1 when it failed or logged a fatal message (one line says why, naming the file,\n"
           "key or stage), 2 for wrong usage.\n";
}

// The order matters. The logger is installed before anything can log, the inputs are checked
// before the sweep and the pipeline, and the fatal count is checked before commit, so a failed run
// writes nothing.
int runCommand(const std::vector<std::string>& args, CommandIo io, const PipelineFactory& makePipeline) {
    Options o;
    if (const auto error = parse(args, o)) {
        io.err << "vqr-retrieval: " << *error << "\n" << usageText();
        return 2;
    }
    if (o.help) {
        io.out << usageText();
        return 0;
    }

    std::shared_ptr<FileConfig> cfg;
    std::shared_ptr<FileRasterTable> table;
    std::shared_ptr<Logger> logger = io.logger;
    // A reference into o, which lives for the whole call; every failure line quotes it.
    const std::string& file = o.configPath;
    // The flush puts the line out even if the process ends right after. The return value is the
    // exit status 1.
    auto fail = [&](const std::string& line) {
        io.err << "vqr-retrieval: " << oneLine(line) << "\n";
        io.err.flush();
        return 1;
    };
    try {
        cfg = FileConfig::load(file);
        // A logger passed in io replaces the spdlog one, and the --log-level value then has no
        // effect.
        if (!logger) logger = std::make_shared<SpdLogger>(o.level, io.logFile);
        auto watch = std::make_shared<FatalWatch>(logger, *cfg);
        cfg->setLogger(watch);
        // A missing input folder is reported with its key before the table is built.
        if (!std::filesystem::is_directory(cfg->inputDir()))
            throw FileError(cfg->inputDir(), "the input folder (key 'inputDir') does not exist");
        const int resolution = static_cast<int>(cfg->getInt("resolution"));
        table = std::make_shared<FileRasterTable>(cfg->inputDir(), cfg->outputDir(), resolution);
        // A broken input file or a missing table ends the run now, not when a stage first reads it.
        table->checkInputFiles();
        checkRunAtOpen(*cfg, o.detectAerosol);
        StagingFolder::sweep(cfg->outputDir());
        std::unique_ptr<Pipeline> pipeline = makePipeline(cfg, table);
        // When detection cannot decide, the run keeps the configured aerosol type and says so as
        // an info line.
        if (o.detectAerosol && !pipeline->automaticAerosolDetection())
            watch->info("aerosol model not detected, processing with " + cfg->getText("aerosolType"));
        // After this, any fatal line counted by the watch turns the run into a failure, e.g. "went
        // on past 2 fatal messages, the first ..." with no commit.
        pipeline->process();
        // Nothing reaches the output folder before this point: a failed run leaves it as it was.
        if (watch->count() > 0)
            return fail("the run went on past " + std::to_string(watch->count()) + " fatal message" +
                        (watch->count() > 1 ? "s" : "") + ", the first " + watch->first() + " (configuration " +
                        file + "); no raster written");
        // Reached only with no fatal line. A FileError from the commit gets its own wording here
        // instead of the outer handler's.
        try {
            table->commit();
        } catch (const FileError& e) {
            return fail(std::string("file error while writing the outputs: ") + e.what());
        }
        // Zero written rasters still count as a completed run with exit status 0.
        const size_t n = table->written().size();
        if (n == 0)
            io.out << "vqr-retrieval: done; no raster written\n";
        else
            io.out << "vqr-retrieval: done; " << n << (n > 1 ? " rasters" : " raster") << " written to "
                   << cfg->outputDir() << "\n";
    } catch (const std::bad_alloc&) {
        // These handlers are listed before the final std::exception one, which would otherwise
        // also catch std::bad_alloc.
        return fail("out of memory during " + stageOf(cfg.get()) + " (configuration " + file + ")");
    } catch (const AttributeError& e) {
        return fail("configuration error during " + stageOf(cfg.get()) + ": " + e.what() + " (configuration " +
                    file + ")");
    } catch (const ConfigError& e) {
        // Errors of the file itself already name it and the key.
        if (!cfg) return fail(std::string("configuration error: ") + e.what());
        return fail("configuration error during " + stageOf(cfg.get()) + ": " + e.what() + " (configuration " +
                    file + ")");
    } catch (const FileError& e) {
        // Without a configuration, the error came from loading the file, and its message already
        // names the path.
        if (!cfg) return fail(std::string("file error: ") + e.what());
        return fail("file error during " + stageOf(cfg.get()) + ": " + e.what());
    } catch (const ShapeError& e) {
        return fail("raster error during " + stageOf(cfg.get()) + ": " + e.what());
    } catch (const std::exception& e) {
        // Only this catch-all adds the table's last failed lookup, when there is one.
        return fail("failed during " + stageOf(cfg.get()) + ": " + e.what() + " (configuration " + file +
                    missingFile(table.get()) + ")");
    }
    // The only path that returns 0 after a run.
    return 0;
}

}  // namespace vqr::host
