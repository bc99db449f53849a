/*
 * Writes and reads single-band GeoTIFFs for synthetic scenes through the host raster helpers,
 * giving every written file the same fixed georeferencing.
 */
#include "scene_geotiff.h"

#include <ogr_spatialref.h>

#include "file/file_raster_table.h"
#include "interfaces/errors.h"

namespace vqr::tools {

void writeSceneTiff(const std::string& path, const Raster& raster, double pixelSize) {
    host::GeoRef geo;
    // Uses GDAL-order transform values: origin x, pixel width, two zero rotations, origin y, and a
    // negative pixel height.
    geo.transform = {600000.0, pixelSize, 0.0, 5300040.0, 0.0, -pixelSize};
    geo.hasTransform = true;
    OGRSpatialReference srs;
    srs.importFromEPSG(32632);
    char* wkt = nullptr;
    if (srs.exportToWkt(&wkt) == OGRERR_NONE && wkt) geo.projection = wkt;
    CPLFree(wkt);
    host::writeGeoTiff(path, raster, geo);
}

Raster readSceneTiff(const std::string& path) { return host::readGeoTiff(path); }

}  // namespace vqr::tools
