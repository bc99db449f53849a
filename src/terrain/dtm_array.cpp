// Terrain set-up from the elevation model: the slope, aspect, illumination and elevation
// rasters cleaned and written back, the background lists, the illumination and sky-view maps,
// the quasi-flat test, the elevation classes and the altitude levels.
//
// Slopes, metres and angles are computed per pixel from the rasters as read, in the element
// type NumPy would give them (float32 stays float32, everything else float64), so no full-tile
// float64 copy is made.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "terrain/terrain_levels.h"

namespace vqr {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Arithmetic type of values derived from a band of element type S.
template <class S>
using Real = std::conditional_t<std::is_same_v<S, float>, float, double>;

// An elevation in metres from the stored unit (1: dm, 2: cm), in the precision M.
template <class M, class S>
M inMetres(S v, int64_t demUnit) {
    const M m = static_cast<M>(v);
    if (demUnit == 1) return m * static_cast<M>(0.1);
    if (demUnit == 2) return m * static_cast<M>(0.01);
    return m;
}

template <class T>
bool finite(T v) {
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(v);
    else return true;
}

// Reads a terrain band in its stored type. A raster not of the tile's shape is refused with a
// fatal line before anything is written back.
std::optional<Raster> readBand(RasterTable& tab, Logger& log, const BandId& id, const Shape& tile) {
    const DType type = tab.getDataType(id);
    Raster r = tab.getBand(id, type);
    if (!(r.shape() == tile)) {
        log.fatal(id.str() + " raster of shape " + r.shape().str() + " does not match the tile of shape " + tile.str());
        return std::nullopt;
    }
    return r;
}

// Integer pixels set to 0 where `mask` is 0, branch-free (all bits kept or none) in blocks of a
// fixed length, so the compiler vectorises them at -O2; the two never share storage.
template <class T>
void zeroIntegerBackground(T* __restrict p, const uint8_t* __restrict mask, int64_t n) {
    using U = std::make_unsigned_t<T>;
    const auto keep = [](T v, uint8_t valid) {
        return static_cast<T>(static_cast<U>(v) & static_cast<U>(U{0} - static_cast<U>(valid != 0)));
    };
    constexpr int64_t kBlock = 64;
    int64_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (int64_t k = 0; k < kBlock; ++k) p[i + k] = keep(p[i + k], mask[i + k]);
    for (; i < n; ++i) p[i] = keep(p[i], mask[i]);
}

// Sets the background pixels to 0; false when a valid pixel holds NaN or an infinity.
bool zeroBackground(Raster& r, const NdArray<uint8_t>& mask) {
    bool ok = true;
    std::visit([&](auto& a) {
        using T = typename std::decay_t<decltype(a)>::value_type;
        if constexpr (std::is_floating_point_v<T>) {
            for (int64_t i = 0; i < a.size(); ++i) {
                if (mask[i] == 0) a[i] = T{0};
                else if (!finite(a[i])) ok = false;
            }
        } else {
            zeroIntegerBackground(a.data(), mask.data(), a.size());
        }
    }, r.variant());
    return ok;
}

// Population standard deviations of two values of the valid pixels (mask above 0, `count` of
// them), each in two passes (no cancellation); the two share the passes, which walk the mask in
// pixel order rather than the longer list of valid pixels.
template <class F, class G>
std::pair<double, double> validStd2(const NdArray<uint8_t>& mask, int64_t count, F f, G g) {
    const uint8_t* m = mask.data();
    const int64_t size = mask.size();
    double sumF = 0.0, sumG = 0.0;
    for (int64_t i = 0; i < size; ++i)
        if (m[i] != 0) {
            sumF += f(i);
            sumG += g(i);
        }
    const double n = static_cast<double>(count);
    const double meanF = sumF / n, meanG = sumG / n;
    double ssF = 0.0, ssG = 0.0;
    for (int64_t i = 0; i < size; ++i)
        if (m[i] != 0) {
            const double dF = f(i) - meanF, dG = g(i) - meanG;
            ssF += dF * dF;
            ssG += dG * dG;
        }
    return {std::sqrt(ssF / n), std::sqrt(ssG / n)};
}

// The illumination fraction of a shadow-map value, before clipping.
template <class S>
float fractionOf(S v) {
    return static_cast<float>(v) / 255.0f;
}

// The largest fraction of the shadow map (0 for an empty map), as std::max_element picks it.
float largestFraction(const Raster& shadow) {
    return std::visit([](const auto& a) {
        using S = typename std::decay_t<decltype(a)>::value_type;
        const int64_t n = a.size();
        if (n == 0) return 0.0f;
        if constexpr (std::is_integral_v<S>) {
            // The fraction rises with the value: the largest value gives it.
            S top = a[0];
            for (int64_t i = 1; i < n; ++i) top = std::max(top, a[i]);
            return fractionOf(top);
        } else {
            float top = fractionOf(a[0]);
            for (int64_t i = 1; i < n; ++i) {
                const float f = fractionOf(a[i]);
                if (top < f) top = f;
            }
            return top;
        }
    }, shadow.variant());
}

// Fractions of an 8-bit shadow map: one per value.
struct TableFractions {
    std::array<float, 256> table;
    const uint8_t* codes;
    float operator()(int64_t i) const { return table[codes[i]]; }
};

// Calls fn with the pixel's fraction clipped to 0..`top`, as NumPy's clip (lower bound first),
// taken per pixel rather than held as a float tile; an 8-bit map looks its 256 up.
template <class Fn>
void withFractions(const Raster& shadow, float top, Fn fn) {
    const auto clipped = [top](float f) { return std::min(std::max(f, 0.0f), top); };
    std::visit([&](const auto& a) {
        using S = typename std::decay_t<decltype(a)>::value_type;
        if constexpr (std::is_same_v<S, uint8_t>) {
            TableFractions frac{{}, a.data()};
            for (size_t k = 0; k < frac.table.size(); ++k) frac.table[k] = clipped(fractionOf(static_cast<uint8_t>(k)));
            fn(frac);
        } else {
            fn([&](int64_t i) { return clipped(fractionOf(a[i])); });
        }
    }, shadow.variant());
}

// out[i] = fn(the clipped fraction of pixel i); fn is taken once per value of an 8-bit map.
template <class T, class Fn>
void mapFractions(const Raster& shadow, float top, NdArray<T>& out, Fn fn) {
    withFractions(shadow, top, [&](const auto& frac) {
        if constexpr (std::is_same_v<std::decay_t<decltype(frac)>, TableFractions>) {
            std::array<T, 256> table{};
            for (size_t k = 0; k < table.size(); ++k) table[k] = fn(frac.table[k]);
            for (int64_t i = 0; i < out.size(); ++i) out[i] = table[frac.codes[i]];
        } else {
            for (int64_t i = 0; i < out.size(); ++i) out[i] = fn(frac(i));
        }
    });
}

// Value within [lo, hi] before a cast to an integer type.
template <class I, class T>
I castClamped(T v, double lo, double hi) {
    return static_cast<I>(std::clamp(static_cast<double>(v), lo, hi));
}

}  // namespace

std::optional<int64_t> VQR_Retrieval::dtm_array() {
    RasterTable& tab = *get_tables();
    Logger& log = *get_logger();
    Config& cfg = *get_config();
    const Shape tile{_n_rows, _n_cols};

    // 1. Start values.
    const double altit = cfg.getReal("altit");
    if (!std::isfinite(altit)) throw ConfigError("configuration: altit is not a finite elevation");
    int64_t elmin = terrain::startElevation(altit * 1000.0);
    int64_t ierror = 0;
    bool finiteValues = true;

    // 2. Slope, in degrees; radians are taken per pixel where needed.
    if (!tab.hasBand(BandId::SLP)) {
        log.fatal("no slope found for DEM");
        return std::nullopt;
    }
    std::optional<Raster> slope = readBand(tab, log, BandId::SLP, tile);
    const NdArray<uint8_t> mask = getNodataMap();
    if (!slope) return std::nullopt;
    if (!zeroBackground(*slope, mask)) {
        log.error("slope map holds NaN or infinite values at valid pixels");
        finiteValues = false;
    }
    tab.setBand(BandId::SLP, *slope);

    // 3. Aspect, clipped to 0..4000.
    if (!tab.hasBand(BandId::ASP)) {
        log.fatal("no aspect found for DEM");
        return std::nullopt;
    }
    {
        std::optional<Raster> aspect = readBand(tab, log, BandId::ASP, tile);
        if (!aspect) return std::nullopt;
        std::visit([&](auto& a) {
            using T = typename std::decay_t<decltype(a)>::value_type;
            for (int64_t i = 0; i < a.size(); ++i) {
                if (mask[i] == 0) a[i] = T{0};
                else if (std::is_signed_v<T> && a[i] < T{0}) a[i] = T{0};
                else if (static_cast<double>(a[i]) > 4000.0) a[i] = static_cast<T>(4000);
            }
        }, aspect->variant());
        tab.setBand(BandId::ASP, *aspect);
    }

    // 4. Background and valid pixels.
    {
        auto [back, valid] = terrain::backgroundLists(mask);
        _liback = std::move(back);
        _cntback = static_cast<int64_t>(_liback.size());
        _li_nonback = std::move(valid);
        _cnt_nonb = static_cast<int64_t>(_li_nonback.size());
    }

    // 5. Illumination fractions (a local: _cbeta is written once, as the 8-bit map).
    if (!tab.hasBand(BandId::SDW)) return std::nullopt;  // checkDem has reported the missing band
    std::optional<Raster> shadow = readBand(tab, log, BandId::SDW, tile);
    if (!shadow) return std::nullopt;
    if (!zeroBackground(*shadow, mask)) {
        log.error("shadow map holds NaN or infinite values at valid pixels");
        finiteValues = false;
    }
    tab.setBand(BandId::SDW, *shadow);
    const float fracTop = largestFraction(*shadow);

    // 6. Elevation, written back in its stored unit; metres are taken per pixel.
    if (!tab.hasBand(BandId::DEM)) {
        log.fatal("no DEM found");
        return std::nullopt;
    }
    std::optional<Raster> dem = readBand(tab, log, BandId::DEM, tile);
    if (!dem) return std::nullopt;
    if (!zeroBackground(*dem, mask)) {
        log.error("DEM holds NaN or infinite elevations at valid pixels");
        finiteValues = false;
    }
    tab.setBand(BandId::DEM, *dem);
    const int64_t demUnit = cfg.getInt("dem_unit");
    const bool demFloat32 = dem->dtype() == DType::Float32;
    // Largest elevation; range, sum and count of the elevations above 0 m, in one pass.
    double top = -std::numeric_limits<double>::infinity(), lo = 0.0, hi = 0.0, sumAbove = 0.0;
    int64_t nAbove = 0;
    std::visit([&](const auto& a) {
        using S = typename std::decay_t<decltype(a)>::value_type;
        using M = Real<S>;
        for (int64_t i = 0; i < a.size(); ++i) {
            const M m = inMetres<M>(a[i], demUnit);
            const double d = static_cast<double>(m);
            top = std::max(top, d);
            if (m > M{0}) {
                lo = nAbove ? std::min(lo, d) : d;
                hi = nAbove ? std::max(hi, d) : d;
                sumAbove += d;
                ++nAbove;
            }
        }
    }, dem->variant());
    if (!finiteValues) return 1;

    // 7. Largest elevation, truncated toward zero.
    _elmax = dem->shape().size() == 0 ? 0 : castClamped<int64_t>(std::trunc(top), -9.0e18, 9.0e18);
    if (_elmax > 8800) {
        const std::string head = "max. DEM elevation [m] = " + std::to_string(_elmax);
        switch (demUnit) {
            case 0: log.error(head + ", select DEM unit \"dm\" or \"cm\""); break;
            case 1: log.error(head + ", select DEM unit \"cm\""); break;
            case 2: log.error(head); break;
            default: log.error("no match found for expression"); break;
        }
        return 1;
    }

    // 8. Stepped illumination, only for an elevation band that is not float32.
    if (!demFloat32 && !_li_nonback.empty()) {
        // Fractions and their whole percents, in the same passes.
        double std0 = 0.0, sig1 = 0.0;
        withFractions(*shadow, fracTop, [&](const auto& frac) {
            std::tie(std0, sig1) = validStd2(
                mask, _cnt_nonb, [&](int64_t i) { return static_cast<double>(frac(i)); },
                [&](int64_t i) { return static_cast<double>(castClamped<uint8_t>(frac(i) * 100.0f + 0.5f, 0.0, 255.0)); });
        });
        const double sig0 = 100.0 * std0;
        if (sig1 > 0.0001) {
            const double ratio = sig0 / sig1;
            if (ratio >= 1.25 || ratio <= 0.8) {
                log.warning("potential problem with illumination channel");
                log.warning("reason: DEM slope might have a lot of steps");
                log.warning("if true: smooth DEM files (ele, slope, aspect");
                ierror = 2;
            }
        }
    }

    // 9. The 8-bit illumination map.
    {
        const float scale = static_cast<float>(_sc_bet);
        NdArray<uint8_t> cbeta = NdArray<uint8_t>::uninit(tile);
        mapFractions(*shadow, fracTop, cbeta, [scale](float f) {
            return castClamped<uint8_t>(std::clamp(f * scale, 0.0f, 255.0f) + 0.5f, 0.0, 255.0);
        });
        _cbeta = std::move(cbeta);
    }

    // 10. Sky view, and the steep pixels of the quasi-flat test in the same pass over the slope.
    const double hdiff = nAbove > 0 ? hi - lo : 0.0;
    const bool smallRange = hdiff < 300.0;
    const double slopeTh = smallRange ? cfg.getReal("AC_Slope_Th") : 0.0;
    int64_t steep = 0;
    {
        NdArray<uint8_t> vsky = NdArray<uint8_t>::uninit(tile);
        std::visit([&](const auto& a) {
            using S = typename std::decay_t<decltype(a)>::value_type;
            using M = Real<S>;
            const M toRad = static_cast<M>(kPi / 180.0), th = static_cast<M>(slopeTh);
            const auto sky = [&](S value, bool& isSteep) {
                const M s = static_cast<M>(value) * toRad;
                isSteep = s > th;
                return castClamped<uint8_t>(M(0.5) * (M(1) + std::cos(s)) * M(100) + M(0.5), 0.0, 255.0);
            };
            if constexpr (std::is_integral_v<S> && sizeof(S) == 1) {
                // An 8-bit slope has 256 values: one cosine each.
                std::array<uint8_t, 256> table{};
                std::array<bool, 256> steepAt{};
                for (int k = 0; k < 256; ++k) {
                    bool st = false;
                    table[static_cast<size_t>(k)] = sky(static_cast<S>(k), st);
                    steepAt[static_cast<size_t>(k)] = st;
                }
                for (int64_t i = 0; i < a.size(); ++i) {
                    const auto k = static_cast<size_t>(static_cast<uint8_t>(a[i]));
                    vsky[i] = table[k];
                    steep += steepAt[k];
                }
            } else {
                for (int64_t i = 0; i < a.size(); ++i) {
                    bool st = false;
                    vsky[i] = sky(a[i], st);
                    steep += st;
                }
            }
        }, slope->variant());
        _vsky = std::move(vsky);
    }
    slope.reset();
    shadow.reset();

    // Quasi-flat: small height range and few steep pixels (every tile without a valid pixel).
    if (smallRange) {
        const double topoTh = cfg.getReal("AC_Topo_Corr_Th");
        if (_cnt_nonb == 0) return 3;
        if (static_cast<double>(steep) / static_cast<double>(_cnt_nonb) < topoTh) {
            _altit = nAbove > 0 ? 0.001 * (sumAbove / static_cast<double>(nAbove)) : 0.0;
            return 3;
        }
    }

    // Elevation classes on whole metres (halves up, negatives 0), and the average elevation.
    _n_alti1 = 126;
    _n_alti = terrain::levelCount(_elmax);
    _elmax = std::min<int64_t>(_elmax, 3500);
    elmin = std::min<int64_t>(elmin, 2500);
    const int64_t imin_alti = std::max<int64_t>(terrain::levelOf(elmin), 0);
    const int64_t topClass = _n_alti - 1, firstHeight = 20 * imin_alti - 10;
    NdArray<uint8_t> eclass = NdArray<uint8_t>::zeros(tile);
    double sumValid = 0.0;
    std::visit([&](const auto& a) {
        using S = typename std::decay_t<decltype(a)>::value_type;
        using M = Real<S>;
        for (int64_t i = 0; i < a.size(); ++i) {
            const M m = inMetres<M>(a[i], demUnit);
            // Every elevation is at most 8800 m here.
            const int64_t h = castClamped<int16_t>(std::max(m + M(0.5), M(0)), 0.0, 32767.0);
            if (mask[i] == 0) continue;
            sumValid += static_cast<double>(h);
            if (h >= firstHeight) eclass[i] = static_cast<uint8_t>(std::min((h + 10) / 20, topClass));
        }
    }, dem->variant());
    _eclass = std::move(eclass);
    const int64_t n = tile.size();
    double av_ele = 0.0;
    if (_cntback == 0 || _cnt_nonb < 3) av_ele = n > 0 ? sumValid / static_cast<double>(n) : 0.0;  // background counts 0
    else av_ele = sumValid / static_cast<double>(_cnt_nonb);
    _altit = av_ele * 0.001;
    _iav_ele = std::min<int64_t>(castClamped<int16_t>(av_ele / 20.0, 0.0, 32767.0), topClass);
    _iav_ele_ref = _iav_ele;
    return ierror;
}

}  // namespace vqr
