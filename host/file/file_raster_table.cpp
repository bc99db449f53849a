/*
 * Reads and writes single-band GeoTIFF rasters through GDAL and builds FileRasterTable on them
 * over an input and an output folder. Band ids become file stems through bandFileStem. load reads
 * a file once, checks its size against the tile and keeps it in bands_; setBand puts the run's
 * rasters in the same map and records their output paths. commit then encodes those with
 * writeGeoTiff into a staging folder and moves them into place. tileSize reads B02.tif once for
 * the tile's size and georeferencing, so every size check needs that file. Temporary float bands
 * live in a spill file, found through offsets kept in tmp_.
 */
#include "file/file_raster_table.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_priv.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "file/output_staging.h"
#include "interfaces/errors.h"

namespace fs = std::filesystem;

namespace vqr::host {
namespace {

// The once_flag runs GDALAllRegister a single time, even when several threads reach it together;
// every path that opens or creates a dataset calls this first.
void registerDrivers() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// Keeps GDAL's own error printing quiet while we turn failures into exceptions.
struct QuietErrors {
    // Resetting the last error here means last() and CPLGetLastErrorType report only failures
    // since this object was made.
    QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); CPLErrorReset(); }
    ~QuietErrors() { CPLPopErrorHandler(); }
    // Gives ": message", ready to append to a FileError text, or an empty string when GDAL
    // recorded no message.
    static std::string last() {
        const char* m = CPLGetLastErrorMsg();
        return m && *m ? std::string(": ") + m : std::string();
    }
};

// Deleter for unique_ptr, so a dataset is closed on every exit, including a throw; for a written
// file, closing also finishes the file.
struct DatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(GDALDataset::ToHandle(d)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

DatasetPtr openGeoTiff(const std::string& path) {
    registerDrivers();
    QuietErrors quiet;
    // GeoTIFF only: a file of another format (a virtual raster, say) cannot send us elsewhere.
    const char* const drivers[] = {"GTiff", nullptr};
    // Read-only, and only the GTiff driver may claim the file.
    GDALDataset* d = GDALDataset::FromHandle(
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    if (!d) throw FileError(path, "cannot open the GeoTIFF file" + QuietErrors::last());
    // The dataset is not yet owned by a DatasetPtr, so it is closed by hand before the throw.
    if (d->GetRasterCount() < 1) {
        GDALClose(GDALDataset::ToHandle(d));
        throw FileError(path, "the file holds no raster band");
    }
    return DatasetPtr(d);
}

DType dtypeOfBand(GDALRasterBand* band, const std::string& path) {
    switch (band->GetRasterDataType()) {
        // A signed 8-bit band is stored as Byte and marked by PIXELTYPE=SIGNEDBYTE; writeGeoTiff
        // sets that mark for int8 rasters, so they read back as Int8.
        case GDT_Byte: {
            const char* pt = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
            return pt && std::string(pt) == "SIGNEDBYTE" ? DType::Int8 : DType::UInt8;
        }
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
        case GDT_Int8: return DType::Int8;
#endif
        case GDT_Int16: return DType::Int16;
        case GDT_UInt16: return DType::UInt16;
        case GDT_Int32: return DType::Int32;
        // With Int64 chosen, readBand<int64_t> finds that the band type GDT_UInt32 differs from
        // GDT_Int64, so ownBlocks declines and RasterIO converts each value on the way into the
        // buffer.
        case GDT_UInt32: return DType::Int64;  // widened: no unsigned 32-bit element type here
        case GDT_Int64: return DType::Int64;
        case GDT_Float32: return DType::Float32;
        case GDT_Float64: return DType::Float64;
        default: break;
    }
    throw FileError(path, std::string("unsupported element type ") +
                              GDALGetDataTypeName(band->GetRasterDataType()));
}

template <class T>
GDALDataType gdalType() {
    // int8_t maps to Byte as well, so an int8 band read block by block passes the type check in
    // ownBlocks and its raw bytes land unchanged in the int8 array.
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t>) return GDT_Byte;
    else if constexpr (std::is_same_v<T, int16_t>) return GDT_Int16;
    else if constexpr (std::is_same_v<T, uint16_t>) return GDT_UInt16;
    else if constexpr (std::is_same_v<T, int32_t>) return GDT_Int32;
    else if constexpr (std::is_same_v<T, int64_t>) return GDT_Int64;
    else if constexpr (std::is_same_v<T, float>) return GDT_Float32;
    else return GDT_Float64;
}

// The block size of a band that is moved block by block through one buffer of ours, or nothing
// (other element type, several bands sharing blocks, blocks larger than a sane buffer).
template <class T>
std::optional<std::pair<int, int>> ownBlocks(GDALDataset& ds, GDALRasterBand* band) {
    // Returns nothing when the band has a different element type, so the caller falls back to
    // RasterIO, which converts. With several bands, blocks are also shared.
    if (ds.GetRasterCount() != 1 || band->GetRasterDataType() != gdalType<T>()) return std::nullopt;
    int bw = 0, bh = 0;
    band->GetBlockSize(&bw, &bh);
    // The cap is 2^24 = 16,777,216 pixels per block: 4096 x 4096 passes, 4096 x 4097 does not. For
    // float64 that caps the buffer at 128 MiB.
    if (bw <= 0 || bh <= 0 || static_cast<int64_t>(bw) * bh > (int64_t{1} << 24)) return std::nullopt;
    return std::make_pair(bw, bh);
}

// Copies between a raster and the block (bx, by) of bw x bh pixels; the block's pixels outside
// the raster are left to the caller.
template <class T, class Copy>
void forBlockRows(int64_t rows, int64_t cols, int bw, int bh, int bx, int by, Copy copy) {
    // Worked case: cols = 10980 and bw = 256 give 43 blocks across; block bx = 42 starts at x0 =
    // 10752 and copies w = min(256, 228) = 228 columns. The copy gets the raster offset first and
    // the block offset second; each lambda's parameter names decide the direction.
    const int64_t x0 = static_cast<int64_t>(bx) * bw, y0 = static_cast<int64_t>(by) * bh;
    const int64_t w = std::min<int64_t>(bw, cols - x0), h = std::min<int64_t>(bh, rows - y0);
    for (int64_t r = 0; r < h; ++r) copy((y0 + r) * cols + x0, r * bw, w);
}

template <class T>
NdArray<T> readBand(GDALDataset& ds, GDALRasterBand* band, const std::string& path) {
    const int64_t rows = band->GetYSize(), cols = band->GetXSize();
    NdArray<T> out(Shape{rows, cols}, kUninit);  // the read fills it
    QuietErrors quiet;
    if (const auto blocks = ownBlocks<T>(ds, band)) {
        // Block by block through one buffer: a whole-band read would decode every block into
        // GDAL's block cache first, fresh memory for each band, and copy it out from there.
        const auto [bw, bh] = *blocks;
        std::vector<T, DefaultInitAllocator<T>> block(static_cast<size_t>(bw) * static_cast<size_t>(bh));
        // Ceiling division, so the partial blocks at the right and bottom edges are included.
        const int nx = static_cast<int>((cols + bw - 1) / bw), ny = static_cast<int>((rows + bh - 1) / bh);
        for (int by = 0; by < ny; ++by)
            for (int bx = 0; bx < nx; ++bx) {
                // ReadBlock always fills a whole bw x bh block, padding included; forBlockRows
                // takes only the part inside the raster.
                if (band->ReadBlock(bx, by, block.data()) != CE_None)
                    throw FileError(path, "cannot read the raster" + QuietErrors::last());
                forBlockRows<T>(rows, cols, bw, bh, bx, by, [&](int64_t to, int64_t from, int64_t n) {
                    std::memcpy(out.data() + to, block.data() + from, static_cast<size_t>(n) * sizeof(T));
                });
            }
        return out;
    }
    // Whole-band read, converting to gdalType<T>() when the stored type differs.
    if (band->RasterIO(GF_Read, 0, 0, static_cast<int>(cols), static_cast<int>(rows), out.data(),
                       static_cast<int>(cols), static_cast<int>(rows), gdalType<T>(), 0, 0) != CE_None)
        throw FileError(path, "cannot read the raster" + QuietErrors::last());
    return out;
}

// Writes block by block through one buffer, straight to the encoder: a whole-raster write would
// hold the raster's blocks in GDAL's cache until the file is flushed.
template <class T>
CPLErr writeBand(GDALDataset& ds, GDALRasterBand* band, const NdArray<T>& a) {
    // Returns GDAL's status rather than throwing, so writeGeoTiff can close the dataset and remove
    // the temporary file before it reports the failure.
    const int64_t rows = a.rows(), cols = a.cols();
    const auto blocks = ownBlocks<T>(ds, band);
    if (!blocks)
        return band->RasterIO(GF_Write, 0, 0, static_cast<int>(cols), static_cast<int>(rows),
                              const_cast<T*>(a.data()), static_cast<int>(cols), static_cast<int>(rows),
                              gdalType<T>(), 0, 0);
    const auto [bw, bh] = *blocks;
    // Zero-filled when made; an interior block has every pixel overwritten by the copy, so only
    // edge blocks are cleared again below, or they would carry pixels of the previous block.
    std::vector<T> block(static_cast<size_t>(bw) * static_cast<size_t>(bh));
    const int nx = static_cast<int>((cols + bw - 1) / bw), ny = static_cast<int>((rows + bh - 1) / bh);
    for (int by = 0; by < ny; ++by)
        for (int bx = 0; bx < nx; ++bx) {
            // Pixels of an edge block outside the raster are written as 0.
            if ((bx + 1) * static_cast<int64_t>(bw) > cols || (by + 1) * static_cast<int64_t>(bh) > rows)
                std::fill(block.begin(), block.end(), T{});
            forBlockRows<T>(rows, cols, bw, bh, bx, by, [&](int64_t from, int64_t to, int64_t n) {
                std::memcpy(block.data() + to, a.data() + from, static_cast<size_t>(n) * sizeof(T));
            });
            const CPLErr err = band->WriteBlock(bx, by, block.data());
            if (err != CE_None) return err;
        }
    return CE_None;
}

std::string shapeText(int64_t rows, int64_t cols) { return std::to_string(rows) + " x " + std::to_string(cols); }

// A damaged header can give a raster of a few pixels blocks of billions, which GDAL would
// allocate whole to read a single one.
void checkBlockSize(GDALDataset& ds, const std::string& path) {
    // The threshold is the larger of the raster's pixel count and 2^24: a 10 x 10 raster with
    // blocks of 100000 x 100000 is rejected, while a 20000 x 20000 raster in one-row strips of
    // 20000 x 1 passes.
    GDALRasterBand* band = ds.GetRasterBand(1);
    int bw = 0, bh = 0;
    band->GetBlockSize(&bw, &bh);
    const int64_t rows = ds.GetRasterYSize(), cols = ds.GetRasterXSize();
    if (static_cast<int64_t>(bw) * bh > std::max(rows * cols, int64_t{1} << 24))
        throw FileError(path, "blocks of " + shapeText(bh, bw) + " pixels for a raster of " + shapeText(rows, cols) +
                                  ": the file is damaged");
}

Raster readFirstBand(GDALDataset& ds, const std::string& path) {
    // Runs before any read, because GDAL allocates a whole block even to read one pixel.
    checkBlockSize(ds, path);
    GDALRasterBand* band = ds.GetRasterBand(1);
    switch (dtypeOfBand(band, path)) {
        case DType::UInt8: return readBand<uint8_t>(ds, band, path);
        case DType::Int8: return readBand<int8_t>(ds, band, path);
        case DType::Int16: return readBand<int16_t>(ds, band, path);
        case DType::UInt16: return readBand<uint16_t>(ds, band, path);
        case DType::Int32: return readBand<int32_t>(ds, band, path);
        case DType::Int64: return readBand<int64_t>(ds, band, path);
        case DType::Float32: return readBand<float>(ds, band, path);
        case DType::Float64: return readBand<double>(ds, band, path);
    }
    // Reached only when the DType value lies outside the cases above.
    throw FileError(path, "unsupported element type");
}

}  // namespace

std::string bandFileStem(const BandId& id, int resolution) {
    if (id.named()) {
        // A name may hold only letters, digits and underscores, so no slash or dot gets in and the
        // stem plus ".tif" names a file directly in the folder.
        for (unsigned char c : id.name())
            if (!std::isalnum(c) && c != '_') throw DomainError("not a band name: '" + id.name() + "'");
        return id.name();
    }
    static const char* const names[13] = {"B01", "B02", "B03", "B04", "B05", "B06", "B07",
                                          "B08", "B8A", "B09", "B10", "B11", "B12"};
    const int n = id.number();
    // Index into names: 7 gives B08, 8 gives B8A, 12 gives B12.
    if (n < 0 || n > 12) throw IndexError("band number " + std::to_string(n) + " outside 0-12");
    // At 10 m the near-infrared band is also asked for under the number 4.
    if (resolution == 10 && n == 4) return "B08";
    return names[n];
}

Raster readGeoTiff(const std::string& path) {
    DatasetPtr ds = openGeoTiff(path);
    return readFirstBand(*ds, path);
}

void writeGeoTiff(const std::string& path, const Raster& raster, const GeoRef& geo) {
    registerDrivers();
    QuietErrors quiet;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver) throw FileError(path, "no GeoTIFF driver");
    const fs::path target(path);
    // A name of this process and call: two writers never share one, and a file left by a
    // killed run (which GDAL would first try to read as a GeoTIFF) is removed, not reused.
    static std::atomic<unsigned> counter{0};
    // For out/AOT.tif written by process 1234 on its first call this is
    // out/.AOT.tif.1234_0.partial: hidden by the leading dot and in the target's folder, so the
    // rename below stays within one file system.
    const fs::path tmp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                                                 "_" + std::to_string(counter++) + ".partial");
    std::error_code ec;
    // Errors are ignored here; a folder that could not be made shows up as a failure of Create.
    fs::create_directories(target.parent_path(), ec);
    fs::remove(tmp, ec);

    const int rows = static_cast<int>(raster.rows()), cols = static_cast<int>(raster.cols());
    // Dispatches on the raster's element type; T is the element type of the held array.
    std::visit([&](const auto& a) {
        using T = typename std::decay_t<decltype(a)>::value_type;
        CPLStringList options;
        options.SetNameValue("TILED", "YES");
        options.SetNameValue("COMPRESS", "DEFLATE");
        // The fastest DEFLATE level: at the default level compressing the outputs took about a
        // third of a whole-tile run. Horizontal differencing of the integer rasters more than
        // makes up the size.
        options.SetNameValue("ZLEVEL", "1");
        if constexpr (std::is_integral_v<T>) options.SetNameValue("PREDICTOR", "2");
        // Lets GDAL switch to BigTIFF when the output might pass the 4 GB limit of classic TIFF.
        options.SetNameValue("BIGTIFF", "IF_SAFER");
        // Without this mark, an int8 raster would read back as UInt8.
        if constexpr (std::is_same_v<T, int8_t>) options.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
        {
            DatasetPtr ds(driver->Create(tmp.c_str(), cols, rows, 1, gdalType<T>(), options.List()));
            if (!ds) throw FileError(path, "cannot create the GeoTIFF file" + QuietErrors::last());
            // The input had no transform, so none is written and the file gets no georeferencing
            // from here.
            if (geo.hasTransform) {
                std::array<double, 6> t = geo.transform;
                ds->SetGeoTransform(t.data());
            }
            if (!geo.projection.empty()) ds->SetProjection(geo.projection.c_str());
            const CPLErr err = writeBand(*ds, ds->GetRasterBand(1), a);
            if (err != CE_None) {
                const std::string why = QuietErrors::last();
                // The dataset is closed before removing the file, so no open handle is left on it.
                ds.reset();
                fs::remove(tmp, ec);
                throw FileError(path, "cannot write the raster" + why);
            }
            ds->FlushCache();
        }  // closing writes the rest of the file
        // Closing returns no status, so a failure while finishing the file is caught through
        // GDAL's last error, reset when this call began; any earlier failure in this call, such as
        // a rejected projection, also counts here.
        if (CPLGetLastErrorType() >= CE_Failure) {
            const std::string why = QuietErrors::last();
            fs::remove(tmp, ec);
            throw FileError(path, "cannot write the raster" + why);
        }
    }, raster.variant());

    // fs::rename replaces an existing target, so a reader sees either the old complete file or the
    // new one.
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw FileError(path, "cannot write the raster");
    }
}

FileRasterTable::FileRasterTable(std::string inputDir, std::string outputDir, int resolution)
    : inputDir_(std::move(inputDir)), outputDir_(std::move(outputDir)), resolution_(resolution) {}

// Both paths use the same stem as the keys of bands_, which commit relies on to find a raster from
// its output path.
std::string FileRasterTable::inputPath(const BandId& id) const {
    return (fs::path(inputDir_) / (bandFileStem(id, resolution_) + ".tif")).string();
}

std::string FileRasterTable::outputPath(const BandId& id) const {
    return (fs::path(outputDir_) / (bandFileStem(id, resolution_) + ".tif")).string();
}

std::pair<int64_t, int64_t> FileRasterTable::tileSize() {
    // Computed once. B02.tif must exist in the input folder; the transform and projection read
    // here are what commit writes into every output file.
    if (!tile_) {
        const std::string path = inputPath(BandId::B02);
        if (!fs::exists(path)) throw FileError(path, "the tile's reference band is missing");
        DatasetPtr ds = openGeoTiff(path);
        tile_ = std::make_pair<int64_t, int64_t>(ds->GetRasterYSize(), ds->GetRasterXSize());
        double t[6];
        if (ds->GetGeoTransform(t) == CE_None) {
            std::copy(t, t + 6, geo_.transform.begin());
            geo_.hasTransform = true;
        }
        // An empty WKT leaves projection empty, and writeGeoTiff then sets none.
        if (const char* wkt = ds->GetProjectionRef(); wkt) geo_.projection = wkt;
    }
    return *tile_;
}

void FileRasterTable::checkTileSize(const std::string& path, int64_t rows, int64_t cols) {
    // Goes through tileSize, so any size check fails with FileError when B02.tif is absent.
    const auto [tr, tc] = tileSize();
    if (rows != tr || cols != tc)
        throw ShapeError(path + ": raster of " + shapeText(rows, cols) + " pixels, but the tile has " +
                         shapeText(tr, tc));
}

// Reads the header only, no pixels, and still requires the tile size to match.
FileRasterTable::FileInfo FileRasterTable::inspect(const std::string& stem) {
    const std::string path = (fs::path(inputDir_) / (stem + ".tif")).string();
    DatasetPtr ds = openGeoTiff(path);
    FileInfo info{ds->GetRasterYSize(), ds->GetRasterXSize(), ds->GetRasterCount(),
                  dtypeOfBand(ds->GetRasterBand(1), path)};
    checkTileSize(path, info.rows, info.cols);
    return info;
}

bool FileRasterTable::hasBand(const BandId& id) {
    std::string stem;
    // An id with no valid stem counts as absent instead of throwing, and lastMissing_ is then left
    // as it was.
    try {
        stem = bandFileStem(id, resolution_);
    } catch (const Error&) {
        return false;
    }
    // A band the run has set counts as present even when no input file exists.
    const bool found = bands_.count(stem) != 0 || fs::is_regular_file(fs::path(inputDir_) / (stem + ".tif"));
    lastMissing_ = found ? std::string() : inputPath(id);
    return found;
}

void FileRasterTable::checkInputFiles() {
    // The numbered bands and every named band the run may ask for.
    std::vector<std::string> stems = {"B01", "B02", "B03", "B04", "B05", "B06", "B07",
                                      "B08", "B8A", "B09", "B10", "B11", "B12"};
    for (const BandId* id : {&BandId::SCL, &BandId::DEM, &BandId::SLP, &BandId::ASP, &BandId::SDW, &BandId::VIS,
                             &BandId::AOT, &BandId::WVP, &BandId::HAZ, &BandId::CLS, &BandId::DDV, &BandId::HCW})
        stems.push_back(id->name());
    // Without B02.tif there is no tile size, so only the size check is skipped; the other checks
    // still run.
    const bool reference = fs::is_regular_file(fs::path(inputDir_) / "B02.tif");
    for (const std::string& stem : stems) {
        const std::string path = (fs::path(inputDir_) / (stem + ".tif")).string();
        if (!fs::exists(path)) continue;  // an absent band fails where a stage needs it
        DatasetPtr ds = openGeoTiff(path);
        // The table reads only the first band, so a file with more is rejected here rather than
        // silently partly read.
        if (ds->GetRasterCount() != 1)
            throw FileError(path, "the file holds " + std::to_string(ds->GetRasterCount()) + " raster bands, not one");
        // Called only for its throw on an unsupported element type.
        dtypeOfBand(ds->GetRasterBand(1), path);
        checkBlockSize(*ds, path);
        if (reference) checkTileSize(path, ds->GetRasterYSize(), ds->GetRasterXSize());
    }
}

const Raster& FileRasterTable::load(const BandId& id) {
    const std::string stem = bandFileStem(id, resolution_);
    auto it = bands_.find(stem);
    // A band read earlier or set by the run is served from memory; a band the run has set shadows
    // the input file of the same stem.
    if (it != bands_.end()) {
        lastMissing_.clear();
        return it->second;
    }
    const std::string path = inputPath(id);
    if (!fs::is_regular_file(path)) {
        lastMissing_ = path;
        throw FileError(path, "raster table has no band " + id.str());
    }
    lastMissing_.clear();
    DatasetPtr ds = openGeoTiff(path);
    checkTileSize(path, ds->GetRasterYSize(), ds->GetRasterXSize());
    // The returned reference stays valid as other bands are added to the map, but a later setBand
    // of the same stem replaces what it refers to.
    return bands_.emplace(stem, readFirstBand(*ds, path)).first->second;
}

Raster FileRasterTable::getBand(const BandId& id) { return load(id); }

Raster FileRasterTable::getBand(const BandId& id, DType type) { return load(id).converted(type); }

std::vector<int64_t> FileRasterTable::getBandSize(const BandId& id) {
    const std::string stem = bandFileStem(id, resolution_);
    // A band in memory reports one band, since only the first band of a file is ever kept.
    if (auto it = bands_.find(stem); it != bands_.end()) return {it->second.rows(), it->second.cols(), 1};
    if (!fs::is_regular_file(fs::path(inputDir_) / (stem + ".tif")))
        throw FileError(inputPath(id), "raster table has no band " + id.str());
    const FileInfo info = inspect(stem);
    return {info.rows, info.cols, info.count};
}

DType FileRasterTable::getDataType(const BandId& id) {
    const std::string stem = bandFileStem(id, resolution_);
    if (auto it = bands_.find(stem); it != bands_.end()) return it->second.dtype();
    if (!fs::is_regular_file(fs::path(inputDir_) / (stem + ".tif")))
        throw FileError(inputPath(id), "raster table has no band " + id.str());
    return inspect(stem).dtype;
}

void FileRasterTable::setBand(const BandId& id, const Raster& raster) {
    const std::string stem = bandFileStem(id, resolution_);
    const std::string path = outputPath(id);
    // Checked before storing, so a failed call leaves bands_ and written_ unchanged.
    if (raster.shape().rank() != 2) throw ShapeError(path + ": a band must be a 2-D raster");
    checkTileSize(path, raster.rows(), raster.cols());
    // Held until commit(): a raster the stages set twice (VIS, WVP) is encoded once.
    bands_[stem] = raster;
    if (std::find(written_.begin(), written_.end(), path) == written_.end()) written_.push_back(path);
}

void FileRasterTable::commit() {
    // With nothing set, no staging folder is created.
    if (written_.empty()) return;
    StagingFolder staging(outputDir_);
    std::vector<std::string> names;
    for (const std::string& path : written_) {
        const std::string name = fs::path(path).filename().string();
        const std::string stem = fs::path(path).stem().string();
        try {
            // The stem of an output path is the key setBand stored the raster under, as outputPath
            // builds the name from the same stem.
            writeGeoTiff((fs::path(staging.path()) / name).string(), bands_.at(stem), geo_);
        } catch (const FileError& e) {
            throw e.at(path);  // named by the file the user will look for
        }
        names.push_back(name);
    }
    // Moves begin only after every file is encoded, so a failed encode moves nothing.
    for (const std::string& name : names) staging.moveIntoPlace(name);
}

FileRasterTable::SpillFile& FileRasterTable::SpillFile::operator=(SpillFile&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far is closed before taking the other one, which is left empty
        // and unowned.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        end_ = std::exchange(o.end_, 0);
        folder_ = std::move(o.folder_);
    }
    return *this;
}

FileRasterTable::SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t FileRasterTable::SpillFile::append(const std::string& folder, const void* data, int64_t n) {
    if (fd_ < 0) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        // O_TMPFILE makes a file in the folder with no name, so it vanishes when the descriptor
        // closes. After this first call, later folder arguments are ignored.
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // A file system without unnamed files: a named one, unlinked at once.
            std::string name = (fs::path(folder) / ".vqr_tmpbands_XXXXXX").string();
            // mkostemp replaces the XXXXXX with a unique suffix and opens the file; unlinking
            // right away leaves it open but nameless.
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) ::unlink(name.c_str());
        }
        if (fd_ < 0) throw FileError(folder, std::string("cannot keep temporary bands: ") + std::strerror(errno));
        folder_ = folder;
    }
    // Bands are laid end to end: a first band of 10980 x 10980 float32 takes 482,241,600 bytes at
    // offset 0, and the next starts at 482,241,600.
    const int64_t at = end_;
    overwrite(at, data, n);
    // end_ moves only after a full write; after a failure the partial bytes remain and the next
    // append writes over them.
    end_ = at + n;
    return at;
}

void FileRasterTable::SpillFile::overwrite(int64_t offset, const void* data, int64_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // pwrite may write fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call is retried, and a return of 0 is treated as a failure so the loop
        // cannot spin.
        const ssize_t w = ::pwrite(fd_, p, static_cast<size_t>(n), static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw FileError(folder_, std::string("cannot keep a temporary band: ") + std::strerror(errno));
        p += w;
        offset += w;
        n -= w;
    }
}

void FileRasterTable::SpillFile::read(int64_t offset, void* data, int64_t n) const {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::pread(fd_, p, static_cast<size_t>(n), static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        // A return of 0 means the offset lies past the end of the file.
        if (r <= 0)
            throw FileError(folder_, std::string("cannot read a temporary band back: ") +
                                         (r == 0 ? std::string("file too short") : std::strerror(errno)));
        p += r;
        offset += r;
        n -= r;
    }
}

void FileRasterTable::SpillFile::clear() {
    if (fd_ < 0) return;
    // Gives the space back; the file stays open for the next pass.
    if (::ftruncate(fd_, 0) == 0) end_ = 0;
}

void FileRasterTable::setTmpBand(int number, const NdArray<float>& raster) {
    const int64_t bytes = raster.size() * static_cast<int64_t>(sizeof(float));
    auto it = tmp_.find(number);
    // The slot is reused when the element count matches, even under another shape (100 x 200
    // replacing 200 x 100); otherwise the band is appended and the old bytes stay in the file
    // until removeAllTmpBands.
    if (it != tmp_.end() && it->second.shape.size() == raster.size()) {
        try {
            spill_.overwrite(it->second.offset, raster.data(), bytes);
        } catch (...) {
            tmp_.erase(it);  // half overwritten: neither the old band nor the new
            throw;
        }
        it->second.shape = raster.shape();
        return;
    }
    // The spill file is opened in the output folder on the first call.
    const int64_t at = spill_.append(outputDir_, raster.data(), bytes);
    tmp_[number] = TmpSlot{raster.shape(), at};
}

NdArray<float> FileRasterTable::getTmpBand(int number, DType type) {
    auto it = tmp_.find(number);
    if (it == tmp_.end()) throw FileError(std::to_string(number), "raster table has no temporary band");
    NdArray<float> band(it->second.shape, kUninit);  // the read fills it
    spill_.read(it->second.offset, band.data(), band.size() * static_cast<int64_t>(sizeof(float)));
    if (type != DType::Float32) return Raster(std::move(band)).converted(type).as<float>();
    return band;
}

void FileRasterTable::removeAllTmpBands() {
    // Slots are forgotten before the file is cut, so no slot keeps pointing at truncated bytes.
    tmp_.clear();
    spill_.clear();
}

}  // namespace vqr::host
