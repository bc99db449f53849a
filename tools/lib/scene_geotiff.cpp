#include "scene_geotiff.h"

#include <cpl_string.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <mutex>

#include "interfaces/errors.h"

namespace vqr::tools {
namespace {

void registerDrivers() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

template <class T>
GDALDataType gdalType() {
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t>) return GDT_Byte;
    else if constexpr (std::is_same_v<T, int16_t>) return GDT_Int16;
    else if constexpr (std::is_same_v<T, uint16_t>) return GDT_UInt16;
    else if constexpr (std::is_same_v<T, int32_t>) return GDT_Int32;
    else if constexpr (std::is_same_v<T, int64_t>) return GDT_Int64;
    else if constexpr (std::is_same_v<T, float>) return GDT_Float32;
    else return GDT_Float64;
}

template <class T>
Raster readAs(GDALRasterBand* band, const std::string& path) {
    NdArray<T> a(Shape{band->GetYSize(), band->GetXSize()});
    if (band->RasterIO(GF_Read, 0, 0, band->GetXSize(), band->GetYSize(), a.data(), band->GetXSize(),
                       band->GetYSize(), gdalType<T>(), 0, 0) != CE_None)
        throw FileError(path, "cannot read the raster");
    return a;
}

}  // namespace

void writeSceneTiff(const std::string& path, const Raster& raster, double pixelSize) {
    registerDrivers();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    const int rows = static_cast<int>(raster.rows()), cols = static_cast<int>(raster.cols());
    std::visit([&](const auto& a) {
        using T = typename std::decay_t<decltype(a)>::value_type;
        CPLStringList options;
        options.SetNameValue("TILED", "YES");
        options.SetNameValue("COMPRESS", "DEFLATE");
        if constexpr (std::is_same_v<T, int8_t>) options.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
        GDALDataset* ds = driver->Create(path.c_str(), cols, rows, 1, gdalType<T>(), options.List());
        if (!ds) throw FileError(path, "cannot create the GeoTIFF file");
        double t[6] = {600000.0, pixelSize, 0.0, 5300040.0, 0.0, -pixelSize};
        ds->SetGeoTransform(t);
        OGRSpatialReference srs;
        srs.importFromEPSG(32632);
        ds->SetSpatialRef(&srs);
        const CPLErr err = ds->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, cols, rows, const_cast<T*>(a.data()),
                                                          cols, rows, gdalType<T>(), 0, 0);
        GDALClose(ds);
        if (err != CE_None) throw FileError(path, "cannot write the raster");
    }, raster.variant());
}

Raster readSceneTiff(const std::string& path) {
    registerDrivers();
    GDALDataset* ds = GDALDataset::FromHandle(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds) throw FileError(path, "cannot open the GeoTIFF file");
    GDALRasterBand* band = ds->GetRasterBand(1);
    Raster out;
    try {
        switch (band->GetRasterDataType()) {
            case GDT_Byte: out = readAs<uint8_t>(band, path); break;
            case GDT_Int16: out = readAs<int16_t>(band, path); break;
            case GDT_UInt16: out = readAs<uint16_t>(band, path); break;
            case GDT_Int32: out = readAs<int32_t>(band, path); break;
            case GDT_Float32: out = readAs<float>(band, path); break;
            default: out = readAs<double>(band, path); break;
        }
    } catch (...) {
        GDALClose(ds);
        throw;
    }
    GDALClose(ds);
    return out;
}

}  // namespace vqr::tools
