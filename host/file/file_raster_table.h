#pragma once
// Raster table over a folder of GeoTIFF files: one file per band, read when first asked for;
// rasters the run sets are kept, and commit() writes them to the output folder with the tile's
// georeferencing, all or none.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/raster_table.h"

namespace vqr::host {

// File name (without folder and extension) of a band. Band numbers 0-12 are the instrument's
// bands in wavelength order, B01 ... B08, B8A, B09 ... B12; at 10 m the near-infrared band is
// asked for as 7 and as 4, both B08. Named bands keep their name. Throws IndexError for a
// number outside 0-12 and DomainError for a name that is not a plain identifier.
std::string bandFileStem(const BandId& id, int resolution);

// Reads a single-band GeoTIFF (first band) in its stored element type.
Raster readGeoTiff(const std::string& path);

// The tile's georeferencing, as an input file carries it.
struct GeoRef {
    std::array<double, 6> transform{0, 1, 0, 0, 0, 1};
    bool hasTransform = false;
    std::string projection;  // WKT, empty when none
};

// Writes a raster as a tiled, DEFLATE-compressed GeoTIFF (fastest level; horizontal
// differencing for integer rasters) in its own element type, first to a
// temporary name in the same folder and then renamed, so a failed write leaves no partial file.
void writeGeoTiff(const std::string& path, const Raster& raster, const GeoRef& geo);

class FileRasterTable : public RasterTable {
public:
    FileRasterTable(std::string inputDir, std::string outputDir, int resolution);

    bool acMode() const override { return acMode_; }
    void setAcMode(bool on) override { acMode_ = on; }

    bool hasBand(const BandId& id) override;
    Raster getBand(const BandId& id) override;
    Raster getBand(const BandId& id, DType type) override;
    // Rows, columns and the number of bands of the file (1 for a band the run set).
    std::vector<int64_t> getBandSize(const BandId& id) override;
    DType getDataType(const BandId& id) override;
    void setBand(const BandId& id, const Raster& raster) override;

    // Temporary bands wait in an unnamed file of the output folder, not in memory: a 20 m tile's
    // step-1 reflectance (twelve float32 bands, 1.4 GB) is held until step 2 has read the last.
    void setTmpBand(int number, const NdArray<float>& raster) override;
    NdArray<float> getTmpBand(int number, DType type) override;
    void removeAllTmpBands() override;

    // Path of the file a band is read from, or written to.
    std::string inputPath(const BandId& id) const;
    std::string outputPath(const BandId& id) const;
    // Rows and columns of the tile: those of B02 in the input folder.
    std::pair<int64_t, int64_t> tileSize();
    // Output files of the rasters the run has set, each once, in the order first set.
    const std::vector<std::string>& written() const { return written_; }
    // Writes every raster the run has set, each once in its last version, into a staging folder
    // of the output folder, then moves them into place and removes the folder. On a failure the
    // output folder keeps what it held. Throws FileError naming the file.
    void commit();
    // Checks the headers of every band file present in the input folder, reading no pixels:
    // each opens as a GeoTIFF, holds one band of a supported element type and has the size
    // of B02.tif. Throws FileError or ShapeError naming the first file that does not.
    void checkInputFiles();
    // The input file the last request looked for and did not find; empty when the last
    // request found its band.
    const std::string& lastMissing() const { return lastMissing_; }

private:
    struct FileInfo {
        int64_t rows = 0, cols = 0, count = 0;
        DType dtype = DType::UInt8;
    };
    const Raster& load(const BandId& id);
    FileInfo inspect(const std::string& stem);
    void checkTileSize(const std::string& path, int64_t rows, int64_t cols);

    std::string inputDir_, outputDir_;
    int resolution_;
    bool acMode_ = false;
    std::map<std::string, Raster> bands_;  // by file stem: read from the input or set by the run
    // Where each temporary band lies in the spill file.
    struct TmpSlot {
        Shape shape;
        int64_t offset = 0;
    };
    // The spill file: opened on the first temporary band, never linked into the folder, so
    // nothing is left behind, not even by a killed run.
    class SpillFile {
    public:
        SpillFile() = default;
        SpillFile(const SpillFile&) = delete;
        SpillFile& operator=(const SpillFile&) = delete;
        SpillFile(SpillFile&& o) noexcept
            : fd_(std::exchange(o.fd_, -1)), end_(std::exchange(o.end_, 0)), folder_(std::move(o.folder_)) {}
        SpillFile& operator=(SpillFile&& o) noexcept;
        ~SpillFile();
        // Stores n bytes; gives their offset.
        int64_t append(const std::string& folder, const void* data, int64_t n);
        void overwrite(int64_t offset, const void* data, int64_t n);
        void read(int64_t offset, void* data, int64_t n) const;
        void clear();

    private:
        int fd_ = -1;
        int64_t end_ = 0;
        std::string folder_;  // named in failures
    };
    std::map<int, TmpSlot> tmp_;
    SpillFile spill_;
    std::vector<std::string> written_;
    std::optional<std::pair<int64_t, int64_t>> tile_;
    std::string lastMissing_;
    GeoRef geo_;
};

}  // namespace vqr::host
