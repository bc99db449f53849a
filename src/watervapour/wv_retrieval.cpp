// The water-vapour stage: the preparation (scene-mean geometry, channel hand-over), the APDA
// retrieval of one window of the tile, and the scene driver that walks the image cells and
// writes the WVP raster.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "interfaces/errors.h"
#include "numerics/corner_grid.h"

namespace vqr {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTopHeight = 3500.0;  // m, highest level of the APDA table

// f(i, value) for every pixel of rows r0..r1 and columns c0..c1 (0-based, inclusive) of a
// raster, i counting row-major over the window.
template <class T, class F>
void forWindow(const NdArray<T>& a, int64_t r0, int64_t r1, int64_t c0, int64_t c1, F&& f) {
    const int64_t cols = a.cols();
    int64_t i = 0;
    for (int64_t row = r0; row <= r1; ++row) {
        // Each row starts at row times the raster's column count; no bound is checked here, so the
        // window must lie inside the raster.
        const T* p = a.data() + row * cols;
        for (int64_t c = c0; c <= c1; ++c) f(i++, static_cast<double>(p[c]));
    }
}
template <class F>
void forWindow(const Raster& r, int64_t r0, int64_t r1, int64_t c0, int64_t c1, F&& f) {
    // Dispatches on the stored element type; every value reaches f as a double.
    std::visit([&](const auto& a) { forWindow(a, r0, r1, c0, c1, f); }, r.variant());
}

// The bands a walk over the image cells reads, each taken from the table once: every cell
// only reads its own window, and a copy of the whole band per cell cost more than the cell.
// Outside a walk (a single window) each read goes to the table.
struct CellBands {
    // readBand serves from this cache only for the processor that opened the scope.
    const VQR_Retrieval* owner = nullptr;
    std::map<std::pair<BandId, int>, Raster> bands;  // by band and requested type (-1: stored)
};
// Per thread and null outside any scope, so only reads on the walking thread see the cache.
thread_local CellBands* tCellBands = nullptr;

class CellBandsScope {
public:
    // Keeps the pointer it replaces so that scopes nest; the destructor restores it, and the
    // cached rasters go with the scope.
    explicit CellBandsScope(const VQR_Retrieval* owner) : previous_(tCellBands) {
        bands_.owner = owner;
        tCellBands = &bands_;
    }
    ~CellBandsScope() { tCellBands = previous_; }
    CellBandsScope(const CellBandsScope&) = delete;
    CellBandsScope& operator=(const CellBandsScope&) = delete;

private:
    CellBands bands_;
    CellBands* previous_;
};

// The band as the table serves it; `local` holds it when no walk keeps it.
const Raster& readBand(const VQR_Retrieval* owner, RasterTable& tab, const BandId& id, std::optional<DType> type,
                       Raster& local) {
    auto read = [&] { return type ? tab.getBand(id, *type) : tab.getBand(id); };
    // Without a matching scope the band is read into `local` and a reference to it is returned, so
    // the caller must keep `local` alive while it uses the result.
    if (!tCellBands || tCellBands->owner != owner) return local = read();
    // The same band asked for in different types is kept as separate entries.
    const std::pair<BandId, int> key{id, type ? static_cast<int>(*type) : -1};
    auto it = tCellBands->bands.find(key);
    // Only the first request of a walk goes to the table; later ones return the map entry.
    if (it == tCellBands->bands.end()) it = tCellBands->bands.emplace(key, read()).first;
    return it->second;
}

// Rasters read here must cover the tile: anything else is rejected before it is indexed.
void requireTileShape(VQR_Retrieval& p, const Raster& r, const std::string& what) {
    const Shape& s = r.shape();
    // Both the rank and the exact row and column counts are checked; the error is logged as fatal
    // before the throw.
    if (s.rank() != 2 || s[0] != p._n_rows || s[1] != p._n_cols) {
        p.get_logger()->fatal("raster " + what + " does not match the tile size");
        throw ShapeError("raster " + what + " of shape " + s.str() + " does not match the tile of " + std::to_string(p._n_rows) +
                         " x " + std::to_string(p._n_cols));
    }
}

float gridMean(const NdArray<double>& g) {
    // An empty grid gives 0/0, a NaN mean.
    double s = 0.0;
    for (double v : g) s += v;
    return static_cast<float>(s / static_cast<double>(g.size()));
}

// Table entries are doubles; the cast truncates toward zero.
int64_t channelAt(const NdArray<double>& list, int64_t i) { return static_cast<int64_t>(list[i]); }

// A pixel list acts only with more than one entry.
bool acts(const PixelList& l) { return l.size() > 1; }

template <class T>
void setAt(NdArray<T>& a, const PixelList& l, T v) {
    // Entries are flat, row-major pixel indices.
    for (int64_t i : l) a.at(i) = v;
}

}  // namespace

// Sets the scene-mean geometry and refreshes the table through apda1_lut_constvis_hx(1) before
// choosing the region; ir then selects window row ir (below the absorption) and row ir + 1 (above
// it).
WvRetrievalInput VQR_Retrieval::prepare_wv_retrieval() {
    Config& cfg = *get_config();
    Logger& log = *get_logger();
    RasterTable& tab = *get_tables();
    _solze = gridMean(cfg.getGrid("solze_arr"));
    _solaz = gridMean(cfg.getGrid("solaz_arr"));
    _thv = gridMean(cfg.getGrid("vza_arr"));
    _phiv = gridMean(cfg.getGrid("vaa_arr"));
    apda1_lut_constvis_hx(1);

    _nk_wv = NdArray<double>::zeros(Shape{2});
    _n_wv_refch = NdArray<int32_t>::zeros(Shape{2, 1});
    int64_t ir = -1;
    if (_ch940a1 > 0) {
        _n_wv_refch[0] = static_cast<int32_t>(_ch940w1);
        // A missing window 2 repeats window 1 in the reference pair.
        _n_wv_refch[1] = static_cast<int32_t>(_ch940w2 <= 0 ? _ch940w1 : _ch940w2);
        ir = 0;
        _nk_wv[0] = static_cast<double>(_ch940a1);
    }
    // Runs after the 940 nm block, so with both absorption bands set the 1130 nm region is used.
    if (_ch1130a1 > 0) {
        _n_wv_refch[0] = static_cast<int32_t>(_ch1130w1);
        _n_wv_refch[1] = static_cast<int32_t>(_ch1130w2 <= 0 ? _ch1130w1 : _ch1130w2);
        ir = 1;
        _nk_wv[0] = static_cast<double>(_ch1130a1);
    }
    const auto reject = [&](const std::string& why) {
        log.fatal(why);
        throw ConfigError(why);
    };
    if (ir < 0) reject("water vapour retrieval without an absorption band");
    // Guards every index below: row ir + 1 must exist for the upper window, and the entry count of
    // row ir must lie in 1..W so that its last entry can be read.
    if (_iwin1_chan.rank() != 2 || _iabs_chan.rank() != 2 || _iwin1_region.size() <= ir || _iwin1_chan.dim(0) <= ir + 1 ||
        _iabs_chan.dim(0) <= ir || _iwin1_region[ir] < 1 || _iwin1_region[ir] > static_cast<double>(_iwin1_chan.dim(1)))
        reject("water vapour retrieval without window bands");
    // nk1 is the last entry of window row ir, nk2 the first entry of row ir + 1; nk2 may be 0,
    // meaning none.
    const int64_t nk1 = static_cast<int64_t>(_iwin1_chan(ir, static_cast<int64_t>(_iwin1_region[ir]) - 1));
    const int64_t nk2 = static_cast<int64_t>(_iwin1_chan(ir + 1, 0));
    const int64_t nka = static_cast<int64_t>(_iabs_chan(ir, 0));
    if (!_wvlsen) throw ConfigError("the band wavelengths are not set (_wvlsen has no value)");
    const NdArray<double>& wl = *_wvlsen;
    // A minimum nk1 of 2 keeps the band below nk1 readable; nk2 is only bounded above, since 0
    // means none.
    if (nk1 < 2 || nk1 > wl.size() || nka < 1 || nka > wl.size() || nk2 > wl.size())
        reject("water vapour retrieval with invalid window or absorption bands");

    WvRetrievalInput out;
    out.nk1 = nk1;
    out.nk2 = nk2;
    out.nka = nka;
    const double l1 = wl[nk1 - 1], la = wl[nka - 1];
    if (nk2 > 0) {
        const double l2 = wl[nk2 - 1];
        // Linear interpolation weights of the two windows at the absorption wavelength, summing to
        // 1: with l1 0.865, la 0.94 and l2 1.04 um, w1 = 0.10/0.175 = 0.571 and w2 = 0.075/0.175 =
        // 0.429.
        out.w1 = (l2 - la) / (l2 - l1);
        out.w2 = (la - l1) / (l2 - l1);
    }
    // Maps a channel number to its table band through positionOfChannel and bandNumber.
    const auto band = [&](int64_t channel) { return tab.getBand(BandId(bandNumber(*this, positionOfChannel(channel)))); };
    int64_t nk1a = 0;
    // A band less than 0.025 um below window 1, with the absorption band within 0.02 um above
    // window 1, becomes nk1a: with 0.845, 0.865 and 0.88 um it is taken.
    if (l1 - wl[nk1 - 2] < 0.025 && la - l1 < 0.02) {
        nk1a = nk1 - 1;
        out.dn0w = band(nk1a);
    }
    out.dn1w = band(nk1);
    out.dnabs = band(nka);
    if (nk2 > 0) out.dn2w = band(nk2);
    // When nk1a is set, its band replaces the window-2 band read just before.
    if (nk1a > 0) out.dn2w = band(nk1a);
    return out;
}

// Retrieves one window of the tile: builds the conversion table from the bands below 2.8 um,
// filters the channel lists, reads the window's elevations and radiance cubes, and hands
// fractional height levels to apda_iter. When no measurement channel remains, every window pixel
// gets 1000.
NdArray<int32_t> VQR_Retrieval::wv_retrieval_apda2_constvis(const NdArray<float>& rt_all, const std::vector<int64_t>& subset) {
    Config& cfg = *get_config();
    Logger& log = *get_logger();
    RasterTable& tab = *get_tables();
    if (subset.size() != 4) throw DomainError("the water-vapour window needs four bounds, not " + std::to_string(subset.size()));
    const int64_t s0 = subset[0], s1 = subset[1], s2 = subset[2], s3 = subset[3];
    // The window is 1-based and inclusive: [first row, last row, first column, last column].
    if (s0 < 1 || s1 < s0 || s1 > _n_rows || s2 < 1 || s3 < s2 || s3 > _n_cols)
        throw IndexError("water-vapour window [" + std::to_string(s0) + ", " + std::to_string(s1) + ", " + std::to_string(s2) + ", " +
                         std::to_string(s3) + "] outside the tile");
    const int64_t r0 = s0 - 1, r1 = s1 - 1, c0 = s2 - 1, c1 = s3 - 1;
    if (!_wvlsen || !_c0 || !_c1 || !_es) throw ConfigError("the sensor band parameters are not set");

    std::vector<float> wavel;
    // Band order is kept, so in wlOf channel k is the k-th band under 2.8 um.
    for (double w : *_wvlsen)
        if (w < 2.8) wavel.push_back(static_cast<float>(w));
    const int64_t nbands = static_cast<int64_t>(wavel.size());
    _lutconv = atap_lut(rt_all, nbands, NdArray<float>::fromVector(wavel));
    _n_fact = _lutconv.dim(1);
    _n_bands = _lutconv.dim(0) - 1;
    NdArray<float> heights(Shape{_hlevels});
    // Heights are read at band 0 and factor 0, entry 1 of the last axis.
    for (int64_t h = 0; h < _hlevels; ++h) heights[h] = _lutconv(0, 0, h, 1);
    _heights = heights;
    NdArray<float> wvlarr(Shape{_n_bands, 2});
    for (int64_t j = 0; j < _n_bands; ++j) {
        // Column 0 holds the 1-based band number, column 1 its wavelength.
        wvlarr(j, 0) = static_cast<float>(j + 1);
        wvlarr(j, 1) = wavel[static_cast<size_t>(j)];
    }
    _wvlarr = std::move(wvlarr);

    // Channel numbers; the wavelength of channel k is entry k - 1 of the selected bands.
    const auto wlOf = [&](int64_t k) -> double {
        if (k < 1 || k > nbands) throw IndexError("water-vapour channel " + std::to_string(k) + " outside the bands below 2.8 um");
        return wavel[static_cast<size_t>(k - 1)];
    };
    const NdArray<double>& mc = _measure_c;
    std::vector<double> measure;
    // Keeps the channels whose wavelength lies between those of the first and last listed
    // channels: wavelengths 0.90, 0.94 and 0.92 keep the first and third. A first wavelength above
    // the last keeps none.
    if (mc.size() >= 1) {
        const double lo = wlOf(channelAt(mc, 0)), hi = wlOf(channelAt(mc, mc.size() - 1));
        for (int64_t i = 0; i < mc.size(); ++i) {
            const double w = wlOf(channelAt(mc, i));
            if (lo <= w && w <= hi) measure.push_back(mc[i]);
        }
    }
    _measure_ch = NdArray<double>::fromVector(measure);
    // A rank-0 reference is wrapped into a one-entry list.
    _reference_ch = _reference_c.rank() == 0 ? NdArray<double>::fromVector({_reference_c[0]}) : _reference_c;
    _anz_mea = _measure_ch.size();
    _anz_ref = _reference_ch.size();
    _n_lines = s1 - s0 + 1;
    _n_pixels = s3 - s2 + 1;
    const int64_t n = _n_lines * _n_pixels;
    // Returns before the reference channels are checked or any band is read.
    if (measure.empty()) {
        log.fatal("invalid measurement band numbers");
        _w_pos_it = zeroArray<float>();
        return NdArray<int32_t>(Shape{n}, 1000);
    }
    // Each reference channel is checked only for the IndexError that wlOf may throw.
    for (int64_t i = 0; i < _anz_ref; ++i) wlOf(channelAt(_reference_ch, i));

    // Elevations of the window in metres, clipped to the table's heights.
    const int64_t demUnit = cfg.getInt("dem_unit");
    // Elevation scale: 0.1 for unit 1, 0.01 for unit 2, else 1.
    const double unit = demUnit == 1 ? 0.1 : (demUnit == 2 ? 0.01 : 1.0);
    // Without a usable DEM, every pixel sits at the lowest height.
    NdArray<double> demw(Shape{n}, kUninit);
    bool demRead = false;
    if (tab.hasBand(BandId::DEM)) {
        const std::vector<int64_t> size = tab.getBandSize(BandId::DEM);
        if (size.size() != 3) throw DomainError("getBandSize must answer with three values");
        // A DEM of another size is logged but does not throw; the window then sits at the lowest
        // height.
        if (size[0] != _n_rows || size[1] != _n_cols) {
            log.fatal("incompatibable DEM dimensions");
        } else {
            Raster local;
            const Raster& dem = readBand(this, tab, BandId::DEM, tab.getDataType(BandId::DEM), local);
            requireTileShape(*this, dem, "DEM");
            forWindow(dem, r0, r1, c0, c1, [&](int64_t i, double v) {
                // Non-finite elevations count as 0 m; the clamp keeps each one within
                // 0..kTopHeight.
                demw[i] = std::isfinite(v) ? std::clamp(v * unit, 0.0, kTopHeight) : 0.0;
            });
            demRead = true;
        }
    } else {
        // Without a DEM, the size answer for B02 must still have three values.
        const std::vector<int64_t> size = tab.getBandSize(BandId::B02);
        if (size.size() != 3) throw DomainError("getBandSize must answer with three values");
    }
    if (!demRead) demw.fill(static_cast<double>(_heights[0]));

    // Radiance cubes, with the cirrus reflectance removed when the cirrus correction is on.
    const bool cirrus = _icirrus > 0;
    NdArray<double> cirTerm;  // the cirrus reflectance in the units of the band reflectance
    double d2 = 0.0;
    // A missing solar zenith counts as 0, giving mu = 1.
    const double mu = std::cos(static_cast<double>(_solze.value_or(0.0f)) * _dtor);
    if (cirrus) {
        const Shape& cs = _rho_cir_app.shape();
        // requireTileShape repeats the same test and throws with its message.
        if (cs.rank() != 2 || cs[0] != _n_rows || cs[1] != _n_cols) requireTileShape(*this, Raster(_rho_cir_app), "of the cirrus reflectance");
        cirTerm = NdArray<double>(Shape{n}, kUninit);
        // Scaled per window pixel into cirTerm, which is indexed like the cube planes.
        forWindow(_rho_cir_app, r0, r1, c0, c1, [&](int64_t i, double v) { cirTerm[i] = v * (0.0001 / _gamma_cir); });
        // d2 is read only here; without cirrus correction it stays 0, and rhoOf is then never
        // called.
        d2 = cfg.getReal("d2");
    }
    // Written in full: the previous cell's cube of the same shape is reused.
    std::vector<double> rhoTable;
    // Fills one plane of n values per channel, in list order. Without cirrus correction each value
    // is the radiance a + b·DN; with it, the value is turned into a reflectance, reduced by
    // cirTerm and turned back into the radiance rho1·e·mu/(pi·d2).
    const auto cube = [&](NdArray<float>& out, const NdArray<double>& channels, bool measurement) {
        const int64_t count = channels.size();
        const Shape shape{count, _n_lines, _n_pixels};
        // Only a shape change allocates; otherwise every value is overwritten.
        if (!(out.shape() == shape)) out = NdArray<float>(shape, kUninit);
        for (int64_t i = 0; i < count; ++i) {
            const int64_t k = channelAt(channels, i), pos = positionOfChannel(k);
            const double a = _c0->at(pos), b = _c1->at(pos), e = _es->at(pos);
            Raster local;
            const Raster& dn = readBand(this, tab, BandId(bandNumber(*this, pos)), std::nullopt, local);
            requireTileShape(*this, dn, "of band " + std::to_string(bandNumber(*this, pos)));
            // Plane i starts at i·n in the [count, lines, pixels] cube.
            float* plane = out.data() + i * n;
            // The reflectance of a digital number, on the measurement channels above the
            // absorption-free path as well.
            const auto rhoOf = [&](double v) {
                const double rho = kPi * d2 * (a + b * v) / (e * mu);
                return measurement ? rho / _trwv945 : rho;
            };
            const auto store = [&](int64_t p, double rho) {
                const double cir = cirTerm[p];
                const double rho1 = rho - cir;
                // Inverts the reflectance formula back to a DN; a + v·b is then the radiance of
                // the corrected reflectance.
                const double v = (rho1 * e * mu / (kPi * d2) - a) / b;
                plane[p] = static_cast<float>(a + v * b);
            };
            std::visit(
                [&](const auto& arr) {
                    using T = typename std::decay_t<decltype(arr)>::value_type;
                    // Only integers of up to 16 bits use the table, which holds at most 65536
                    // entries; wider and floating types take the generic path.
                    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
                        // Narrow integer bands: the reflectance once per number present.
                        if (cirrus) {
                            // Filled as numbers turn up; NaN marks one not met yet.
                            constexpr int64_t lo = std::numeric_limits<T>::lowest();
                            // Cleared for each channel, since rhoOf depends on that channel's a, b
                            // and e; the one vector serves every channel.
                            rhoTable.assign(size_t{1} << (8 * sizeof(T)), std::numeric_limits<double>::quiet_NaN());
                            int64_t p = 0;
                            for (int64_t row = r0; row <= r1; ++row) {
                                const T* q = arr.data() + row * arr.cols();
                                for (int64_t c = c0; c <= c1; ++c, ++p) {
                                    // Offset by the type's lowest value so that signed numbers
                                    // index from 0: for int16, -32768 maps to 0 and 100 to 32868.
                                    double& rho = rhoTable[static_cast<size_t>(q[c] - lo)];
                                    // A value whose reflectance is itself NaN is recomputed each
                                    // time it appears.
                                    if (std::isnan(rho)) rho = rhoOf(static_cast<double>(q[c]));
                                    store(p, rho);
                                }
                            }
                            return;
                        }
                    }
                    forWindow(arr, r0, r1, c0, c1, [&](int64_t p, double v) {
                        if (cirrus) store(p, rhoOf(v));
                        else plane[p] = static_cast<float>(a + v * b);
                    });
                },
                dn.variant());
        }
    };
    // Only the measurement cube is divided by _trwv945.
    cube(_measurement_cube, _measure_ch, true);
    cube(_reference_cube, _reference_ch, false);

    // Fractional height level of every pixel; at or above the top height, the top level.
    NdArray<float> h_pos(Shape{_n_lines, _n_pixels}, kUninit);
    NdArray<float> demf(Shape{_n_lines, _n_pixels}, kUninit);
    const int64_t hl = _hlevels;
    // Neighbouring pixels often share an elevation: the level of the previous one is reused.
    double prevD = std::numeric_limits<double>::quiet_NaN();
    float prevLevel = 0.0f;
    // The level is i + (d - h_i)/(h_(i+1) - h_i) inside [h_i, h_(i+1)), which needs rising
    // heights: with heights 0, 500 and 1000 m, 750 m gives 1.5.
    for (int64_t p = 0; p < n; ++p) {
        const double d = demw[p];
        demf[p] = static_cast<float>(d);
        // Compared bit for bit; the NaN start never equals a finite elevation, so the first
        // pixel's level is always computed.
        if (std::memcmp(&d, &prevD, sizeof d) == 0) {
            h_pos[p] = prevLevel;
            continue;
        }
        float level = 0.0f;  // below the table
        if (d >= static_cast<double>(_heights[hl - 1])) {
            level = static_cast<float>(hl - 1);
        } else {
            for (int64_t i = 0; i + 1 < hl; ++i) {
                const double lo = _heights[i], hi = _heights[i + 1];
                if (lo <= d && d < hi) {
                    level = static_cast<float>(static_cast<double>(i) + (d - lo) / (hi - lo));
                    break;
                }
            }
        }
        h_pos[p] = level;
        prevD = d;
        prevLevel = level;
    }
    NdArray<int32_t> apdaarr = apda_iter(2, h_pos, demf, false, std::nullopt);

    Raster localBlue;
    // Read through readBand, so a walk reads B02 from the table only once.
    const Raster& blue = readBand(this, tab, BandId::B02, std::nullopt, localBlue);
    requireTileShape(*this, blue, "B02");
    forWindow(blue, r0, r1, c0, c1, [&](int64_t p, double v) {
        // Pixels whose B02 value is 0 or less get 0, which the scene driver later replaces with
        // the average.
        if (v <= 0.0) apdaarr[p] = 0;
    });
    _w_pos_it = zeroArray<float>();
    return apdaarr;
}

// Scene driver: builds the land mask, walks every image cell with that cell's mean geometry and
// tables, runs the window retrieval on cells with land, keeps each cell's fits and writes WVP. Of
// the band arguments only dn1w is used, for its shape check.
void VQR_Retrieval::wv_retrieval_apda1(int64_t, int64_t, int64_t, const Raster& dn1w, const Raster&, const Raster&, const Raster&,
                                       double, double) {
    Config& cfg = *get_config();
    Logger& log = *get_logger();
    RasterTable& tab = *get_tables();
    const int64_t rows = _n_rows, cols = _n_cols, npix = rows * cols;
    requireTileShape(*this, dn1w, "of the lower window band");
    if (!_nuu1) throw ConfigError("the season's water-vapour columns are not set up");
    // u500m takes every fifth row of the column table, 500 m apart with rows of 100 m; the check
    // keeps row 5·(nh - 1) inside the table.
    const int64_t nuu1 = *_nuu1, nh = _n_alt + 2;
    if (_uu1_altit.rank() != 2 || _uu1_altit.dim(1) < nuu1 || _uu1_altit.dim(0) <= 5 * (nh - 1))
        throw ShapeError("the water-vapour column table " + _uu1_altit.shape().str() + " is too small");
    NdArray<float> u500m(Shape{nuu1, nh});
    for (int64_t k = 0; k < nuu1; ++k)
        for (int64_t h = 0; h < nh; ++h) u500m(k, h) = _uu1_altit(5 * h, k);
    _u500m = std::move(u500m);

    // Cells without land keep the value 1000.
    NdArray<uint16_t> wv(Shape{rows, cols}, 1000);
    // 1 marks land; water (only with iwv_watermask > 0), cloud water and background pixels are
    // cleared.
    NdArray<uint8_t> land(Shape{rows, cols}, 1);
    const auto readLists = [&] {
        auto lists = read_hcw_file_get_cloud_water();
        _mlist_cloudw = std::move(lists.first);
        _mlist_water = std::move(lists.second);
    };
    readLists();
    const int64_t watermask = cfg.getInt("iwv_watermask");
    if (watermask > 0 && acts(_mlist_water)) setAt<uint8_t>(land, _mlist_water, 0);
    if (acts(_mlist_cloudw)) setAt<uint8_t>(land, _mlist_cloudw, 0);
    // The background list counts only when it has more than one pixel, as with acts.
    if (_cntback > 1) setAt<uint8_t>(land, _liback, 0);

    const CornerGrid solze(cfg.getGrid("solze_arr"), rows, cols), solaz(cfg.getGrid("solaz_arr"), rows, cols),
        vza(cfg.getGrid("vza_arr"), rows, cols), vaa(cfg.getGrid("vaa_arr"), rows, cols);

    // Called once before the walk to fix the shape of the fits, which every cell must keep.
    apda1_lut_constvis_hx();
    const Shape fitShape = _lp_fit.shape();
    if (fitShape.rank() != 3) throw ShapeError("no water-vapour fits");
    const Shape cellShape{_ny_cell, _nx_cell, fitShape[0], fitShape[1], fitShape[2]};
    // Per-cell copies of the four fits, laid out as [cell row, cell column, fit dims];
    // zero-initialised, and every cell's slot is written during the walk.
    NdArray<float> lpCell(cellShape, 0.0f), e0tCell(cellShape, 0.0f), edifCell(cellShape, 0.0f), tsunCell(cellShape, 0.0f);
    const int64_t nrefl = _n_refl.value_or(_n_bands_all), nalt = _n_alt;
    NdArray<float> rt_all(Shape{nrefl, nuu1, nalt, 4}, 0.0f);
    const Raster scl = tab.getBand(BandId::SCL);
    requireTileShape(*this, scl, "SCL");
    const int64_t fitSize = fitShape.size();

    // Caches every band that the window retrievals read, for the rest of this call.
    const CellBandsScope cellBands(this);
    // Cell columns form the outer loop and cell rows the inner one; cell bounds are 0-based and
    // inclusive.
    for (int64_t jx = 0; jx < _nx_cell; ++jx)
        for (int64_t jy = 0; jy < _ny_cell; ++jy) {
            const int64_t y0 = _ycell(jy, 0), y1 = _ycell(jy, 1), x0 = _xcell(jx, 0), x1 = _xcell(jx, 1);
            const NdArray<float> sz = solze.window(y0, y1, x0, x1), sa = solaz.window(y0, y1, x0, x1),
                                 vz = vza.window(y0, y1, x0, x1), va = vaa.window(y0, y1, x0, x1);
            double sums[4] = {0, 0, 0, 0};
            int64_t count = 0;
            // Mean geometry over the pixels with a positive SCL class; sz, sa, vz and va share the
            // walk's row-major counter. A cell without such pixels gets angles of 0.
            forWindow(scl, y0, y1, x0, x1, [&](int64_t i, double c) {
                if (c > 0) {
                    sums[0] += sz[i];
                    sums[1] += sa[i];
                    sums[2] += vz[i];
                    sums[3] += va[i];
                    ++count;
                }
            });
            const auto mean = [&](double s) { return count > 0 ? static_cast<float>(s / static_cast<double>(count)) : 0.0f; };
            _solze = mean(sums[0]);
            _solaz = mean(sums[1]);
            _thv = mean(sums[2]);
            _phiv = mean(sums[3]);

            // Refreshes the tables for the cell's geometry before they are copied.
            apda1_lut_constvis_hx();
            const NdArray<float>* src[4] = {&_lp_all, &_edift_all, &_e0t_all, &_spha_all};
            for (const NdArray<float>* s : src)
                if (s->rank() != 3 || s->dim(0) < nrefl || s->dim(1) <= 25 * (nalt - 1) || s->dim(2) != nuu1)
                    throw ShapeError("per-column atmospheric functions " + s->shape().str() + " do not fit the record");
            const int64_t nal = _lp_all.dim(1);
            for (int64_t b = 0; b < nrefl; ++b)
                for (int64_t k = 0; k < nuu1; ++k)
                    for (int64_t j = 0; j < nalt; ++j)
                        for (int q = 0; q < 4; ++q) rt_all(b, k, j, q) = (*src[q])[(b * nal + 25 * j) * nuu1 + k];
            const std::pair<NdArray<float>*, const NdArray<float>*> copies[] = {
                {&lpCell, &_lp_fit}, {&e0tCell, &_e0t_fit}, {&edifCell, &_edift_fit}, {&tsunCell, &_tsun_fit}};
            for (const auto& [cell, fit] : copies) {
                if (!(fit->shape() == fitShape)) throw ShapeError("water-vapour fits changed shape between cells");
                // Slot (jy·_nx_cell + jx)·fitSize matches the [ny, nx, ...] layout; the copy comes
                // before the land test, so cells without land keep their fits too.
                std::copy(fit->begin(), fit->end(), cell->data() + (jy * _nx_cell + jx) * fitSize);
            }

            bool hasLand = false;
            for (int64_t r = y0; r <= y1 && !hasLand; ++r)
                for (int64_t c = x0; c <= x1; ++c)
                    if (land[r * cols + c]) {
                        hasLand = true;
                        break;
                    }
            if (!hasLand) continue;
            // The window is passed back as 1-based bounds.
            const NdArray<int32_t> res = wv_retrieval_apda2_constvis(rt_all, {y0 + 1, y1 + 1, x0 + 1, x1 + 1});
            const int64_t w = x1 - x0 + 1;
            if (res.size() != (y1 - y0 + 1) * w) throw ShapeError("the cell retrieval returned a result of the wrong size");
            const int32_t* q = res.data();
            for (int64_t r = y0; r <= y1; ++r)
                for (int64_t c = x0; c <= x1; ++c) wv[r * cols + c] = static_cast<uint16_t>(std::clamp<int32_t>(*q++, 0, 65535));
        }
    _lp_fit_cell = std::move(lpCell);
    _e0t_fit_cell = std::move(e0tCell);
    _edift_fit_cell = std::move(edifCell);
    _tsun_fit_cell = std::move(tsunCell);

    // Scene average over land, taken before the fills.
    double sum = 0.0;
    int64_t nland = 0;
    for (int64_t p = 0; p < npix; ++p)
        if (land[p]) {
            sum += wv[p];
            ++nland;
        }
    if (nland == 0) {
        _wv_av = 0.0;
        log.info("no land pixels for the scene average water vapour, set to 0");
    } else {
        // Rounded half up: 3001 over 2 pixels gives 1501.
        _wv_av = std::floor(sum / static_cast<double>(nland) + 0.5);
    }
    const uint16_t av = static_cast<uint16_t>(_wv_av);
    // Water and cloud-water pixels take the average only when the water mask is on; the lists are
    // read anew for it.
    if (watermask > 0) {
        readLists();
        if (acts(_mlist_water)) setAt<uint16_t>(wv, _mlist_water, av);
        if (acts(_mlist_cloudw)) setAt<uint16_t>(wv, _mlist_cloudw, av);
    }
    // Values under 10 also take the average.
    for (uint16_t& v : wv)
        if (v < 10) v = av;
    // Background is set last, so its 0 overrides the average.
    if (_cntback > 1) setAt<uint16_t>(wv, _liback, 0);
    tab.setBand(BandId::WVP, Raster(std::move(wv)));

    // Restores the scene-mean geometry that the cells overwrote.
    _solze = gridMean(cfg.getGrid("solze_arr"));
    _solaz = gridMean(cfg.getGrid("solaz_arr"));
    _thv = gridMean(cfg.getGrid("vza_arr"));
    _phiv = gridMean(cfg.getGrid("vaa_arr"));
}

}  // namespace vqr
