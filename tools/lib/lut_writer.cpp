/*
 * Builds a synthetic look-up-table file by evaluating the atmosphere model at every node of the
 * fixed table axes and encoding the resulting floats big-endian. lutValues walks the axes in file
 * order: band, visibility, solar zenith, altitude, then view geometry. lutBytes packs those floats
 * into bytes, and writeLutFile stores the bytes through a temporary file that is renamed over the
 * target. The size helpers give the float counts the loops must produce. The name helpers build
 * and parse the "wvNN" water-vapour token used in file names.
 */
#include "lut_writer.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vqr::tools {

// Counts only centres strictly below kLutBandLimit, so a NaN centre is not counted, matching the
// skip in lutValues.
int64_t tableBandCount(const std::vector<double>& bandCentres) {
    int64_t n = 0;
    for (double w : bandCentres) n += w < kLutBandLimit ? 1 : 0;
    return n;
}

// A block holds the 6 nadir values, then 4 functions plus 7 azimuth path radiances for each
// further view zenith. With 5 views that is 6 + 11*4 = 50 floats, and a record is 2 + 6*50 = 302
// floats.
int64_t lutBlockLength(int viewCount) { return 6 + 11 * static_cast<int64_t>(viewCount - 1); }
int64_t lutRecordLength(int viewCount) { return 2 + kLutAltitudes * lutBlockLength(viewCount); }

int64_t lutFileSize(int64_t tableBands, int viewCount) {
    // The result is in bytes, at 4 per float. For example, one table band with 8 visibilities, 8
    // solar zeniths and 302-float records gives 4*1*8*8*302 = 77312 bytes.
    return 4 * tableBands * static_cast<int64_t>(kLutVisibilities.size()) * kLutSolarZeniths * lutRecordLength(viewCount);
}

std::vector<float> lutValues(const LutSpec& spec) {
    // Rejected because a view count of 0 would give a negative block length (6 - 11).
    if (spec.viewCount < 1) throw std::invalid_argument("a look-up table needs at least one view zenith");
    const int64_t n1 = lutBlockLength(spec.viewCount);
    std::vector<float> out;
    // Reserves the exact float count of the file, so the loops never reallocate.
    out.reserve(static_cast<size_t>(lutFileSize(tableBandCount(spec.bandCentres), spec.viewCount) / 4));
    for (double wl : spec.bandCentres) {
        if (!(wl < kLutBandLimit)) continue;
        for (double vis : kLutVisibilities) {
            for (int s = 0; s < kLutSolarZeniths; ++s) {
                // Solar zenith nodes run 0, 10, ..., 70 degrees, taken from the index.
                const double sza = 10.0 * s;
                // The two leading floats of a record, which readers skip: band centre and visibility.
                out.push_back(static_cast<float>(wl));
                out.push_back(static_cast<float>(vis));
                for (int a = 0; a < kLutAltitudes; ++a) {
                    // Altitude nodes run 0, 0.5, ..., 2.5 km.
                    const double z = 0.5 * a;
                    // Marks where this altitude block starts, so its length can be checked once it
                    // is filled.
                    const size_t block = out.size();
                    // Nadir geometry: view zenith 0 and third geometry value 0. All six nadir
                    // values, path radiance included, come from this one evaluation.
                    const AtmFunctions nadir = evaluate(spec.model, wl, vis, z, Geometry{sza, 0.0, 0.0});
                    for (double v : {nadir.lp, nadir.edift, nadir.e0t, nadir.tdir, nadir.tdif, nadir.spha}) out.push_back(static_cast<float>(v));
                    for (int j = 1; j < spec.viewCount; ++j) {
                        const double vza = 10.0 * j;
                        const AtmFunctions f = evaluate(spec.model, wl, vis, z, Geometry{sza, vza, 0.0});
                        // Off-nadir blocks take four functions from the evaluation whose third
                        // geometry value is 0. Path radiance is then evaluated separately for each
                        // of the 7 azimuth values 0, 30, ..., 180.
                        for (double v : {f.edift, f.e0t, f.tdir, f.tdif}) out.push_back(static_cast<float>(v));
                        for (int k = 0; k < kLutAzimuths; ++k)
                            out.push_back(static_cast<float>(evaluate(spec.model, wl, vis, z, Geometry{sza, vza, 30.0 * k}).lp));
                    }
                    // Catches any disagreement between lutBlockLength and the loop above before a
                    // malformed file can be written.
                    if (static_cast<int64_t>(out.size() - block) != n1) throw std::logic_error("look-up-table block of wrong length");
                }
            }
        }
    }
    return out;
}

std::vector<unsigned char> lutBytes(const LutSpec& spec) {
    const std::vector<float> values = lutValues(spec);
    std::vector<unsigned char> bytes(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t u;
        // memcpy copies the float's bit pattern into an integer without aliasing. The shifts then
        // emit the most significant byte first, so the output is big-endian on any host.
        std::memcpy(&u, &values[i], 4);
        bytes[4 * i] = static_cast<unsigned char>(u >> 24);
        bytes[4 * i + 1] = static_cast<unsigned char>(u >> 16);
        bytes[4 * i + 2] = static_cast<unsigned char>(u >> 8);
        bytes[4 * i + 3] = static_cast<unsigned char>(u);
    }
    return bytes;
}

void writeLutFile(const std::string& path, const LutSpec& spec) {
    const std::vector<unsigned char> bytes = lutBytes(spec);
    // The process id keeps concurrent writers to the same path from sharing a temporary file.
    // Keeping it next to the target keeps the rename within one filesystem.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) throw std::runtime_error("cannot create " + tmp + ": " + std::strerror(errno));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing before the check flushes buffered data, so a failed write shows in the stream
        // state. The partial temporary file is then removed.
        f.close();
        if (!f) {
            std::remove(tmp.c_str());
            throw std::runtime_error("cannot write " + tmp);
        }
    }
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, so the temporary file can be
    // removed before the runtime_error is raised.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot rename " + tmp + " to " + path + ": " + ec.message());
    }
}

// Every type other than Rural maps to "mari", and every season other than Summer maps to "winter".
std::string aerosolWord(AerosolType type) { return type == AerosolType::Rural ? "rura" : "mari"; }
std::string seasonWord(Season season) { return season == Season::Summer ? "summer" : "winter"; }

std::string waterVapourToken(double cm) {
    // Rounds to tenths of a centimetre: 2.94 cm gives 29.4, then 29, then "wv29". 9.96 rounds to
    // 100 and is rejected. Negative values and NaN also fail the range check.
    const double tenths = std::round(cm * 10.0);
    if (!(tenths >= 0.0 && tenths <= 99.0)) throw std::invalid_argument("water-vapour column outside 0 ... 9.9 cm");
    char buf[8];
    std::snprintf(buf, sizeof buf, "wv%02d", static_cast<int>(tenths));
    return buf;
}

double tokenWaterVapour(const std::string& token) {
    if (token.size() != 4 || token.compare(0, 2, "wv") != 0 || !std::isdigit(static_cast<unsigned char>(token[2])) ||
        !std::isdigit(static_cast<unsigned char>(token[3])))
        throw std::invalid_argument("water-vapour token '" + token + "' is not 'wv' and two digits");
    // Reads the two digits as tenths: "wv29" gives (2*10 + 9) / 10 = 2.9.
    return ((token[2] - '0') * 10 + (token[3] - '0')) / 10.0;
}

std::vector<std::string> seasonTokens(Season season) {
    // Tokens are listed in increasing column order, as seasonTokens promises.
    if (season == Season::Summer) return {"wv04", "wv10", "wv20", "wv29", "wv40", "wv50"};
    return {"wv02", "wv04", "wv08", "wv11"};
}

std::string lutFileName(AerosolType type, Season season, const std::string& token) {
    // Called only for the invalid_argument it throws on a malformed token; its value is discarded.
    tokenWaterVapour(token);  // validates
    return "lut_" + aerosolWord(type) + "_" + seasonWord(season) + "_" + token + ".atm";
}

}  // namespace vqr::tools
