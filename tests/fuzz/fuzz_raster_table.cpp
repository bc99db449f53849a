// Raster table over GeoTIFF files: arbitrary bytes written as the tile's reference band and
// as a second band, then the table's checks (size, element type, shape against the tile) and
// reads. Each either answers or fails with one of our errors; GDAL's own parsing is not the
// target, our handling of what it reports is.
#include <cstdlib>
#include <cstring>

#include "file/file_raster_table.h"
#include "fuzz_support.h"
#include "interfaces/errors.h"

using namespace vqr;

namespace {

// Reads larger than this are skipped: a header may claim a raster of any size (or thousands of
// interleaved bands, which GDAL reads a block of at once), and the host reports an allocation
// that fails as running out of memory.
constexpr int64_t kMaxPixels = int64_t{1} << 22;

void exercise(host::FileRasterTable& t, const BandId& id, bool readPixels) {
    if (!t.hasBand(id)) std::abort();
    const std::vector<int64_t> size = t.getBandSize(id);
    if (size.size() != 3 || size[0] < 1 || size[1] < 1 || size[2] < 1) std::abort();
    const DType type = t.getDataType(id);
    if (!readPixels || size[0] > kMaxPixels / size[1] / size[2]) return;
    const Raster r = t.getBand(id);
    if (r.dtype() != type || r.rows() != size[0] || r.cols() != size[1]) std::abort();
    (void)t.getBand(id, DType::Float32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::filesystem::path in = fuzz::scratch() / "input";
    std::filesystem::create_directories(in);
    // The first byte picks a reference band that is either the input itself or a valid one.
    const bool sameAsTile = data[0] & 1;
    fuzz::writeFile(in / "B04.tif", data + 1, size - 1);
    if (sameAsTile) fuzz::writeFile(in / "B02.tif", data + 1, size - 1);
    else std::filesystem::copy_file(fuzz::scratch() / "reference.tif", in / "B02.tif",
                                    std::filesystem::copy_options::overwrite_existing);
    host::FileRasterTable t(in.string(), (fuzz::scratch() / "output").string(), 20);
    // A run reads pixels only of files whose headers pass the check at open (one band among
    // others): a header may claim thousands of pixel-interleaved bands, of which GDAL reads a
    // whole block at once (gigabytes for a 2 x 3 raster).
    bool headersPass = true;
    try {
        t.checkInputFiles();
    } catch (const Error& e) {
        if (std::strchr(e.what(), '\n')) std::abort();
        headersPass = false;
    }
    for (const BandId& id : {BandId::B02, BandId(3)}) {
        try {
            exercise(t, id, headersPass);
        } catch (const Error& e) {
            if (std::strchr(e.what(), '\n')) std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // GDAL's block cache would otherwise grow to a share of the machine's memory.
    ::setenv("GDAL_CACHEMAX", "64", 1);
    // No look for side-car files at each open: the folder holds only what the harness wrote.
    ::setenv("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR", 1);
    ::setenv("GDAL_PAM_ENABLED", "NO", 1);
    // A valid 3 x 2 reference band, written through the host's own writer.
    NdArray<uint16_t> a(Shape{3, 2});
    for (int64_t i = 0; i < 6; ++i) a.data()[i] = static_cast<uint16_t>(100 * i);
    host::writeGeoTiff((fuzz::scratch() / "reference.tif").string(), Raster(a), host::GeoRef{});
    return 0;
}
