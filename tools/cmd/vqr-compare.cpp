// Compares a retrieved raster with the synthetic scene's truth and prints one line of statistics.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "scene_compare.h"
#include "scene_geotiff.h"

namespace {

const char* const kUsage =
    "Usage: vqr-compare RETRIEVED.tif TRUTH.tif [--scale S] [--nodata V] [--classes SCL.tif --keep C,C,...]\n"
    "                   [--label TEXT]\n"
    "Prints the number of pixels compared, the bias, the rmse and the mean and largest absolute error of\n"
    "RETRIEVED * S - TRUTH, leaving out retrieved pixels equal to V and pixels whose class is not kept.\n";

double number(const std::string& text, const std::string& option) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') throw std::invalid_argument(option + " needs a number, not '" + text + "'");
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vqr::tools;
    std::string retrieved, truth, classes, label;
    CompareOptions o;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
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
                    if (!(code >= 0 && code <= 255) || code != std::trunc(code))
                        throw std::invalid_argument("--keep needs class codes 0 ... 255, not '" + item + "'");
                    o.keep.push_back(static_cast<int64_t>(code));
                }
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
        if (truth.empty()) throw std::invalid_argument("two rasters are needed");
        if (!o.keep.empty() && classes.empty()) throw std::invalid_argument("--keep needs --classes");
    } catch (const std::exception& e) {
        std::cerr << "vqr-compare: " << e.what() << "\n" << kUsage;
        return 2;
    }
    try {
        const vqr::Raster r = readSceneTiff(retrieved), t = readSceneTiff(truth);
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
