// Compares retrieved rasters with the synthetic scene's truth: one pair in one line, or a whole
// scene in a table and a JSON file.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "scene_compare.h"
#include "scene_geotiff.h"

namespace {

// Printed to stdout for --help, and to stderr after any argument error.
const char* const kUsage =
    "Usage: vqr-compare RETRIEVED.tif TRUTH.tif [--scale S] [--nodata V] [--classes SCL.tif --keep C,C,...]\n"
    "                   [--label TEXT]\n"
    "       vqr-compare --scene FOLDER [--json FILE]\n"
    "The first form prints the number of pixels compared, the bias, the rmse and the mean and largest\n"
    "absolute error of RETRIEVED * S - TRUTH, leaving out retrieved pixels equal to V and pixels whose\n"
    "class is not kept.\n"
    "The second compares every raster of a scene's truth/ folder with what the run wrote into the\n"
    "configured output folder, over clear land (no background, defective, cloud shadow, water, cloud,\n"
    "cirrus or snow pixels): pixels, truth mean, bias, RMSE and 90th percentile of |error| as a table,\n"
    "and the same as JSON in FILE (default FOLDER/comparison.json).\n";

// Runs the --scene form. It compares the scene, writes the JSON and prints the table only once the
// file is known to be written. Any exception becomes a message and exit status 1. An empty json
// path falls back to comparison.json inside the scene folder.
int runSceneComparison(const std::string& scene, std::string json) {
    using namespace vqr::tools;
    try {
        const SceneComparison c = vqr::tools::compareScene(scene);
        if (json.empty()) json = scene + "/comparison.json";
        std::ofstream f(json);
        f << sceneJson(c);
        f.close();
        // Testing the stream after close catches a failure to open or flush the file as well as a
        // failure to write it.
        if (!f) throw std::runtime_error("cannot write " + json);
        std::cout << formatSceneTable(c);
    } catch (const std::exception& e) {
        std::cerr << "vqr-compare: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// Parses the whole text as a double. Empty text or trailing characters, as in '1.5x', throw
// invalid_argument naming the option.
double number(const std::string& text, const std::string& option) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') throw std::invalid_argument(option + " needs a number, not '" + text + "'");
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vqr::tools;
    std::string retrieved, truth, classes, label, scene, json;
    CompareOptions o;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Takes the following argument as this option's value and moves i past it, so the loop
            // never reads that value as an option.
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
                return argv[++i];
            };
            if (a == "--help" || a == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (a == "--scale") {
                o.scale = number(next(), a);
            } else if (a == "--nodata") {
                o.noData = number(next(), a);
            } else if (a == "--classes") {
                classes = next();
            } else if (a == "--keep") {
                std::stringstream list(next());
                for (std::string item; std::getline(list, item, ',');) {
                    const double code = number(item, a);
                    // Each comma-separated code must be a whole number from 0 to 255: '12' passes,
                    // while '3.5' and '300' throw. The negated test also rejects NaN, and an empty
                    // item such as the middle of '1,,2' already throws in number.
                    if (!(code >= 0 && code <= 255) || code != std::trunc(code))
                        throw std::invalid_argument("--keep needs class codes 0 ... 255, not '" + item + "'");
                    o.keep.push_back(static_cast<int64_t>(code));
                }
            } else if (a == "--scene") {
                scene = next();
            } else if (a == "--json") {
                json = next();
            } else if (a == "--label") {
                label = next();
            } else if (retrieved.empty()) {
                retrieved = a;
            } else if (truth.empty()) {
                truth = a;
            } else {
                throw std::invalid_argument("unexpected argument '" + a + "'");
            }
        }
        // --scene excludes raster arguments. Without --scene, --json is refused and both rasters
        // are required.
        if (!scene.empty()) {
            if (!retrieved.empty()) throw std::invalid_argument("--scene takes no rasters");
        } else if (!json.empty()) {
            throw std::invalid_argument("--json needs --scene");
        } else if (truth.empty()) {
            throw std::invalid_argument("two rasters are needed");
        }
        if (!o.keep.empty() && classes.empty()) throw std::invalid_argument("--keep needs --classes");
    } catch (const std::exception& e) {
        // Argument errors exit 2 with the usage text, while failures during the comparison itself
        // exit 1 without it.
        std::cerr << "vqr-compare: " << e.what() << "\n" << kUsage;
        return 2;
    }
    if (!scene.empty()) return runSceneComparison(scene, json);
    try {
        const vqr::Raster r = readSceneTiff(retrieved), t = readSceneTiff(truth);
        // o.classes holds the address of cls, so cls has to stay alive until compareRasters
        // returns. Without --classes the pointer keeps its default.
        vqr::Raster cls;
        if (!classes.empty()) {
            cls = readSceneTiff(classes);
            o.classes = &cls;
        }
        std::cout << formatStats(label.empty() ? retrieved : label, compareRasters(r, t, o)) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "vqr-compare: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
