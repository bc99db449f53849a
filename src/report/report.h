#pragma once
// The processing report: the blocks of log_file3 and the small choices they make on the way.
// Every line is one info record: a format with its values (the host formats it) or a
// prepared text (never formatted).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/errors.h"
#include "interfaces/value.h"
#include "numerics/ndarray.h"

namespace vqr {

class Config;
class Logger;
class VQR_Retrieval;

namespace report {

// What every block works with.
struct Context {
    VQR_Retrieval& p;
    Config& cfg;
    Logger& log;
    std::string aerosolWord;  // formed once, written twice
};

// Run summary up to the aerosol type.
void writeOpening(Context& c);
// Terrain mode, corner geometry, visibility mode, haze status and parameters
// (the branch for _mode_tiling at most 1).
void writeSceneStatus(Context& c);
// Cirrus and de-shadowing notices and the BRDF status line (end of that branch).
void writeCirrusShadowBrdf(Context& c);
// The sub-scene lines that replace the branch for _mode_tiling above 1.
void writeSubScene(Context& c);
// Pixel and cell size, calibration table, interpolation and water-vapour options; the
// water-vapour block continues with writeWaterVapourResults.
void writeSettings(Context& c);
void writeWaterVapourResults(Context& c);
// Split-window notice to the visibility-index map method.
void writeResults(Context& c);
// Path-radiance summary, BRDF lines, negative-reflectance and saturation tables.
void writeClosing(Context& c);

// "Rural", "Urban", "Maritime" or "Desert" from the look-up-table path: the first of "rura",
// "urba", "mari", "dese" found (case-sensitive); "Rural" when none is found or no regular file
// is at the path.
std::string aerosolWord(const std::string& atmDataFn);

// The text behind "Haze removal land was switched off: " for a haze status.
std::string hazeReason(double corrhaze);

// Odd box size (1..51 pixels) of the water-vapour smoothing distance; a pixel size of 0 gives
// 51. Throws DomainError for a NaN quotient.
int64_t smoothingBox(double smooth_wvmap, double pixelsize);

// Wavelength of channel n (element n - 1, counted from the end when negative). Throws
// IndexError outside the list or for a channel that is not a whole number.
double wavelengthOfChannel(const NdArray<double>& wvlsen, double channel);

// Element `index` of a list, for a whole-number index inside it; IndexError otherwise.
template <class T>
T elementAt(const NdArray<T>& a, double index, const char* name) {
    if (!(index >= 0.0 && index < static_cast<double>(a.size()) && index == std::floor(index)))
        throw IndexError(std::string("index ") + pystr(Value(index)) + " outside " + name + " of " + std::to_string(a.size()));
    return a[static_cast<int64_t>(index)];
}

// A line for a list of channel numbers: `label` followed by `placeholder` once per element
// ("channel %8d %8d"), or the label alone when the list is empty (then the values are empty
// and the line is literal).
struct ListLine {
    std::string format;
    std::vector<Value> values;
};
ListLine listLine(const std::string& label, const std::string& placeholder, const std::vector<Value>& items);

// The sensor wavelengths, or TypeError when they hold no value.
const NdArray<double>& wavelengths(const VQR_Retrieval& p);

}  // namespace report
}  // namespace vqr
