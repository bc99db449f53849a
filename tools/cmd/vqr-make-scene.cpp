// Writes a synthetic scene folder for the processor: configuration, the tile's GeoTIFF files,
// the look-up tables and the truth.
#include <iostream>
#include <stdexcept>
#include <string>

#include "scene_models.h"
#include "scene_writer.h"

namespace {

// Printed to stdout for --help, and to stderr when the argument count is wrong.
const char* const kUsage =
    "Usage: vqr-make-scene [--seed N] PRESET FOLDER\n"
    "PRESET is one of\n"
    "  tiny       240 x 300 pixels with relief, vegetation, bare soil, water, a cloud and its shadow,\n"
    "             thin cirrus\n"
    "  demo       a 20 m tile of 1830 x 1830 pixels (two image cells) with relief, every cover,\n"
    "             a cloud, its shadow and thin cirrus\n"
    "  flat-ddv   200 x 200 flat pixels of one dark-vegetation cover, visibility 22.91 km, the last\n"
    "             row without data\n"
    "  flat-ddv-cirrus  flat-ddv under thin cirrus rising from 0.008 to 0.02 across the tile\n"
    "  two-cells  64 x 1000 flat pixels, two cell columns with different sun and view angles\n"
    "  fallback   200 x 200 flat pixels of bright vegetation (red 0.03), configured visibility 15 km\n"
    "  flat-wv    200 x 200 pixels, water vapour 0.7 and 2.5 cm in two halves, ground at 200 and 1250 m\n"
    "  tile20     a whole 20 m tile of 5490 x 5490 pixels like demo, for the benchmark\n"
    "  tile60     a whole 60 m tile of 1830 x 1830 pixels like demo, for the benchmark\n"
    "--seed N replaces the preset's seed of the random landscape (0 ... 4294967295).\n"
    "FOLDER receives config.yaml, input/ (B01.tif ... B12.tif, B8A.tif, SCL, DEM, SLP, ASP, SDW),\n"
    "lut/ (look-up tables) and truth/ (surface reflectance RHO_*.tif, AOT, WVP, VIS).\n"
    "Run the processor with: vqr-retrieval run FOLDER/config.yaml\n";

// Accepts text that stoull reads completely and that fits in 32 bits. stoull would wrap a leading
// minus sign into a large value, which is why '-' is checked on its own, and its own exceptions
// are folded into used == 0. For example '42' gives 42, while '4294967296', '-1' and '7x' throw.
uint32_t parseSeed(const std::string& text) {
    size_t used = 0;
    unsigned long long v = 0;
    try {
        v = std::stoull(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || text[0] == '-' || v > 4294967295ULL)
        throw std::invalid_argument("--seed needs a whole number 0 ... 4294967295, not '" + text + "'");
    return static_cast<uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vqr::tools;
    // Help is recognised only when it is the sole argument.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    try {
        int first = 1;
        bool seeded = false;
        uint32_t seed = 0;
        // Only two call shapes are accepted: --seed N PRESET FOLDER, which gives five argv entries
        // with --seed first, or PRESET FOLDER. Any other count prints the usage and exits 2.
        if (argc == 5 && std::string(argv[1]) == "--seed") {
            seed = parseSeed(argv[2]);
            seeded = true;
            first = 3;
        } else if (argc != 3) {
            std::cerr << kUsage;
            return 2;
        }
        SceneSpec spec = scenePreset(argv[first]);
        // The preset's own seed is kept unless --seed was given.
        if (seeded) spec.seed = seed;
        // The folder and configuration path reported by writeScene are printed, so the caller
        // knows what to pass to the processor.
        const SceneFiles files =
            writeScene(spec, argv[first + 1], closedFormModels(), {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12});
        std::cout << "scene " << spec.name << " (" << spec.rows << " x " << spec.cols << " pixels) in " << files.folder
                  << "\nconfiguration " << files.config << "\n";
    } catch (const std::exception& e) {
        // Errors from seed parsing, the preset lookup or writing the scene exit 1, unlike the
        // usage error above.
        std::cerr << "vqr-make-scene: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
