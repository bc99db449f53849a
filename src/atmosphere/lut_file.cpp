/*
 * Reads atmospheric look-up-table files and decodes them into the lp and rt arrays of Lut5,
 * keeping a process-wide cache of decoded tables. The band count and the axis counts fix how many
 * bytes each view zenith adds, so the file size yields the view count. That count is checked
 * before the read and again while building. loadLut5 stats the file and looks for a cache entry
 * with the same stamp, band count and axes; otherwise it reads the whole file under the process
 * lock, decodes it, and caches it only if the file's stamp did not change during the read. The
 * cache list and its hit and miss counters share one mutex.
 */
#include "atmosphere/lut_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>

#include "core/process_lock.h"
#include "interfaces/errors.h"

namespace vqr {

// A NaN wavelength fails the comparison and is not counted; duplicates below the limit each count.
int64_t countTableBands(const std::vector<double>& wvlsen) {
    int64_t n = 0;
    for (double w : wvlsen) n += w < kLutBandLimit ? 1 : 0;
    return n;
}

LutSizes lutSizes(int64_t nrefl1, const LutAxes& axes) {
    // Bytes for one float in every record: 4 bytes times zeniths, visibilities and bands. With the
    // default axes (6, 8, 8) and one band this is 256, so nadir is (36 + 2) * 256 = 9728 bytes and
    // each further view zenith adds 66 * 256 = 16896.
    const int64_t perRecordSet = 4 * axes.nzen * axes.nvis * nrefl1;
    return {(6 * axes.nalt + 2) * perRecordSet, 11 * axes.nalt * perRecordSet};
}

int64_t lutViewCount(int64_t fsize, const LutSizes& sizes) {
    // offNadir is 0 when nrefl1 or an axis count is 0; the floor division below needs a positive
    // divisor.
    if (sizes.offNadir <= 0) throw DomainError("the look-up table has no band below 2.6 um");
    // floor((fsize - nadir) / offNadir) + 1, without forming fsize - nadir, which overflows
    // for sizes near the lower limit.
    const auto floorDiv = [](int64_t a, int64_t b) { return a / b - (a % b != 0 && a < 0 ? 1 : 0); };
    const auto floorMod = [](int64_t a, int64_t b) { return a % b < 0 ? a % b + b : a % b; };
    const int64_t off = sizes.offNadir;
    // Dividing both sizes by offNadir and comparing the remainders gives the same floor. With the
    // sizes above, fsize 43520 gives q1 2, r1 9728, q2 0, r2 9728, so 3 views; fsize 43519 has r1
    // 9727 below r2, so 2 views.
    const int64_t q1 = floorDiv(fsize, off), r1 = floorMod(fsize, off);
    const int64_t q2 = floorDiv(sizes.nadir, off), r2 = floorMod(sizes.nadir, off);
    return q1 - q2 - (r1 < r2 ? 1 : 0) + 1;
}

void checkLutFileSize(const std::string& path, int64_t fsize, int64_t nrefl1, const LutAxes& axes) {
    const int64_t nview = lutViewCount(fsize, lutSizes(nrefl1, axes));
    // Floats per record for the view count found: two skipped floats, then per altitude 6 nadir
    // values and 11 for each further view.
    const int64_t rec = 2 + axes.nalt * (6 + 11 * (nview - 1));
    // fsize / 4 drops 1 to 3 trailing bytes, so such a file still passes; a file shorter than the
    // nadir size gives nview 0 or less and is rejected, as is any size between whole view counts.
    if (nview < 1 || fsize / 4 != nrefl1 * axes.nvis * axes.nzen * rec)
        throw FileError(path, "look-up-table file size of " + std::to_string(fsize) + " bytes does not fit the table dimensions (" +
                                  std::to_string(nrefl1) + " bands below 2.6 um)");
}

namespace {

inline float beFloat(const unsigned char* p) {
    // Bytes are combined most significant first whatever the host byte order, and memcpy
    // reinterprets the bits as a float without breaking aliasing rules.
    const uint32_t u = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

int openOrThrow(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved before the message is built, since the string allocations may overwrite
        // it.
        const int err = errno;
        throw FileError(path, "cannot open the look-up-table file", err);
    }
    return fd;
}

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    // Defaulted equality compares every field, so a change of device, inode, size or either
    // timestamp makes two stamps differ.
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
    // Both times become nanoseconds; ctime also moves on metadata changes that leave mtime alone.
    return {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// The whole file in one read, under the process lock in the order asked for. Returns the
// stamp of the open file after the read, to tell whether it changed meanwhile.
std::vector<unsigned char> readUnderLock(const std::string& path, int64_t fsize, bool openFirst, FileStamp& after) {
    // The buffer is sized from the earlier stat; if the file grew since, only the first fsize
    // bytes are read and the change shows in the stamp instead.
    std::vector<unsigned char> buf(static_cast<size_t>(fsize));
    int fd = -1;
    // With openFirst an open failure throws before the try block, while no descriptor is held, and
    // the lock is taken only after the open.
    if (openFirst) fd = openOrThrow(path);
    try {
        // The guard lives to the end of the try block, so read, fstat and close all run under the
        // process lock.
        ProcessLockGuard lock;
        if (!openFirst) fd = openOrThrow(path);
        size_t got = 0;
        while (got < buf.size()) {
            const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                throw FileError(path, "cannot read the look-up-table file", err);
            }
            // End of file before fsize bytes means the file got shorter since the stat.
            if (n == 0) throw FileError(path, "look-up-table file shrank while it was read");
            got += static_cast<size_t>(n);
        }
        struct stat st {};
        // If fstat fails, after is left as the caller passed it.
        if (::fstat(fd, &st) == 0) after = stampOf(st);
        const int rc = ::close(fd);
        // fd is cleared before a close error is thrown, so the handler below does not close the
        // descriptor a second time.
        fd = -1;
        if (rc != 0) {
            const int err = errno;
            throw FileError(path, "cannot close the look-up-table file", err);
        }
    } catch (...) {
        if (fd >= 0) ::close(fd);
        throw;
    }
    return buf;
}

// One decoded table and its key: stamp, band count and axes must all match for a hit.
struct CacheEntry {
    std::string path;
    FileStamp stamp;
    int64_t nrefl1;
    LutAxes axes;
    std::shared_ptr<const Lut5> lut;
};

// A few files cover a run: the configured table, the other aerosol model and the season's
// water-vapour columns.
constexpr size_t kCacheEntries = 16;

struct Cache {
    std::mutex mutex;
    std::list<CacheEntry> entries;  // most recently used first
    LutCacheStats stats;
};

Cache& cache() {
    // Function-local static, initialised once in a thread-safe way on first use and shared by
    // every caller in the process.
    static Cache c;
    return c;
}

bool sameAxes(const LutAxes& a, const LutAxes& b) { return a.nalt == b.nalt && a.nzen == b.nzen && a.nvis == b.nvis; }

}  // namespace

std::vector<float> decodeBigEndianFloats(const unsigned char* bytes, int64_t count) {
    std::vector<float> out(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = beFloat(bytes + 4 * i);
    return out;
}

Lut5 buildLut5(const std::string& path, const unsigned char* bytes, int64_t fsize, int64_t nrefl1, const LutAxes& axes) {
    checkLutFileSize(path, fsize, nrefl1, axes);
    const int64_t nview = lutViewCount(fsize, lutSizes(nrefl1, axes));
    // n1 is the floats per altitude block and rec the floats per record: with 3 view zeniths and 6
    // altitudes, n1 = 6 + 22 = 28 and rec = 2 + 168 = 170.
    const int64_t n1 = 6 + 11 * (nview - 1);
    const int64_t rec = 2 + axes.nalt * n1;
    Lut5 t;
    t.nrefl1 = nrefl1;
    t.nview = nview;
    t.axes = axes;
    t.lp.assign(static_cast<size_t>(nview * axes.nalt * axes.nzen * axes.nvis * kLutAzimuths * nrefl1), 0.0f);
    t.rt.assign(static_cast<size_t>(nview * axes.nalt * axes.nzen * axes.nvis * nrefl1 * kLutTransfer), 0.0f);
    for (int64_t b = 0; b < nrefl1; ++b)
        for (int64_t v = 0; v < axes.nvis; ++v)
            for (int64_t s = 0; s < axes.nzen; ++s) {
                // Records follow the file order band, visibility, solar zenith; this is the float
                // index of the record's first altitude block.
                const int64_t record = ((b * axes.nvis + v) * axes.nzen + s) * rec + 2;  // two skipped floats
                for (int64_t a = 0; a < axes.nalt; ++a) {
                    const unsigned char* blk = bytes + 4 * (record + a * n1);
                    for (int64_t m = 0; m < 5; ++m) t.rt[t.rtIndex(0, a, s, v, b, m)] = beFloat(blk + 4 * (m + 1));
                    const float lp0 = beFloat(blk);
                    // The nadir group holds one path radiance, copied into all seven azimuth slots
                    // so every azimuth at view 0 reads the same value.
                    for (int64_t k = 0; k < kLutAzimuths; ++k) t.lp[t.lpIndex(0, a, s, v, k, b)] = lp0;
                    const float spha = t.rt[t.rtIndex(0, a, s, v, b, 4)];
                    for (int64_t j = 1; j < nview; ++j) {
                        // Group j follows the 6 nadir values and j - 1 earlier groups of 11: four
                        // transfer values, then path radiance at the seven azimuths.
                        const unsigned char* g = blk + 4 * (6 + 11 * (j - 1));
                        for (int64_t m = 0; m < 4; ++m) t.rt[t.rtIndex(j, a, s, v, b, m)] = beFloat(g + 4 * m);
                        // Off-nadir groups store no spha, so each view zenith reuses the nadir
                        // value.
                        t.rt[t.rtIndex(j, a, s, v, b, 4)] = spha;
                        for (int64_t k = 0; k < kLutAzimuths; ++k) t.lp[t.lpIndex(j, a, s, v, k, b)] = beFloat(g + 4 * (4 + k));
                    }
                }
            }
    return t;
}

std::shared_ptr<const Lut5> loadLut5(const std::string& path, const std::vector<double>& wvlsen, const LutAxes& axes, bool openFirst) {
    const int64_t nrefl1 = countTableBands(wvlsen);
    if (nrefl1 == 0) throw DomainError("no band of the band list lies below 2.6 um: the look-up table has no band to read");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        throw FileError(path, "cannot find the look-up-table file", err);
    }
    // This stamp comes from stat by path, the one after the read from fstat on the opened
    // descriptor, so a file replaced between the two differs in device or inode and is not cached.
    const FileStamp stamp = stampOf(st);
    const int64_t fsize = stamp.size;

    Cache& c = cache();
    {
        std::lock_guard<std::mutex> g(c.mutex);
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
            if (it->path == path && it->stamp == stamp && it->nrefl1 == nrefl1 && sameAxes(it->axes, axes)) {
                // splice moves the hit to the front without copying or invalidating iterators,
                // keeping most-recently-used order.
                c.entries.splice(c.entries.begin(), c.entries, it);
                ++c.stats.hits;
                std::shared_ptr<const Lut5> lut = c.entries.front().lut;
                // Unreadable now fails as without the cache; nothing is read, so no lock.
                ::close(openOrThrow(path));
                return lut;
            }
        }
        ++c.stats.misses;
    }

    // Reject a size that cannot fit before reading (and locking) at all.
    checkLutFileSize(path, fsize, nrefl1, axes);

    FileStamp after;
    const std::vector<unsigned char> bytes = readUnderLock(path, fsize, openFirst, after);
    // Decoding runs outside both the process lock and the cache mutex; buildLut5 checks the size
    // again.
    auto lut = std::make_shared<const Lut5>(buildLut5(path, bytes.data(), fsize, nrefl1, axes));
    if (after == stamp) {  // a file that changed during the read is not kept
        std::lock_guard<std::mutex> g(c.mutex);
        c.entries.push_front(CacheEntry{path, stamp, nrefl1, axes, lut});
        // Beyond 16 entries the least recently used one at the back is dropped; a caller still
        // holding that table keeps it through its shared pointer.
        if (c.entries.size() > kCacheEntries) c.entries.pop_back();
    }
    return lut;
}

void clearLutCache() {
    Cache& c = cache();
    std::lock_guard<std::mutex> g(c.mutex);
    c.entries.clear();
    // The counters reset with the entries.
    c.stats = {};
}

LutCacheStats lutCacheStats() {
    Cache& c = cache();
    std::lock_guard<std::mutex> g(c.mutex);
    return c.stats;
}

}  // namespace vqr
