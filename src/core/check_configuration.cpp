/*
 * Checks the bound configuration and turns it into working fields of the processor: adjacency
 * range and zones, BRDF code and threshold, water-vapour channel sets and the window limit near 1
 * um. The free functions hold the plain rules, and checkConfiguration feeds them values read from
 * the configuration. Values later steps cannot work with end the run through stop, which logs and
 * throws ConfigError. Other findings go to log.fatal. The channel fields are set before
 * load_sensor_hx_hs, and applyBandWindows runs before wv_regions_940_1130_hx, which reads the
 * cleared channels.
 */
#include "core/check_configuration.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/VQR_Retrieval.h"
#include "core/adjacency.h"
#include "core/band_numbering.h"
#include "interfaces/errors.h"

namespace vqr {

// Examples: 5 gives 11, 9 gives 12, 15 stays 15, 0 stays 0 (off), 23 gives 0.
int64_t brdfCode(int64_t b) {
    switch (b) {
        case 3: return 1;
        case 4: return 2;
        case 5: return 11;
        case 6: return 21;
        case 7: return 11;
        case 8: return 21;
        case 9: return 12;
        case 10: return 22;
        default: return b > 22 ? 0 : b;
    }
}

// The margin shrinks as the sun gets lower: 30 gives 55, 40 gives 60 and 55 gives 65. From 60 on
// the result is at least 70, so 62 gives max(67, 70) = 70.
double betaThreshold(double s) {
    if (s < 35.0) return s + 25.0;
    if (s < 45.0) return s + 20.0;
    if (s < 50.0) return s + 15.0;
    if (s < 60.0) return s + 10.0;
    return std::max(s + 5.0, 70.0);
}

// Example: {0, 3, 5, 4, 8, 0} becomes {3, 3, 5, 5, 8, 8}.
ChannelSet completeChannelSet(ChannelSet set) {
    if (set[0] == 0) set[0] = set[1];
    if (set[5] == 0) set[5] = set[4];
    set[3] = std::max(set[3], set[2]);
    return set;
}

void applyBandWindows(const std::vector<double>& wvlsen, int64_t first_band, int64_t n_bands, WvChannels& ch,
                      double& w995) {
    // Counts only processed bands, from first_band (at least 0) up to n_bands, capped at the list
    // length.
    const auto count = [&](auto pred) {
        int64_t n = 0;
        const int64_t end = std::min<int64_t>(n_bands, static_cast<int64_t>(wvlsen.size()));
        for (int64_t i = std::max<int64_t>(first_band, 0); i < end; ++i)
            if (pred(wvlsen[static_cast<size_t>(i)])) ++n;
        return n;
    };
    // With no band in 0.899–0.97 um, the 940 nm channels are all cleared.
    if (count([](double l) { return 0.899 <= l && l <= 0.97; }) == 0)
        ch.ch940a1 = ch.ch940a2 = ch.ch940w1 = ch.ch940w2 = 0;

    int64_t n = count([](double l) { return 0.85 <= l && l < 0.899; });
    // The wider 0.82 um lower limit is used only when the 0.85 um range holds no band.
    if (n == 0) n = count([](double l) { return 0.82 <= l && l < 0.899; });
    // The second 940 window band is dropped when a NIR window exists and it lies below 0.99 um.
    // Comparing against the list length keeps the channel-to-position lookup inside the list.
    if (n > 0 && ch.ch940w2 > 0 && ch.ch940w2 <= static_cast<int64_t>(wvlsen.size()) &&
        wvlsen[static_cast<size_t>(positionOfChannel(ch.ch940w2))] < 0.99)
        ch.ch940w2 = 0;

    if (count([](double l) { return 1.11 <= l && l <= 1.155; }) == 0)
        ch.ch1130a1 = ch.ch1130a2 = ch.ch1130w1 = ch.ch1130w2 = 0;

    // When neither range holds a band, w995 keeps the value it came in with.
    if (count([](double l) { return 0.995 <= l && l <= 1.09; }) > 0) w995 = 0.995;
    else if (count([](double l) { return 0.99 <= l && l <= 1.09; }) > 0) w995 = 0.99;
}

// ---- The check on the processor object

namespace {

// Logs `text` as fatal and ends the run: for values that later steps cannot work with.
[[noreturn]] void stop(Logger& log, const std::string& text) {
    log.fatal(text);
    throw ConfigError(text);
}

}  // namespace

void VQR_Retrieval::chkBool(const std::string& key, int64_t value) {
    // Only a value below 0 is reported.
    if (value < 0) get_logger()->fatal("configuration: parameter " + key + "out of bounds [0|1]");
}

void VQR_Retrieval::checkConfiguration() {
    const auto cfg = get_config();
    if (!cfg) throw ConfigError("checkConfiguration: no configuration bound");
    const auto logPtr = get_logger();
    if (!logPtr) throw ConfigError("checkConfiguration: no logger bound");
    Logger& log = *logPtr;

    log.info("checking configuration");
    log.debug("config filename: " + pystr(cfg->get("configFn")));

    const double pixelsize = cfg->getReal("pixelsize");
    // Sizes of 0 or less stop the run. Sizes above 0 but at most 0.01 are only logged.
    if (!(pixelsize > 0.01)) {
        // A pixel size of 0 or less is divided by in the sensor parameters and the adjacency zones.
        if (!(pixelsize > 0.0)) stop(log, "configuration: pixelsize must be greater than 0.01");
        log.fatal("configuration: pixelsize must be greater than 0.01");
    }
    if (cfg->getReal("cellsize") < 1.0) log.fatal("configuration: cellsize must be greater or equal 1.0");
    // The water-vapour smoothing box is cut from it to an integer.
    if (cfg->has("smooth_wvmap") && std::isnan(cfg->getReal("smooth_wvmap")))
        stop(log, "configuration: smooth_wvmap is not a number");

    const std::string libDir = cfg->getText("libDir");
    std::error_code ec;
    // The error code keeps exists from throwing on a path it cannot inspect.
    if (libDir.empty() || !std::filesystem::exists(libDir, ec))
        log.fatal("lib directory " + libDir + " not configured or present");

    const int64_t demUnit = cfg->getInt("dem_unit");
    if (demUnit < 0 || demUnit > 2) log.fatal("configuration: DEM units out of bounds [0|2]");

    // The range covers at least three pixels.
    const double adjKm = cfg->getReal("adj_km");
    // Example: 20 m pixels give a minimum of 0.06 km, so an adj_km of 0.05 becomes 0.06.
    const double minKm = 3.0 * pixelsize * 0.001;
    _adj_km = minKm > adjKm ? minKm : adjKm;

    if (cfg->getReal("visibility") < 0) log.fatal("configuration: visibility cannot be negative");
    if (cfg->getReal("altit") < 0) log.fatal("configuration: altitude cannot be negative");
    const auto outside = [](double v, double lo, double hi) { return v < lo || v > hi; };
    if (outside(cfg->getReal("solze"), 0.0, 70.0)) log.fatal("configuration: solar zenith angle not in range 0-70 deg");
    if (outside(cfg->getReal("solaz"), 0.0, 360.0)) log.fatal("configuration: solar azimuth angle not in range 0-360 deg");
    if (outside(cfg->getReal("thv"), 0.0, 70.0)) log.fatal("configuration: sensor tilt angle not in range 0-70 deg");
    if (outside(cfg->getReal("phiv"), 0.0, 360.0))
        log.fatal("configuration: sensor view azimuth angle not in range 0-360 deg");

    _npref = cfg->getInt("npref");
    if (_npref > 1) log.info("configuration: npref, recommended default value is 1");

    // At 10 m the water-vapour switch is overwritten in the shared configuration, so later reads
    // of iwaterwv see 0.
    if (cfg->getReal("resolution") == 10) {
        cfg->setInt("iwaterwv", 0);
        log.info("water vapour retrieval is disabled for 10m resolution");
        log.debug("water vapour retrieval is disabled for 10m resolution");
    } else {
        chkBool("iwaterwv", cfg->getInt("iwaterwv"));
    }

    int64_t brdf = cfg->getInt("ibrdf");
    if (brdf < 0) log.fatal("configuration: BRDF_Correction cannot be negative");
    else brdf = brdfCode(brdf);
    _ibrdf = brdf;
    // A threshold already above 0 is kept, and only a BRDF code above 0 derives one.
    if (_ibrdf > 0 && _beta_thr <= 0.0) _beta_thr = betaThreshold(cfg->getReal("solze"));

    if (cfg->getReal("thr_g") < 0) log.fatal("configuration: BRDF_Lower_Bound cannot be negative");

    std::vector<int64_t> ch940 = cfg->getInts("ch940");
    // A wrong count stops the run before the six-item copy below could run past the array.
    if (ch940.size() != 6)
        stop(log, "configuration: ch940 must hold 6 channel numbers, got " + std::to_string(ch940.size()));
    ChannelSet set940;
    std::copy(ch940.begin(), ch940.end(), set940.begin());
    ChannelSet set1130;
    for (size_t i = 0; i < 6; ++i) {
        // Missing _ch1130 items count as 0. Each item must be a whole number from 0 to _n_bands:
        // 2.5 or 13 with 12 bands stops the run.
        const double v = _ch1130.size() > static_cast<int64_t>(i) ? _ch1130[static_cast<int64_t>(i)] : 0.0;
        if (!(v >= 0.0 && v <= static_cast<double>(_n_bands)) || v != std::trunc(v))
            stop(log, "configuration: _ch1130 item " + std::to_string(i) + " (" + pystr(Value(v)) +
                          ") out of bounds [0|" + std::to_string(_n_bands) + "]");
        set1130[i] = static_cast<int64_t>(v);
    }
    // The fields take items 1–4 before completion. Only the last absorption band depends on it, so
    // just the two a2 fields are overwritten below.
    _ch940w1 = set940[1];
    _ch940a1 = set940[2];
    _ch940a2 = set940[3];
    _ch940w2 = set940[4];
    _ch1130w1 = set1130[1];
    _ch1130a1 = set1130[2];
    _ch1130a2 = set1130[3];
    _ch1130w2 = set1130[4];
    const ChannelSet done940 = completeChannelSet(set940);
    const ChannelSet done1130 = completeChannelSet(set1130);
    _ch940a2 = done940[3];
    _ch1130a2 = done1130[3];
    {
        // Items 0, 5, 2 and 3 go back into the shared configuration. Each takes the item it
        // copies as the host gave it, so an item stored as a real stays a real.
        Value stored = cfg->get("ch940");
        Value::List& items = stored.asList();
        // These conditions repeat completeChannelSet on the raw values, so the stored list ends up
        // matching done940.
        if (set940[0] == 0) items[0] = items[1];
        if (set940[5] == 0) items[5] = items[4];
        if (set940[2] > set940[3]) items[3] = items[2];
        cfg->set("ch940", stored);
    }
    // _ch1130 now holds the completed set, in place of the raw configured items.
    _ch1130 = NdArray<double>(Shape{6}, std::vector<double>(done1130.begin(), done1130.end()));

    _icirrus = cfg->getInt("icirrus");
    chkBool("icirrus", _icirrus);
    // Cirrus correction turns haze removal off.
    if (_icirrus > 0 && _ihaze > 0) _ihaze = 0;

    struct GridCheck {
        const char* key;
        bool absolute;  // test the largest absolute value only
        double lo, hi;
        const char* text;
    };
    const GridCheck grids[] = {
        {"solze_arr", false, 0.0, 70.0, "configuration: solar zenith angle array out of bounds [0-70] deg"},
        {"solaz_arr", false, 0.0, 360.0, "configuration: solar azimuth angle array out of bounds [0-360] deg"},
        {"vza_arr", true, 0.0, 40.0, "configuration: view zenith angle array vza above 40 deg"},
        {"vaa_arr", false, 0.0, 360.0, "configuration: view azimuth angle array out of bounds [0-360] deg"},
    };
    for (const GridCheck& g : grids) {
        const NdArray<double> a = cfg->getGrid(g.key);
        // The corner grids are sampled at their four corners later on.
        if (a.empty()) stop(log, std::string("configuration: ") + g.key + " is empty");
        const auto [mn, mx] = std::minmax_element(a.begin(), a.end());
        // vza_arr is tested only on its largest magnitude against 40, so its lower limit plays no
        // part.
        const bool bad = g.absolute ? std::max(std::fabs(*mn), std::fabs(*mx)) > g.hi : (*mn < g.lo || *mx > g.hi);
        if (bad) log.fatal(g.text);
    }

    load_sensor_hx_hs();

    // Without a cirrus band, cirrus correction is switched off even when configured.
    if (_cirrus_band == 0) _icirrus = 0;

    const int64_t iwaterwv = cfg->getInt("iwaterwv");
    std::vector<int64_t> tested;
    // iwaterwv 1 tests the 940 nm channels, 2 the 1130 nm ones and 3 both. The run is reported
    // only when every tested channel is 0.
    if (iwaterwv == 1 || iwaterwv == 3) tested.insert(tested.end(), {_ch940a1, _ch940a2, _ch940w1});
    if (iwaterwv == 2 || iwaterwv == 3) tested.insert(tested.end(), {_ch1130a1, _ch1130a2, _ch1130w1});
    if (!tested.empty() && std::all_of(tested.begin(), tested.end(), [](int64_t c) { return c == 0; }))
        log.fatal("configuration: water vapor channels not correctly specified");

    // Example: adj_km 1, 20 m pixels and 3 regions give a range of 50 pixels, so radii of 33 (32.5
    // rounded up), 45 and 50. A range above 255 pixels gives one zone of 50. A region count
    // outside 1–5 throws DomainError.
    _nadj_pix = NdArray<int64_t>::fromVector(adjacency_weight(_nadj_regions, _adj_km, cfg->getReal("pixelsize")).nadj_pix);

    // Where the band set serves the 940 nm region, its channel numbers are used as band
    // numbers: each must name a processed band or none.
    const std::vector<double> wl = _wvlsen->toVector();
    bool has940 = false;
    // Uses the same 0.899–0.97 um test as applyBandWindows, so the ch940 items are checked only
    // when that step keeps the 940 nm channels.
    for (int64_t i = _first_band; i < std::min<int64_t>(_n_bands, static_cast<int64_t>(wl.size())); ++i)
        has940 = has940 || (0.899 <= wl[static_cast<size_t>(i)] && wl[static_cast<size_t>(i)] <= 0.97);
    if (has940)
        for (size_t i = 0; i < 6; ++i)
            if (ch940[i] < 0 || ch940[i] > _n_bands)
                stop(log, "configuration: ch940 item " + std::to_string(i) + " (" + std::to_string(ch940[i]) +
                              ") out of bounds [0|" + std::to_string(_n_bands) + "]");

    // The channel fields are copied out, trimmed against the wavelengths, and stored back before
    // the region set-up reads them.
    WvChannels ch = wvChannelsOf(*this);
    applyBandWindows(wl, _first_band, _n_bands, ch, _w995);
    storeWvChannels(*this, ch);

    wv_regions_940_1130_hx();

    // With one reference percentile and no haze removal, the haze list holds the single entry 1.
    if (_npref == 1 && _ihaze == 0) {
        _np_haze = 1;
        _mlist_haze = PixelList{1};
    }

    log.debug("configuration check terminated successful");
}

}  // namespace vqr
