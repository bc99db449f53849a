// Writes a synthetic scene folder for the processor: configuration, the tile's GeoTIFF files,
// the look-up tables and the truth.
#include <iostream>
#include <string>

#include "scene_models.h"
#include "scene_writer.h"

namespace {

const char* const kUsage =
    "Usage: vqr-make-scene PRESET FOLDER\n"
    "PRESET is tiny (240 x 300 pixels, for tests) or demo (a 20 m tile of 1830 x 1830 pixels with\n"
    "relief, vegetation, bare soil, water, clouds, cloud shadows and thin cirrus).\n"
    "FOLDER receives config.yaml, input/ (B01.tif ... B12.tif, B8A.tif, SCL, DEM, SLP, ASP, SDW),\n"
    "lut/ (look-up tables) and truth/ (surface reflectance RHO_*.tif, AOT, WVP, VIS).\n"
    "Run the processor with: vqr-retrieval run FOLDER/config.yaml\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace vqr::tools;
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc != 3) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        const SceneSpec spec = scenePreset(argv[1]);
        const SceneFiles files =
            writeScene(spec, argv[2], closedFormModels(), {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12});
        std::cout << "scene " << spec.name << " (" << spec.rows << " x " << spec.cols << " pixels) in " << files.folder
                  << "\nconfiguration " << files.config << "\n";
    } catch (const std::exception& e) {
        std::cerr << "vqr-make-scene: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
