/*
 * Measures how far retrieved rasters lie from truth rasters, either for one pair with optional
 * no-data and class filters, or for a whole synthetic scene folder. compareScene reads the scene
 * configuration and builds a clear-land mask from the classification raster. It then converts each
 * written output into the truth's units and collects error statistics per raster. formatSceneTable
 * and sceneJson render the same SceneComparison as a text table and as JSON. percentileAbs
 * supplies the 90th-percentile absolute error that errorStats reports.
 */
#include "scene_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>

#include "core/VQR_Retrieval.h"
#include "file/file_config.h"
#include "interfaces/errors.h"
#include "scene_geotiff.h"

namespace vqr::tools {

CompareStats compareRasters(const Raster& retrieved, const Raster& truth, const CompareOptions& o) {
    if (!(retrieved.shape() == truth.shape()))
        throw ShapeError("retrieved raster " + retrieved.shape().str() + " and truth " + truth.shape().str() +
                         " differ in size");
    // Both rasters are converted to double. The scale is applied later, per pixel, to the
    // retrieved values only.
    const NdArray<double> r = retrieved.as<double>(), t = truth.as<double>();
    // Classes to keep without a classification raster are rejected rather than silently comparing
    // every pixel.
    if (!o.keep.empty() && !o.classes) throw DomainError("classes to keep given without a classification raster");
    NdArray<int64_t> cls;
    if (o.classes) {
        if (!(o.classes->shape() == truth.shape())) throw ShapeError("classification raster differs in size");
        cls = o.classes->as<int64_t>();
    }
    CompareStats s;
    double sum = 0.0, sum2 = 0.0, sumAbs = 0.0;
    // Filters run in this order: no-data is tested on the unscaled retrieved value, then class
    // membership by linear search of keep, then non-finite values on either side.
    for (int64_t i = 0; i < r.size(); ++i) {
        if (o.noData && r[i] == *o.noData) continue;
        if (o.classes && !o.keep.empty() && std::find(o.keep.begin(), o.keep.end(), cls[i]) == o.keep.end()) continue;
        if (!std::isfinite(r[i]) || !std::isfinite(t[i])) continue;
        // Scale example: with scale 0.001, a retrieved code of 250 becomes 0.25 before the truth
        // is subtracted.
        const double d = r[i] * o.scale - t[i];
        ++s.count;
        sum += d;
        sum2 += d * d;
        sumAbs += std::fabs(d);
        s.maxAbs = std::max(s.maxAbs, std::fabs(d));
    }
    // When no pixel survives the filters, count stays 0 and bias, rmse and meanAbs stay 0, so only
    // count tells the caller that nothing was compared.
    if (s.count > 0) {
        const double n = static_cast<double>(s.count);
        s.bias = sum / n;
        s.rmse = std::sqrt(sum2 / n);
        s.meanAbs = sumAbs / n;
    }
    return s;
}

std::string formatStats(const std::string& label, const CompareStats& s) {
    char buf[256];
    // %+ forces a sign on the bias. snprintf truncates the line at 255 characters if the label is
    // long.
    std::snprintf(buf, sizeof buf, "%s: %lld pixels, bias %+.4f, rmse %.4f, mean |error| %.4f, max |error| %.4f",
                  label.c_str(), static_cast<long long>(s.count), s.bias, s.rmse, s.meanAbs, s.maxAbs);
    return buf;
}

namespace {

namespace fs = std::filesystem;

// Classes left out of clear land, with the instrument's codes where the file names none.
const std::pair<const char*, int64_t> kNotClearLand[] = {
    {"noData", 0},          {"saturatedDefective", 1}, {"cloudShadows", 3}, {"water", 6},
    {"lowProbaClouds", 7},  {"medProbaClouds", 8},     {"highProbaClouds", 9}, {"thinCirrus", 10},
    {"snowIce", 11},
};

// Band centres (µm) of the instrument, for the absorption-gap marks.
double bandCentre(const std::string& band) {
    static const std::pair<const char*, double> kCentre[] = {
        {"B01", 0.443}, {"B02", 0.490}, {"B03", 0.560}, {"B04", 0.665}, {"B05", 0.705},
        {"B06", 0.740}, {"B07", 0.783}, {"B08", 0.842}, {"B8A", 0.865}, {"B09", 0.945},
        {"B10", 1.375}, {"B11", 1.610}, {"B12", 2.190},
    };
    // Names must match exactly. Unknown names give 0.0, which sorts first and lies outside every
    // absorption window.
    for (const auto& [name, centre] : kCentre)
        if (band == name) return centre;
    return 0.0;
}

// The windows whose bands the processor interpolates rather than retrieves.
bool inAbsorptionGap(double centre) {
    // The three windows are in µm. B09 at 0.945 and B10 at 1.375 fall inside; B11 at 1.610 and B12
    // at 2.190 do not.
    return (centre >= 0.91 && centre <= 0.98) || (centre >= 1.31 && centre <= 1.49) ||
           (centre >= 1.78 && centre <= 2.0);
}

// Pixels are skipped where the mask is 0 or either value is non-finite. Absolute errors are
// collected for the percentile. Unlike compareRasters, no scale is applied here, so callers
// convert units first.
ErrorStats errorStats(const NdArray<double>& retrieved, const NdArray<double>& truth, const NdArray<uint8_t>& mask) {
    ErrorStats s;
    std::vector<double> absErr;
    double sum = 0.0, sum2 = 0.0, sumTruth = 0.0;
    for (int64_t i = 0; i < truth.size(); ++i) {
        if (!mask[i] || !std::isfinite(retrieved[i]) || !std::isfinite(truth[i])) continue;
        const double d = retrieved[i] - truth[i];
        sum += d;
        sum2 += d * d;
        sumTruth += truth[i];
        absErr.push_back(std::fabs(d));
    }
    s.count = static_cast<int64_t>(absErr.size());
    if (s.count > 0) {
        const double n = static_cast<double>(s.count);
        s.truthMean = sumTruth / n;
        s.bias = sum / n;
        s.rmse = std::sqrt(sum2 / n);
        s.p90 = percentileAbs(absErr, 90.0);
    }
    return s;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string jsonNumber(double v) {
    // JSON has no NaN or infinity, so such values are written as null.
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

}  // namespace

// Position example: 6 values at q 90 give pos = 0.9*5 = 4.5 and lo = 4. The result is halfway
// between the 5th and 6th smallest values.
double percentileAbs(std::vector<double>& v, double q) {
    if (v.empty()) return 0.0;
    const double pos = q / 100.0 * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<size_t>(std::floor(pos));
    // nth_element leaves every element after lo no smaller than v[lo]. The minimum of that tail is
    // therefore the next order statistic, which avoids a full sort.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    const double a = v[lo];
    // When pos lands on the last index (q = 100, or a single value), there is no upper neighbour
    // to interpolate with.
    if (lo + 1 >= v.size()) return a;
    const double b = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
    // NumPy's linear interpolation between the two order statistics.
    return a + (b - a) * (pos - static_cast<double>(lo));
}

SceneComparison compareScene(const std::string& sceneDir) {
    const fs::path scene(sceneDir);
    const std::shared_ptr<host::FileConfig> cfg = host::FileConfig::load((scene / "config.yaml").string());
    SceneComparison c;
    c.scene = sceneDir;
    c.outputDir = cfg->outputDir();
    const fs::path out(cfg->outputDir()), truth = scene / "truth";

    const Raster scl = readSceneTiff((fs::path(cfg->inputDir()) / "SCL.tif").string());
    const NdArray<int64_t> cls = scl.as<int64_t>();
    // The mask starts at 1 everywhere. Each excluded class clears its pixels, using the code from
    // the configuration when the key is present and the fallback code otherwise.
    NdArray<uint8_t> clear(scl.shape(), 1);
    for (const auto& [key, fallback] : kNotClearLand) {
        const int64_t code = cfg->has(key) ? cfg->getInt(key) : fallback;
        for (int64_t i = 0; i < cls.size(); ++i)
            if (cls[i] == code) clear[i] = 0;
    }
    for (int64_t i = 0; i < clear.size(); ++i) c.clearLand += clear[i];

    // Truth, output and classification must all share one shape, because the mask comes from the
    // classification raster.
    auto compare = [&](SceneRow& row, NdArray<double> retrieved) {
        const Raster t = readSceneTiff((scene / row.truthFile).string());
        if (!(t.shape() == scl.shape()) || !(retrieved.shape() == scl.shape()))
            throw ShapeError(row.name + ": truth " + t.shape().str() + ", output " + retrieved.shape().str() +
                             " and classification " + scl.shape().str() + " differ in size");
        row.stats = errorStats(retrieved, t.as<double>(), clear);
    };
    auto scaled = [](const Raster& r, double scale) {
        NdArray<double> a = r.as<double>();
        for (double& v : a) v *= scale;
        return a;
    };
    // Returns the path only for an existing regular file. The empty string is how rows record "not
    // written by the run".
    auto present = [&](const std::string& name) {
        const fs::path p = out / (name + ".tif");
        return fs::is_regular_file(p) ? p.string() : std::string();
    };

    // A raster whose truth file is missing gets no row at all. A raster whose output is missing
    // still gets a row, with an empty outputFile.
    for (const char* name : {"AOT", "VIS", "WVP"}) {
        SceneRow row;
        row.name = name;
        row.truthFile = std::string("truth/") + name + ".tif";
        if (!fs::is_regular_file(scene / row.truthFile)) continue;
        row.outputFile = present(name);
        if (!row.outputFile.empty()) {
            const Raster r = readSceneTiff(row.outputFile);
            if (row.name == "VIS") {
                // The run writes fine visibility indices; the truth holds km.
                const VQR_Retrieval processor(cfg);
                const NdArray<int64_t> index = r.as<int64_t>();
                NdArray<double> km(index.shape());
                for (int64_t i = 0; i < index.size(); ++i)
                    km[i] = index[i] >= 0 && index[i] < processor._visext.size() ? processor._visext[index[i]]
                                                                                   : std::numeric_limits<double>::quiet_NaN();
                compare(row, std::move(km));
            } else {
                // AOT and WVP are written as codes in thousandths, so 1500 becomes 1.5.
                compare(row, scaled(r, 0.001));
            }
        }
        c.rows.push_back(row);
    }

    std::vector<std::string> bands;
    if (fs::is_directory(truth))
        for (const auto& e : fs::directory_iterator(truth)) {
            const std::string f = e.path().filename().string();
            // Strips the 4-character prefix and the ".tif" suffix: "RHO_B8A.tif" has 11
            // characters, so 11 - 8 = 3 characters remain, giving "B8A".
            if (f.rfind("RHO_", 0) == 0 && e.path().extension() == ".tif") bands.push_back(f.substr(4, f.size() - 8));
        }
    // Directory order is unspecified, so bands are sorted by centre, then by name. Unknown bands,
    // with centre 0, come first in name order.
    std::sort(bands.begin(), bands.end(), [](const std::string& a, const std::string& b) {
        return bandCentre(a) != bandCentre(b) ? bandCentre(a) < bandCentre(b) : a < b;
    });
    // Read and checked even when the scene has no band truth. For example, a dnScale of 10000
    // turns DN 2500 into a reflectance of 0.25.
    const double dnScale = cfg->getReal("dnScale");
    if (!(dnScale > 0)) throw DomainError("dnScale must be positive to read reflectance digital numbers");
    for (const std::string& band : bands) {
        SceneRow row;
        row.name = band;
        row.truthFile = "truth/RHO_" + band + ".tif";
        row.absorptionGap = inAbsorptionGap(bandCentre(band));
        row.outputFile = present(band);
        if (!row.outputFile.empty()) compare(row, scaled(readSceneTiff(row.outputFile), 1.0 / dnScale));
        c.rows.push_back(row);
    }
    return c;
}

std::string formatSceneTable(const SceneComparison& c) {
    std::ostringstream o;
    char buf[256];
    // The header is printed only before the first matching row, so a section with no rows leaves
    // no trace in the text.
    auto section = [&](const char* title, auto&& take) {
        bool any = false;
        for (const SceneRow& r : c.rows) {
            if (!take(r)) continue;
            if (!any) {
                o << title << "\n";
                std::snprintf(buf, sizeof buf, "  %-18s %9s %10s %10s %10s %10s\n", "raster", "pixels", "truth mean", "bias",
                              "RMSE", "P90 |err|");
                o << buf;
                any = true;
            }
            std::string label = r.name;
            if (r.name == "AOT") label = "AOT 550 nm";
            else if (r.name == "VIS") label = "VIS (km)";
            else if (r.name == "WVP") label = "WVP (cm)";
            else label = "rho " + r.name;
            // A row without output prints a note instead of statistics, so its zeroed ErrorStats
            // never appear in the table.
            if (r.outputFile.empty()) {
                std::snprintf(buf, sizeof buf, "  %-18s   not written by the run\n", label.c_str());
            } else {
                const ErrorStats& s = r.stats;
                std::snprintf(buf, sizeof buf, "  %-18s %9lld %10.4f %+10.4f %10.4f %10.4f\n", label.c_str(),
                              static_cast<long long>(s.count), s.truthMean, s.bias, s.rmse, s.p90);
            }
            o << buf;
        }
    };
    o << "Retrieved against the truth over " << c.clearLand << " clear land pixels\n";
    // The three predicates split the rows. The atmosphere rows never have absorptionGap set, so
    // they appear only in the first section.
    section("Atmosphere", [](const SceneRow& r) { return r.name == "AOT" || r.name == "VIS" || r.name == "WVP"; });
    section("Surface reflectance", [](const SceneRow& r) {
        return !r.absorptionGap && r.name != "AOT" && r.name != "VIS" && r.name != "WVP";
    });
    section("Surface reflectance in absorption gaps (interpolated by the processor)",
            [](const SceneRow& r) { return r.absorptionGap; });
    return o.str();
}

// The JSON is assembled by hand. Strings pass through jsonString, and statistics through
// jsonNumber so non-finite values become null.
std::string sceneJson(const SceneComparison& c) {
    std::ostringstream o;
    o << "{\n  \"scene\": " << jsonString(c.scene) << ",\n  \"output\": " << jsonString(c.outputDir)
      << ",\n  \"clear_land_pixels\": " << c.clearLand << ",\n  \"rasters\": [";
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const SceneRow& r = c.rows[i];
        // A comma is written before every element except the first, so the array has no trailing
        // comma.
        o << (i ? "," : "") << "\n    {\"name\": " << jsonString(r.name) << ", \"truth\": " << jsonString(r.truthFile)
          << ", \"absorption_gap\": " << (r.absorptionGap ? "true" : "false")
          << ", \"written\": " << (r.outputFile.empty() ? "false" : "true");
        // Statistics are written only for rows with output. Readers tell rows apart by the
        // "written" flag.
        if (!r.outputFile.empty())
            o << ", \"pixels\": " << r.stats.count << ", \"truth_mean\": " << jsonNumber(r.stats.truthMean)
              << ", \"bias\": " << jsonNumber(r.stats.bias) << ", \"rmse\": " << jsonNumber(r.stats.rmse)
              << ", \"p90_abs_error\": " << jsonNumber(r.stats.p90);
        o << "}";
    }
    o << "\n  ]\n}\n";
    return o.str();
}

}  // namespace vqr::tools
