#pragma once
// GeoTIFF files of the synthetic scenes: a north-up UTM tile.
#include <string>

#include "numerics/raster.h"

namespace vqr::tools {

// Writes one band, tiled and DEFLATE-compressed, with the scene's georeferencing at the
// given pixel size. Throws FileError when it cannot.
void writeSceneTiff(const std::string& path, const Raster& raster, double pixelSize);
// Reads the first band in its stored element type. Throws FileError when it cannot.
Raster readSceneTiff(const std::string& path);

}  // namespace vqr::tools
