#pragma once
// Atmospheric look-up-table files: big-endian 32-bit floats without header, one record per
// table band, visibility and solar zenith (solar zenith fastest), each record two skipped
// floats and one block per table altitude: a nadir group of 6 values (lp, edift, e0t, tdir,
// tdif, spha) and 11 values per further view zenith (edift, e0t, tdir, tdif, then lp at the
// relative azimuths 0, 30, ..., 180 degrees). The file size gives the number of view zeniths.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vqr {

// Node counts of the table axes that the file does not store.
struct LutAxes {
    int64_t nalt = 6;  // altitudes 0, 0.5, ..., 2.5 km
    int64_t nzen = 8;  // solar zeniths 0, 10, ..., 70 degrees
    int64_t nvis = 8;  // visibilities 5 ... 120 km
};

inline constexpr int64_t kLutAzimuths = 7;     // relative azimuths 0, 30, ..., 180 degrees
inline constexpr int64_t kLutTransfer = 5;     // edift, e0t, tdir, tdif, spha
inline constexpr double kLutBandLimit = 2.6;   // um: the table holds the bands below it

// Number of table bands: the entries of the band list strictly below 2.6 um.
int64_t countTableBands(const std::vector<double>& wvlsen);

// Bytes of a file holding the nadir groups only, and bytes each further view zenith adds.
struct LutSizes {
    int64_t nadir = 0;
    int64_t offNadir = 0;
};
LutSizes lutSizes(int64_t nrefl1, const LutAxes& axes);

// Number of view zeniths for a file of `fsize` bytes: floor((fsize - nadir) / offNadir) + 1,
// rounded toward minus infinity (a file shorter than the nadir size gives 0 or less).
// Throws DomainError when there is no table band (offNadir 0).
int64_t lutViewCount(int64_t fsize, const LutSizes& sizes);

// Throws FileError naming `path` unless a file of `fsize` bytes holds whole tables of `nrefl1`
// bands (at least the nadir group) for these axes.
void checkLutFileSize(const std::string& path, int64_t fsize, int64_t nrefl1, const LutAxes& axes);

// The first `count` big-endian binary32 values of `bytes` (which must hold 4 * count bytes).
std::vector<float> decodeBigEndianFloats(const unsigned char* bytes, int64_t count);

// Read-only view of the two tables, wherever they are held (decoded file or processor fields).
struct Lut5View {
    const float* lp = nullptr;
    const float* rt = nullptr;
    int64_t nrefl1 = 0;
    int64_t nview = 0;
    LutAxes axes;

    int64_t lpIndex(int64_t j, int64_t a, int64_t s, int64_t v, int64_t k, int64_t b) const {
        return ((((j * axes.nalt + a) * axes.nzen + s) * axes.nvis + v) * kLutAzimuths + k) * nrefl1 + b;
    }
    int64_t rtIndex(int64_t j, int64_t a, int64_t s, int64_t v, int64_t b, int64_t m) const {
        return ((((j * axes.nalt + a) * axes.nzen + s) * axes.nvis + v) * nrefl1 + b) * kLutTransfer + m;
    }
};

// The decoded tables, laid out as the processor's fields:
//   lp: [nview, nalt, nzen, nvis, 7, nrefl1, 1]  path radiance
//   rt: [nview, nalt, nzen, nvis, 1, nrefl1, 5]  edift, e0t, tdir, tdif, spha
struct Lut5 {
    int64_t nrefl1 = 0;
    int64_t nview = 0;
    LutAxes axes;
    std::vector<float> lp;
    std::vector<float> rt;

    int64_t lpIndex(int64_t j, int64_t a, int64_t s, int64_t v, int64_t k, int64_t b) const {
        return ((((j * axes.nalt + a) * axes.nzen + s) * axes.nvis + v) * kLutAzimuths + k) * nrefl1 + b;
    }
    int64_t rtIndex(int64_t j, int64_t a, int64_t s, int64_t v, int64_t b, int64_t m) const {
        return ((((j * axes.nalt + a) * axes.nzen + s) * axes.nvis + v) * nrefl1 + b) * kLutTransfer + m;
    }
    Lut5View view() const { return {lp.data(), rt.data(), nrefl1, nview, axes}; }
};

// Builds the tables from the bytes of a whole file of `fsize` bytes (trailing 1 to 3 bytes
// ignored). Throws FileError naming `path` when the size does not fit the table dimensions.
Lut5 buildLut5(const std::string& path, const unsigned char* bytes, int64_t fsize, int64_t nrefl1, const LutAxes& axes);

// Loads the table file at `path` for a band list. The raw read of the whole file is held
// under the process lock: with `openFirst` the file is opened before the lock is taken,
// otherwise after. The size is asked before either.
//
// Decoded files are cached by path, device, inode, size and modification time (and the band
// count and axes they were built for). A file served from the cache is still asked for its
// size and opened, so a missing or unreadable file fails as it would without the cache, but
// it is not read again and the process lock is not taken: nothing is read, so there is
// nothing to serialise. Any change of the file (rewritten, replaced, touched) or of the name
// misses the cache and reads the file under the lock. Results are identical either way.
std::shared_ptr<const Lut5> loadLut5(const std::string& path, const std::vector<double>& wvlsen, const LutAxes& axes, bool openFirst);

// Cache control, for tests and benchmarks.
void clearLutCache();
struct LutCacheStats {
    int64_t hits = 0;
    int64_t misses = 0;
};
LutCacheStats lutCacheStats();

}  // namespace vqr
