// The report's closing: path-radiance summary, BRDF lines, negative and saturated bands.
#include <cmath>
#include <limits>
#include <string>

#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "interfaces/config.h"
#include "interfaces/errors.h"
#include "interfaces/logger.h"
#include "interfaces/pyformat.h"
#include "report/report.h"

namespace vqr::report {

namespace {

// The wavelength at the position of a band number.
double wavelengthOfBand(const VQR_Retrieval& p, int64_t number) {
    const NdArray<double>& wvlsen = wavelengths(p);
    const int64_t at = bandPosition(p, number);
    if (at < 0) throw IndexError("band " + std::to_string(number) + " is not in the band set");
    return elementAt(wvlsen, static_cast<double>(at), "_wvlsen");
}

// Throws DomainError instead of returning an infinity or NaN when b is exactly 0, so a zero
// divisor stops the report rather than printing inf or nan.
double quotient(double a, double b) {
    if (b == 0.0) throw DomainError("float division by zero");
    return a / b;
}

void writePathRadiance(Context& c) {
    VQR_Retrieval& p = c.p;
    Logger& log = c.log;

    // A positive blue band selects blue. Any other value falls back to green even when _green_band
    // is not positive, and the chosen number is stored in _bxx_band on the retrieval object.
    const bool blue = p._blue_band > 0;
    p._bxx_band = blue ? p._blue_band : p._green_band;
    // Both labels are five characters, "blue " with a trailing space, so the texts built from them
    // keep the same width.
    const std::string tlx = blue ? "blue " : "green";
    const std::string tcx = blue ? "Blue " : "Green";

    if (p._npref > 0) log.info("Summary of visibility calculation for reference pixels:");
    else log.info("Information about Lpath in " + tlx + "/red channels:");
    log.info(tcx + "band %d at %7.4f micron", p._bxx_band, wavelengthOfBand(p, p._bxx_band));
    log.info("Red band %d at %7.4f micron", p._red_band, wavelengthOfBand(p, p._red_band));
    if (p._iscale_path == 1) {
        log.info("Calibration problem in " + tlx + "(and possibly red) band");
        log.info("Aerosol path radiance negative ");
    }
    if (p._npref > 0) {
        log.info("Mean reflectance (%%) of reference pixels (red band): %5.2f", p._refl_red_av);
        log.info("Mean reflectance (%%) of reference pixels (" + tlx + "band): %5.2f", p._refl_blu_av * 100);
    }
    // The blue-to-red factor x: 0.6 without reference pixels, otherwise _ratio_blu_red, or 1.3
    // when there is no blue band.
    double sx = 0.6;
    if (p._npref > 0) {
        sx = p._ratio_blu_red;
        if (p._blue_band <= 0) sx = 1.3;
    }
    log.info("Lpath(" + tlx + ",scene)= Lp = L(total) - L(reflected) employing the");
    log.info("correlation rho(" + tlx + ") = x * rho(red) for vegetation for L(reflected)");
    log.info("where x = %5.3f %s to red correlation coefficient.", sx, tlx);
    log.info("Aerosol dratio = Lp(" + tlx + ",scene)/Lp(red,scene) / Lp(" + tlx + ",LUT)/Lp(red,LUT)");
    const std::string tt = "[mW cm-2 sr-1 um-1]";
    // The LUT value is recovered as the scene value divided by sc. For example, Lp 2.4 with sc 1.2
    // prints 2.000; an sc of 0 throws DomainError.
    log.info("Lp( %s, LUT) = %6.3f %s", tlx, quotient(p._lp_blu, p._sc_lp_blu), tt);
    log.info("Lp( %s, scene) = %6.3f %s", tlx, p._lp_blu, tt);
    // No double ratio is computed outside the aerosol-model choice: the line shows nan.
    const double dratio = p._dratio_aeros ? *p._dratio_aeros : std::numeric_limits<double>::quiet_NaN();
    log.info("Aerosol behavior dratio( %s /red) = %6.3f", tlx, dratio);
    const double sc = p._sc_lp_blu;
    log.info("Lp( %s, scene) / Lp(%s, LUT) = sc = %6.3f", tlx, tlx, sc);
    const std::string more = "sc deviates from standard aerosol more than 3%. Lpath(" + tlx + "-red) modified";
    // With a blue band, sc outside [0.97, 1.03] reports modification and sc inside reports none.
    // With only green, just sc below 0.97 gives a line, so sc = 1.05 prints neither.
    if (p._blue_band > 0 && (sc < 0.97 || sc > 1.03)) log.info(more);
    if (p._blue_band > 0 && 0.97 <= sc && sc <= 1.03)
        log.info("sc deviates from standard aerosol less than 3%. Lpath(" + tlx + "-red) not modified");
    if (p._blue_band <= 0 && p._green_band > 0 && sc < 0.97) log.info(more);
    log.info("Lp(red,LUT) = %6.3f %s", p._lp_red, tt);
}

void writeBrdf(Context& c) {
    VQR_Retrieval& p = c.p;
    Logger& log = c.log;
    // Only the codes 1, 2, 11, 21, 12 and 22 add a description line. Any other positive code
    // prints just this option line and the threshold and percentage lines.
    log.info("option for empirical BRDF correction self._ibrdf = %d", p._ibrdf);
    const char* const tail = "for lambda below 720 nm and lambda above 720 nm, respectively";
    if (p._ibrdf == 1) log.info("Cover independent BRDF correction, linear function { cos(i) / cos(t) }");
    if (p._ibrdf == 2) log.info("Cover independent BRDF correction, sqrt function sqrt{ cos(i) / cos(t) }");
    if (p._ibrdf == 11)
        log.info(std::string("Cover dependent BRDF corr., non-veg: linear { cos(i) / cos(t) }, veget.: { cos(i) / cos(t) }^b, "
                             "with b=3/4 and b=1/3 ") + tail);
    if (p._ibrdf == 21)
        log.info(std::string("Cover dependent BRDF corr., non-veg: sqrt { cos(i) / cos(t) }, veget.: { cos(i) / cos(t) }^b, "
                             "with b=3/4 and b=1/3 ") + tail);
    if (p._ibrdf == 12)
        log.info(std::string("Cover dependent BRDF corr., non-veg: linear { cos(i) / cos(t) }, veget.: { cos(i) / cos(t) }^b, "
                             "with b=3/4 and b=1.0 ") + tail);
    if (p._ibrdf == 22)
        log.info(std::string("Cover dependent BRDF corr., non-veg: sqrt { cos(i) / cos(t) }, veget.: { cos(i) / cos(t) }^b, "
                             "with b=3/4 and b=1.0 ") + tail);
    log.info("Threshold incidence angle t=beta_T [degr.] = %5.3f", p._beta_thr);
    log.info("Lower boundary g = %5.3f", c.cfg.get("thr_g"));
    // An image with zero rows or columns makes the divisor 0, and quotient then throws. Example:
    // 2500 modified pixels of 500 x 100 prints 5.0.
    const double pixels = static_cast<double>(p._n_rows * p._n_cols);
    log.info("PER CENT of image pixels modified = %5.1f", quotient(static_cast<double>(p._cnt_brdf) * 100.0, pixels));
}

// Lambda is in microns, since callers print it times 1000 as nm. Each boundary belongs to the
// lower range, so 0.5 gives 0.25%, 0.58 gives 0.50% and 0.7 gives 0.25%. A NaN fails every test
// and gets the empty text.
const char* resetText(double lambda) {
    if (lambda <= 0.5) return "reset to 0.25% reflectance";
    if (0.5 < lambda && lambda <= 0.58) return "reset to 0.50% reflectance";
    if (0.58 < lambda && lambda <= 0.7) return "reset to 0.25% reflectance";
    if (lambda > 0.7) return "reset to 0.00% reflectance";
    return "";
}

void writeNegative(Context& c) {
    VQR_Retrieval& p = c.p;
    Logger& log = c.log;
    log.info("Warning: The following channels have more than 1% of scene pixels with reflectance less/equal zero");
    log.info("Possible reasons: ");
    log.info("Visibility too low, wrong aerosol type, cloud shadow regions, calibration problem");
    log.info("Channel [nm] Percentage of negative/zero reflectance pixels");
    // One row per recorded channel, reading _neg_pixels_channels and _neg_pixels_percent at the
    // same position j.
    for (int64_t j = 0; j < p._neg_channels; ++j) {
        const auto at = static_cast<double>(j);
        // The stored channel value is used directly as a position in _wvlsen, with nothing
        // subtracted, unlike wavelengthOfChannel. A fractional or out-of-range value throws
        // IndexError.
        const double nj = elementAt(p._neg_pixels_channels, at, "_neg_pixels_channels");
        const double lambda = elementAt(wavelengths(p), nj, "_wvlsen");
        // The reset note appears only when the reflectance scale factor is positive; otherwise the
        // last column is blank.
        const std::string tt0 = p._dnScale > 0.0f ? resetText(lambda) : "";
        const float percent = elementAt(p._neg_pixels_percent, at, "_neg_pixels_percent");
        // Formatted here: the reset texts hold a percent sign.
        log.info(pyformat("%4s, %10.1f, %12.1f, %43s", {Value(nj), Value(lambda * 1000), Value(percent), Value(tt0)}));
    }
    // The note appears only when the list is full at 30 entries and the band range from
    // _first_band to _n_bands counts more than 30.
    if (p._neg_channels == 30 && p._n_bands - p._first_band + 1 > 30) log.info("Only the first 30 channels are monitored");
}

void writeSaturation(Context& c) {
    VQR_Retrieval& p = c.p;
    Logger& log = c.log;
    // Without the statistics of the reflectance step no band is known to be saturated.
    if (!p._band_saturated) return;
    const NdArray<float>& sat = *p._band_saturated;
    bool isat = false;
    // Only positions _first_band up to _n_bands - 1 are checked. A value of 1 or more marks a
    // band, and NaN never does.
    for (int64_t j = p._first_band; j < p._n_bands; ++j)
        if (elementAt(sat, static_cast<double>(j), "_band_saturated") >= 1.0f) isat = true;
    if (!isat) return;
    log.info("input channels with potential saturation found");
    log.info("channel [nm] %% of saturated pixels:");
    for (int64_t j = p._first_band; j < p._n_bands; ++j) {
        const auto at = static_cast<double>(j);
        const float s = elementAt(sat, at, "_band_saturated");
        if (!(s >= 1.0f)) continue;
        // The printed number comes from _band_index, while the wavelength is taken at the position
        // j itself.
        const int64_t number = elementAt(p._band_index, at, "_band_index");
        const double lambda = elementAt(wavelengths(p), at, "_wvlsen");
        log.info(pyformat("%d, %f, %f", {Value(number), Value(lambda * 1000), Value(s)}));
    }
}

}  // namespace

// The first three blocks each need their own flags. The saturation table is always attempted and
// returns quietly when nothing is saturated.
void writeClosing(Context& c) {
    VQR_Retrieval& p = c.p;
    if (p._iscale_path > 0) writePathRadiance(c);
    if (p._iter_terrain > 0 && p._ibrdf > 0) writeBrdf(c);
    if (p._neg_channels > 0) writeNegative(c);
    writeSaturation(c);
}

}  // namespace vqr::report
