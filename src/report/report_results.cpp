// The report's results: water-vapour channels and windows, masks, visibility and aerosol.
#include <cmath>
#include <string>

#include "core/VQR_Retrieval.h"
#include "interfaces/config.h"
#include "interfaces/errors.h"
#include "interfaces/logger.h"
#include "report/report.h"

namespace vqr::report {

const NdArray<double>& wavelengths(const VQR_Retrieval& p) {
    if (!p._wvlsen) throw TypeError("_wvlsen holds no value");
    return *p._wvlsen;
}

double wavelengthOfChannel(const NdArray<double>& wvlsen, double channel) {
    const double n = static_cast<double>(wvlsen.size());
    // Channels count from 1. Channel 3 of five wavelengths reads element 2. Channel 0 becomes -1
    // and then n - 1, and channel -1 becomes n - 2. Channel n + 1 lands outside and throws
    // IndexError.
    double at = channel - 1.0;
    if (at < 0.0) at += n;  // channel 0 is the last band
    return elementAt(wvlsen, at, "_wvlsen");
}

ListLine listLine(const std::string& label, const std::string& placeholder, const std::vector<Value>& items) {
    // The label starts the format and one placeholder is appended per item. For example, "channel"
    // with "%8d" and two items gives "channel %8d %8d".
    ListLine line{label, items};
    for (size_t i = 0; i < items.size(); ++i) line.format += " " + placeholder;
    return line;
}

namespace {

// A list line goes as a format with its elements, or as the literal label when it is empty.
void writeList(Logger& log, const ListLine& line) {
    // An empty list is logged as plain text, so its label is never read as a format.
    if (line.values.empty()) log.info(line.format);
    else log.logFormat(LogLevel::Info, line.format, line.values);
}

// The channel numbers of a list field; the placeholder 0 is one channel 0.
std::vector<double> channels(const NdArray<double>& a) { return a.toVector(); }

void writeChannels(Context& c, const NdArray<double>& list) {
    const std::vector<double> ch = channels(list);
    std::vector<Value> numbers, waves;
    for (double n : ch) numbers.emplace_back(n);
    writeList(c.log, listLine("channel", "%8d", numbers));
    // An empty channel list does not need the sensor wavelengths, so it does not throw TypeError
    // when _wvlsen holds no value.
    const NdArray<double>& wvlsen = ch.empty() ? NdArray<double>() : wavelengths(c.p);
    for (double n : ch) waves.emplace_back(wavelengthOfChannel(wvlsen, n));
    writeList(c.log, listLine("(micron)", "%8.4f", waves));
}

void window(Context& c, const char* format, const char* item) {
    const std::vector<double> w = c.cfg.getReals(item);
    // Only the first two numbers, start and stop, are used, and they are printed times 1000.
    if (w.size() < 2) throw IndexError(std::string(item) + " holds fewer than two wavelengths");
    c.log.info(format, w[0] * 1000, w[1] * 1000);
}

}  // namespace

void writeWaterVapourResults(Context& c) {
    VQR_Retrieval& p = c.p;
    Config& cfg = c.cfg;
    Logger& log = c.log;

    if (cfg.getReal("iwaterwv") == 1 && p._iwv_ndvi == 1)
        log.info("Water vapor (940 nm) calculated with non-linearity correction for vegetation ");
    log.info("see water vapor map");
    log.info("Water vapour estimation used standard APDA model");
    log.info("Measurement channel(s) used for water vapor retrieval");
    writeChannels(c, p._measure_c);
    log.info("Reference channel(s) for water vapor retrieval");
    writeChannels(c, p._reference_c);
    // The stored average is scaled by 0.001 for the [cm] line. For example, 1500 prints 1.50.
    log.info("Scene-average water vapor column (land pixels) %4.2f [cm]", p._wv_av * 0.001);
    const double i940 = cfg.getReal("intpol940_1130");
    if (i940 > 0) {
        window(c, "Start/Stop for interpolation in 940 nm region: %6.1f to %6.1f nm", "wl940a");
        window(c, "Start/Stop for interpolation in 1130 nm region: %6.1f to %6.1f nm", "wl1130a");
    }
    // The 1400/1900 windows are written only when the 940/1130 switch is exactly 0. A negative
    // switch prints neither pair.
    if (cfg.getReal("intpol1400") > 0 && i940 == 0) {
        window(c, "Start/Stop for interpolation in 1400 nm region: %6.1f to %6.1f nm", "wl1400a");
        window(c, "Start/Stop for interpolation in 1900 nm region: %6.1f to %6.1f nm", "wl1900a");
    }
}

void writeResults(Context& c) {
    VQR_Retrieval& p = c.p;
    Config& cfg = c.cfg;
    Logger& log = c.log;

    // The split-window method (code 4) is outside the 1 to 3 range that leads to
    // writeWaterVapourResults, so it is reported here on its own.
    if (cfg.getReal("iwaterwv") == 4) {
        log.info("Thermal Split-Window Covariance-Variance Ratio SWCVR ");
        log.info("Retrieval of Water Vapor Map ");
        log.info("Ch1: %d at %7.4f micrometer", p._ch1_cvr,
                 wavelengthOfChannel(wavelengths(p), static_cast<double>(p._ch1_cvr)));
        log.info("Ch2: %d at %7.4f micrometer", p._ch2_cvr,
                 wavelengthOfChannel(wavelengths(p), static_cast<double>(p._ch2_cvr)));
    }

    const char* txt = nullptr;
    // Only data types 1, 2 and 12 have a saturation level, and any other type prints no saturation
    // line.
    if (p._datyp == 1) txt = "rel. saturation DN(sat) higher or equal to b*255 ";
    else if (p._datyp == 2) txt = "rel. saturation DN(sat) higher or equal to b*32767 ";
    else if (p._datyp == 12) txt = "rel. saturation DN(sat) higher or equal to b*65535 ";
    if (txt) log.info(std::string(txt) + "with b = %4.2f", p._rel_saturation);

    log.info("see: " + cfg.getText("configFn"));

    // All four conditions must hold. The configured elevation must be below 1.2, there must be a
    // blue or green band, and both water thresholds must be positive.
    if (cfg.getReal("altit") < 1.2 && (p._blue_band > 0 || p._green_band > 0) && p._water_refl_thr_nir > 0 &&
        p._water_refl_thr_swir1 > 0) {
        log.info("Water mask: uses criterion of negative gradient of apparent reflectance in blue-to-NIR");
        log.info("(and not the water reflectance thresholds NIR, SWIR1) ");
    }
    // Both thresholds must be negative. Mixed signs or zeros give neither water-mask line.
    if (p._water_refl_thr_nir < 0 && p._water_refl_thr_swir1 < 0)
        log.info("Water mask: uses absolute values of the above water surface reflectance thresholds");

    if (p._icl_shadow > 0) {
        // A tile that is all background has no water to speak of.
        const int64_t land = p._n_rows * p._n_cols - p._cntback;
        // This is the water share of the non-background pixels. For example, 200 x 100 pixels with
        // 4000 background and 3000 water give 3000 / 16000 = 0.1875, which selects the threshold
        // text.
        const double f = land == 0 ? 0.0 : static_cast<double>(p._np_water) / static_cast<double>(land);
        if (f > 0.15)
            log.info("De-shadowing: shadow mask uses \"water reflectance thresholds thr(NIR) and thr(SWIR1)\" ");
        else
            log.info("De-shadowing: uses criterion of negative gradient of apparent reflectance in blue-to-NIR and not "
                     "the water reflectance thresholds NIR, SWIR1) ");
    }

    log.info("Scene acquisition date and time: " + cfg.getText("acquisitionDate"));
    log.info("Average ground elevation [km] = %5.2f", p._altit);

    if (p._npref == 0) {
        const double npref = cfg.getReal("npref");
        // Both cases need automatic visibility requested but no reference pixels kept. The
        // bright-vegetation text is chosen when _npref_dbv is positive.
        if (npref > 0 && p._npref_dbv <= 0) {
            log.info("Not enough dark reference pixels found.");
            log.info("Program switched to constant self._visibility");
            log.info("compliant with rho(veget,red) above 0.005 (0.5%)");
            log.info("and rho(water,NIR) above 0.");
        }
        if (npref > 0 && p._npref_dbv > 0) {
            log.info("Not enough dark reference pixels found.");
            log.info("Program switched to constant self._visibility");
            log.info("calculated with bright vegetation pixels");
            log.info("assuming rho(bright_vegetat,650 nm) = 0.02 (2%)");
            log.info("for the darkest of these pixels in the red band");
            log.info("and rho(water,NIR) above 0.");
        }
    }

    if (p._npref == 0 && p._visib != p._visib_save)
        log.info("Visibility was changed to avoid negative reflectance pixels (RED/NIR band) from %5.1f to %5.1f km",
                 p._visib_save, p._visib);
    // The DDV and update lines are skipped for four-band data and when the update left the DDV
    // value unchanged.
    if (p._npref > 0 && p._n_bands != 4 && p._visib != p._visib_ddv) {
        log.info("Visibility calculated with dense dark vegetation (DDV) = %5.1f km", p._visib_ddv);
        log.info("Visibility update (based on other dark pixels, Red/NIR bands) = %5.1f km", p._visib);
    }
    log.info("Average Visibility = %5.1f km", p._visib);

    if (p._scene_av_aot > 0.0f)
        log.info("Average aerosol optical thickness (550nm) = %5.3f without haze/cloud areas)", p._scene_av_aot);
    log.info("Range of adjacency effect: %7.3f km", p._adj_km);
    log.info("Number of adjacency zones: %d", p._nadj_regions);

    if (p._npref_percent > 0.0) {
        log.info("Percentage of (dark) reference pixels: %6.1f (counting only land)", p._npref_percent);
        if (p._npref > 0) {
            // The explanation is added only when the blue/red ratio is not positive.
            const std::string trat = p._ratio_blu_red > 0.0 ? "" : "(neg. value: path radiance blue-red spectrum not re-scaled)";
            // A SWIR or snow band takes precedence. The NIR lines are written only when neither
            // exists.
            if (p._snow_band > 0 || p._swir2_band > 0) {
                if (p._blue_band > 0) log.info("Reflectance ratio (Blue/Red) = %6.3f %s", p._ratio_blu_red, trat);
                log.info("Reflectance range of dark pixels (SWIR) = 1 - %6.3f %%", p._thre_refl_swir * 100);
            } else if (p._nir_band > 0) {
                log.info("NIR band: %d at %7.4f micron", p._nir_band,
                         wavelengthOfChannel(wavelengths(p), static_cast<double>(p._nir_band)));
                log.info("Reflectance ratio (Red/NIR) = %6.3f", p._ratio_red_swir);
                if (p._blue_band > 0) log.info("Reflectance ratio (Blue/Red) = %6.3f %s", p._ratio_blu_red, trat);
            }
        }
        if (p._swir2_band + p._snow_band <= 0)
            log.info("Reference pixels obtained with VIS %6.1f km and with threshold rho_red: %6.1f %%", p._visib_vnir,
                     p._thr_rho_red * 100);
    }

    // Reads the variable-visibility slot set by writeOpening. An empty _iproc_opt throws
    // IndexError here.
    if (elementAt(p._iproc_opt, 0.0, "_iproc_opt") == 1.0) {
        if (p._itriang == 0) log.info("Vis.Index Map: average value of dark pixels is put into gaps");
        // Both bounds are strict. A share of 12% keeps triangular interpolation, while exactly 5%
        // or 20% takes the reset branch.
        if (p._itriang == 1 && 5.0 < p._npref_percent && p._npref_percent < 20.0)
            log.info("Vis.Index Map: triangular interpolation");
        if (p._itriang == 1 && (p._npref_percent <= 5.0 || p._npref_percent >= 20.0)) {
            log.info("Less than 5% or more than 20% dark ref. pixels: reset itriang=0");
            log.info("i.e., average vis.index of dark pixels is used for other pixels");
        }
    }
}

}  // namespace vqr::report
