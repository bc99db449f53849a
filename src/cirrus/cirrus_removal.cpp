/*
 * Builds the removal rule for one band of the processor. The cirrus factor comes from the variant
 * if it gives one, else it is interpolated from the γ table at the band's wavelength, else it
 * stays 0. c0, c1 and Es are then read at the same list position, d2 from the configuration, and
 * the zenith's cosine is taken in single precision.
 */
#include "cirrus/cirrus_removal.h"

#include "cirrus/cirrus_common.h"
#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "numerics/interpolation.h"

namespace vqr {

CirrusRemoval CirrusRemoval::forBand(const VQR_Retrieval& p, int64_t position, float solze_deg,
                                     const CirrusRemovalVariant& variant) {
    const double wvl = cirrus::bandEntry(p._wvlsen, "_wvlsen", position);
    double gamma = 0.0;  // a table never built counts as the factor 0
    if (variant.gamma) {
        gamma = *variant.gamma;
    } else if (!isPlaceholder(p._arr_gamma) && !isPlaceholder(p._wvl_gamma)) {
        gamma = interpol(p._arr_gamma, p._wvl_gamma, NdArray<double>{wvl})[0];
    }
    // The negated comparison also rejects NaN. The constructor checks γ again, but this message
    // names the band and its wavelength.
    if (!(gamma > 0.0) || !std::isfinite(gamma))
        throw DomainError("cirrus removal: cirrus factor " + std::to_string(gamma) + " of band " +
                          std::to_string(bandNumber(p, position)) + " (" + std::to_string(wvl) +
                          " um) is not positive");
    const double c0 = cirrus::bandEntry(p._c0, "_c0", position);
    const double c1 = cirrus::bandEntry(p._c1, "_c1", position);
    const double es = cirrus::bandEntry(p._es, "_es", position);
    const double d2 = p.get_config()->getReal("d2");
    // The single-precision cosine is kept here and is widened to double only inside the
    // constructor.
    return CirrusRemoval(gamma, c0, c1, es, d2, cosSolarZenith(solze_deg), variant.rho_divisor);
}

}  // namespace vqr
