// Look-up-table file reader: arbitrary bytes as a table file, for a band count and table axes
// taken from the first two bytes (axes 0 = the real ones, otherwise small ones, so that whole
// tables are reachable with short inputs). Every size either decodes or fails with FileError;
// the view count of any 64-bit size is computed without overflow.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>

#include "atmosphere/lut_file.h"
#include "fuzz_support.h"
#include "interfaces/errors.h"

using namespace vqr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    const int64_t nrefl1 = 1 + data[0] % 13;
    LutAxes axes;
    if (data[1] != 0) axes = {1 + (data[1] & 1), 1 + ((data[1] >> 1) & 3), 1 + ((data[1] >> 3) & 3)};
    int64_t anySize;
    std::memcpy(&anySize, data + 2, sizeof anySize);
    const uint8_t* bytes = data + 10;
    const int64_t fsize = static_cast<int64_t>(size - 10);

    // Any size a file system could report, and sizes that are not one at all.
    const LutSizes sizes = lutSizes(nrefl1, axes);
    const int64_t views = lutViewCount(anySize, sizes);
    if (anySize >= sizes.nadir && views < 1) std::abort();

    try {
        const Lut5 t = buildLut5("fuzz.atm", bytes, fsize, nrefl1, axes);
        // A decoded table fits the file exactly and holds its values bit for bit.
        const int64_t rec = 2 + axes.nalt * (6 + 11 * (t.nview - 1));
        if (t.nview < 1 || fsize / 4 != nrefl1 * axes.nvis * axes.nzen * rec) std::abort();
        if (static_cast<int64_t>(t.lp.size()) != t.nview * axes.nalt * axes.nzen * axes.nvis * kLutAzimuths * nrefl1)
            std::abort();
        const std::vector<float> first = decodeBigEndianFloats(bytes + 8, 1);
        if (std::memcmp(&first[0], &t.lp[0], sizeof(float)) != 0) std::abort();
    } catch (const FileError&) {
    }

    // The same bytes through the file: same outcome, from the cache the second time.
    const std::string path = (fuzz::scratch() / "table.atm").string();
    fuzz::writeFile(path, bytes, static_cast<size_t>(fsize));
    std::vector<double> wvlsen(static_cast<size_t>(nrefl1), 0.5);
    wvlsen.push_back(2.7);
    clearLutCache();
    try {
        const auto a = loadLut5(path, wvlsen, axes, data[0] & 0x80);
        const auto b = loadLut5(path, wvlsen, axes, false);
        if (a != b || lutCacheStats().hits != 1) std::abort();
    } catch (const FileError&) {
    }
    return 0;
}
