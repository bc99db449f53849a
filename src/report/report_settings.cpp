// The report's settings: cirrus and de-shadowing notices, sensor calibration, interpolation
// and water-vapour options.
#include <cmath>
#include <string>

#include "core/VQR_Retrieval.h"
#include "interfaces/config.h"
#include "interfaces/errors.h"
#include "interfaces/logger.h"
#include "report/report.h"

namespace vqr::report {

namespace {

// 2 × a configuration number, of the number's own kind.
Value twice(const Value& v) {
    // The kind of the value is kept. An integer 3 gives 6, true gives 2, false gives 0, and any
    // other value is read as a real, so 1.5 gives 3.0.
    if (v.isInt()) return Value(v.asInt() * 2);
    if (v.isBool()) return Value(int64_t{v.asBool() ? 2 : 0});
    return Value(v.toReal() * 2.0);
}

}  // namespace

int64_t smoothingBox(double smooth_wvmap, double pixelsize) {
    // The configuration check reports a pixel size of 0; the box is then the largest.
    if (pixelsize == 0.0) return 51;
    double q = smooth_wvmap / pixelsize;
    if (std::isnan(q)) throw DomainError("smoothing box of the water-vapour map: the distance is not a number");
    // The quotient is clamped to 1..51 before truncating, so negative sizes give 1 and an infinite
    // quotient gives 51.
    if (1.0 > q) q = 1.0;
    if (q > 51.0) q = 51.0;
    auto n = static_cast<int64_t>(static_cast<int16_t>(std::trunc(q)));
    // Even results move up to the next odd number. For example, 100 / 30 = 3.33 gives 3, while 60
    // / 30 = 2 gives 3.
    if (n % 2 == 0) n += 1;
    return n;
}

void writeCirrusShadowBrdf(Context& c) {
    VQR_Retrieval& p = c.p;
    Config& cfg = c.cfg;
    Logger& log = c.log;

    // This notice is for cirrus removal requested in the configuration but ended at 0 by the
    // retrieval. A cirrus band number of 0 separates the two reasons.
    if (p._icirrus == 0 && cfg.getReal("icirrus") > 0) {
        if (p._cirrus_band == 0) {
            log.info("Notice: cirrus removal was canceled: no cirrus band available");
        } else {
            log.info("Notice: cirrus removal was canceled: no significant cirrus found");
            log.info("or average water vapor column of scene below threshold = %03s [cm]", p._wv_thr_cirrus * 0.001);
        }
        log.info("");
    }

    if (p._icirrus > 0) {
        log.info("Cirrus Detection and Removal ");
        log.info("Cirrus band at %8.4f [micron]",
                 wavelengthOfChannel(wavelengths(p), static_cast<double>(p._cirrus_band)));
        // The height and 945 nm transmittance are printed only when the transmittance is below 1.
        if (p._trwv945 < 1.0) {
            log.info("Approx. cirrus height = %4.1f [km]", p._h1_cirrus);
            log.info("Transmittance (sun-cirrus-sensor) at 945 nm = %5.3f", p._trwv945);
        }
    }

    if (p._icl_shadow == 0 && cfg.getReal("icl_shadow") > 0) {
        log.info("Notice: de-shadowing was canceled ");
        log.info("Reason: numerical problems of matrix inversion or bad histogram (unscaled shadow fct)");
        log.info("or too few shadow pixels");
        if (p._iwat_shd == 0) {
            log.info("Another reason might be: shadow/land areas are wrongly put into the water class");
            log.info("and water pixels are excluded. You may try to include these pixels as land.");
            log.info("(see prompt in interactive mode or set self._iwat_shd=1 in the \".inn\" file)");
        }
    }

    // This uses the same condition that lets writeClosing write the BRDF details.
    log.info(p._iter_terrain > 0 && p._ibrdf > 0 ? "BRDF correction: yes" : "BRDF correction: no");
}

void writeSubScene(Context& c) {
    VQR_Retrieval& p = c.p;
    c.log.info("Sub-scene " + std::to_string(p._mode_tiling) + "of " + std::to_string(p._ntx_nty));
    c.log.info("Input self._visibility [km] = %6.1f", c.cfg.get("visibility"));
    c.log.info("Final self._visibility [km] = %6.1f", p._visib);
}

void writeSettings(Context& c) {
    VQR_Retrieval& p = c.p;
    Config& cfg = c.cfg;
    Logger& log = c.log;

    log.info("Pixel size [m] = %7.2f", cfg.get("pixelsize"));
    const Value cellsize = cfg.get("cellsize");
    log.info("Cell size [km*km] = %7.1f x %7.1f (in column/line direction)", cellsize, twice(cellsize));

    // The table is written only when the band count from _first_band through _n_bands is below 10.
    // The rows stop before _n_bands, so first 0 and _n_bands 8 list bands 0 to 7.
    if (p._n_bands - p._first_band + 1 < 10) {
        log.info("band _c0 c1 [mW/cm2 sr micron]");
        // _n_bands1 is updated only on this branch.
        p._n_bands1 = p._n_bands;
        for (int64_t k = p._first_band; k < p._n_bands; ++k) {
            // The check sits inside the loop, so an empty band range never needs the calibration
            // arrays.
            if (!p._c0 || !p._c1) throw TypeError("band calibration: _c0 or _c1 holds no value");
            const auto at = static_cast<double>(k);
            log.info("%6d %15.5e %15.5e", k, elementAt(*p._c0, at, "_c0"), elementAt(*p._c1, at, "_c1"));
        }
    }

    if (p._n_bands_all > p._n_bands_min_interp) {
        log.info("self.config.intpol760 (interpolation of bands in 760 nm O2 region, 0=no, 1=yes) = " +
                 pystr(cfg.get("intpol760")));
        log.info("self.config.intpol725_825 (interpol. of bands in 725/ 825 nm wv region 0=no, 1=yes) = " +
                 pystr(cfg.get("intpol725_825")));
        log.info("self.config.intpol940_1130 (interpol. of bands in 940/1130 nm wv region 0=no, 1=yes) = " +
                 pystr(cfg.get("intpol940_1130")));
        log.info("self.config.intpol1400 (interpol. of bands in 1400/1900 nm wv region 0=no, 1=yes) = " +
                 pystr(cfg.get("intpol1400")));
        // The cirrus note appears only when interpolation was initially 0 and is now 1 while
        // cirrus removal is active.
        if (p._icirrus > 0 && cfg.getReal("intpol940_1130_ini") == 0 && cfg.getReal("intpol940_1130") == 1)
            log.info("Note: cirrus removal requires interpolation: input \"no interpolation\" was reset");
    }

    const double iwaterwv = cfg.getReal("iwaterwv");
    // The water-vapour settings and results are written only for codes above 0 up to 3. Code 4
    // appears only in writeResults.
    if (iwaterwv > 0 && iwaterwv <= 3) {
        log.info("iwv_watermask (water vapor for water pixels) = %d", cfg.get("iwv_watermask"));
        log.info("0=water vapor also calculated over water ");
        log.info("1=average of land wv used for water pixels");
        log.info("2=line average of land pixels used for water pixels");
        const Value smooth = cfg.get("smooth_wvmap");
        const int64_t n = smoothingBox(cfg.getReal("smooth_wvmap"), cfg.getReal("pixelsize"));
        log.info("Smooth water vapor map, box size [meter] = %6.1f (%d*%d pixels)", smooth, n, n);
        writeWaterVapourResults(c);
    }
}

}  // namespace vqr::report
