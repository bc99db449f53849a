// Haze subtraction by haze-transform level: the dark end of each level's histogram is moved
// to the dark end of the clear reference, band by band up to the haze wavelength limit.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "haze/haze_rules.h"
#include "interfaces/errors.h"
#include "numerics/histogram.h"

namespace vqr {

namespace {

// Haze positions (indices into the haze pixel list) grouped once for every band.
struct LevelSets {
    std::vector<int64_t> clear;                   // level at or above the clear level
    std::vector<std::vector<int64_t>> byLevel;    // level cl + 1 + k exactly, k = 0 .. hi − cl − 1
    std::vector<int64_t> aboveTop;                // level at or above hi + 1
};

LevelSets groupLevels(const std::vector<double>& levels, int64_t cl, int64_t hi) {
    LevelSets s;
    if (hi > cl) s.byLevel.resize(static_cast<size_t>(hi - cl));
    for (size_t i = 0; i < levels.size(); ++i) {
        const double v = levels[i];
        const auto pos = static_cast<int64_t>(i);
        if (v >= static_cast<double>(cl)) s.clear.push_back(pos);
        if (v >= static_cast<double>(hi) + 1.0) s.aboveTop.push_back(pos);
        // Levels are matched exactly: a fractional level belongs to none.
        if (v > static_cast<double>(cl) && v <= static_cast<double>(hi) && v == std::trunc(v))
            s.byLevel[static_cast<size_t>(v - static_cast<double>(cl) - 1.0)].push_back(pos);
    }
    return s;
}

// The low bound, in digital numbers, of the band values at the given haze positions.
std::optional<int64_t> lowBoundOf(const std::vector<double>& values, const std::vector<int64_t>& positions, int64_t bins) {
    std::vector<double> v;
    v.reserve(positions.size());
    for (int64_t i : positions) v.push_back(values[static_cast<size_t>(i)]);
    const auto b = haze::lowBound(histogram_from(v, 0.0, static_cast<double>(bins)), static_cast<int64_t>(positions.size()));
    if (!b) return std::nullopt;
    return *b * bins;
}

// Lowers the pixels of the haze positions by delta, never below 0 and never wrapping.
template <class T>
void subtract(NdArray<T>& band, const PixelList& pixels, const std::vector<int64_t>& positions, int64_t delta) {
    if (delta <= 0) return;
    for (int64_t i : positions) {
        T& v = band[pixels[static_cast<size_t>(i)]];
        const double d = static_cast<double>(v) - static_cast<double>(delta);
        v = d <= 0.0 ? T{0} : static_cast<T>(d);
    }
}

// One band of either path. `compressed`: coarse bins, levels from cl + 8, shift withdrawn
// above 0.3 of the clear mean, no 8-bit cap above the top.
template <class T>
void removeHaze(NdArray<T>& band, const PixelList& pixels, const LevelSets& sets, bool compressed) {
    std::vector<double> values(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) values[i] = static_cast<double>(band[pixels[i]]);
    if (sets.clear.empty()) return;  // no clear reference: the band stays as it is
    int64_t bins = 1;
    double mean = 0.0;
    if (compressed) {
        double sum = 0.0, vmax = -std::numeric_limits<double>::infinity();
        for (int64_t i : sets.clear) {
            sum += values[static_cast<size_t>(i)];
            vmax = std::max(vmax, values[static_cast<size_t>(i)]);
        }
        const auto n = static_cast<double>(sets.clear.size());
        mean = sum / n;
        double ss = 0.0;
        for (int64_t i : sets.clear) ss += (values[static_cast<size_t>(i)] - mean) * (values[static_cast<size_t>(i)] - mean);
        bins = haze::compressedBinWidth(mean, std::sqrt(ss / n), vmax);
    }
    const std::optional<int64_t> lowCl = lowBoundOf(values, sets.clear, bins);
    if (!lowCl) return;
    std::optional<int64_t> delta;
    const size_t first = compressed ? 7 : 0;  // level cl + 8, or cl + 1
    for (size_t k = first; k < sets.byLevel.size(); ++k) {
        const auto& positions = sets.byLevel[k];
        if (positions.empty()) continue;
        const std::optional<int64_t> low = lowBoundOf(values, positions, bins);
        if (!low) continue;
        int64_t d = std::max<int64_t>(*low - *lowCl, 0);
        if (compressed && static_cast<double>(d) > 0.3 * mean) d = 0;
        delta = d;
        subtract(band, pixels, positions, d);
    }
    if (sets.aboveTop.empty() || !delta) return;
    int64_t d = *delta + 1;
    if (!compressed && std::is_same_v<T, uint8_t>) d = std::min<int64_t>(d, 255);
    subtract(band, pixels, sets.aboveTop, d);
}

}  // namespace

bool VQR_Retrieval::haze_pixel_hx() {
    RasterTable& tables = haze::bound(get_tables(), "raster table");
    if (!tables.hasBand(BandId::HAZ)) return false;
    const Raster hot = tables.getBand(BandId::HAZ);
    _hot_level_hi = haze::capTopLevel(_datyp, _haze_band, _ihot_dynr, _hot_level_cl, _hot_level_hi);
    if (hot.shape().rank() != 2 || hot.rows() != _n_rows || hot.cols() != _n_cols)
        throw ShapeError("HAZ is " + hot.shape().str() + ", not the tile's");
    // With no haze pixel the stored list is a placeholder, never pixel 0.
    if (_np_haze <= 0) return true;
    PixelList pixels = _mlist_haze;
    std::sort(pixels.begin(), pixels.end());
    pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
    if (!pixels.empty() && (pixels.front() < 0 || pixels.back() >= _n_rows * _n_cols))
        throw IndexError("_mlist_haze holds a pixel outside the tile");
    std::vector<double> levels(pixels.size());
    std::visit([&](const auto& a) {
        for (size_t i = 0; i < pixels.size(); ++i) levels[i] = static_cast<double>(a[pixels[i]]);
    }, hot.variant());
    const LevelSets sets = groupLevels(levels, _hot_level_cl, _hot_level_hi);

    if (!_wvlsen) throw ConfigError("band wavelengths not set up");
    int64_t lb = -1;
    for (int64_t i = 0; i < _wvlsen->size(); ++i)
        if ((*_wvlsen)[i] <= _wvlhaze) lb = i;
    if (lb >= _band_index.size()) throw IndexError("band list shorter than the wavelength list");
    const bool compressed = !(_datyp == 1 || (_ihot_compress && *_ihot_compress == 0));
    for (int64_t ib = 0; ib <= lb; ++ib) {
        const int64_t nk = _band_index[ib];
        Raster band = tables.getBand(nk);
        if (band.shape().rank() != 2 || band.rows() != _n_rows || band.cols() != _n_cols)
            throw ShapeError("band " + std::to_string(nk) + " is " + band.shape().str() + ", not the tile's");
        std::visit([&](auto& a) { removeHaze(a, pixels, sets, compressed); }, band.variant());
        tables.setBand(nk, band);
    }
    return true;
}

}  // namespace vqr
