#pragma once
// Writer of synthetic atmospheric look-up-table files from the closed-form atmosphere of
// lut_model.h: big-endian 32-bit floats without header, records per table band, visibility
// and solar zenith, each with two leading floats and six altitude blocks (nadir group of 6
// values, then 11 values per further view zenith in 10 degree steps).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lut_model.h"

namespace vqr::tools {

// The fixed node values of the table axes.
inline constexpr std::array<double, 8> kLutVisibilities{5, 7, 10, 15, 23, 40, 80, 120};  // km
inline constexpr int kLutSolarZeniths = 8;                                                // 0, 10, ..., 70 degrees
inline constexpr int kLutAltitudes = 6;                                                   // 0, 0.5, ..., 2.5 km
inline constexpr int kLutAzimuths = 7;                                                    // 0, 30, ..., 180 degrees
inline constexpr double kLutBandLimit = 2.6;  // um: only bands below it are in a table

struct LutSpec {
    // Band centres in um, in band-list order. Bands at or above 2.6 um are not written; the
    // reader expects the table bands to come first in its band list.
    std::vector<double> bandCentres;
    AtmosphereModel model;
    int viewCount = 5;  // view-zenith nodes 0, 10, ... degrees
};

// Number of table bands of a band list (centres below 2.6 um).
int64_t tableBandCount(const std::vector<double>& bandCentres);
// Floats of one altitude block and of one record.
int64_t lutBlockLength(int viewCount);
int64_t lutRecordLength(int viewCount);
int64_t lutFileSize(int64_t tableBands, int viewCount);

// All floats of the file in file order (before the big-endian encoding).
std::vector<float> lutValues(const LutSpec& spec);
// The file's bytes.
std::vector<unsigned char> lutBytes(const LutSpec& spec);
// Writes the file through a temporary file in the same folder, renamed over the target.
// Throws std::runtime_error on failure.
void writeLutFile(const std::string& path, const LutSpec& spec);

// File names: "lut_<aerosol word>_<season>_wv<NN>.atm", the aerosol word "rura" or "mari",
// NN the column in tenths of a centimetre ("wv20" = 2.0 cm), the token after the last "_wv".
std::string aerosolWord(AerosolType type);
std::string seasonWord(Season season);
std::string waterVapourToken(double waterVapourCm);
double tokenWaterVapour(const std::string& token);  // "wv29" -> 2.9; throws std::invalid_argument
// The standard water-vapour columns of a season, as tokens in column order.
std::vector<std::string> seasonTokens(Season season);
std::string lutFileName(AerosolType type, Season season, const std::string& token);

}  // namespace vqr::tools
