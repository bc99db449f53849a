/*
 * Builds the 8-bit BRDF factor maps from a factor G per pixel. G comes from the ratio of cos i to
 * the cosine of the threshold angle, taken linearly or as a square root by code. It is then
 * replaced by power laws on vegetation pixels, set to 1 on background pixels and encoded with
 * encodeFactor. The vegetation callback sees G before those replacements.
 */
#include "reflectance/brdf_maps.h"

#include <algorithm>
#include <cmath>

namespace vqr {

namespace {

// factor × scale + 0.5, truncated; a factor without a number means no correction.
uint8_t encodeFactor(double f, double scale) {
    // Example with scale 255: 0.4 gives 102.5, stored as 102; factors above 1 give 255 and
    // negative ones 0.
    if (std::isnan(f)) return static_cast<uint8_t>(scale);
    f = std::min(f, 1.0);
    const double v = f * scale + 0.5;
    return v <= 0.0 ? uint8_t{0} : static_cast<uint8_t>(v);
}

// NumPy's maximum: NaN in either argument gives NaN.
double npMax(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? NAN : std::max(a, b); }

}  // namespace

BrdfMaps brdfFactorMaps(const NdArray<uint8_t>& cbeta, int64_t ibrdf, double beta_thr, double thr_g, double sc_bet,
                        const PixelList* background, const std::function<PixelList(const NdArray<double>&)>& vegetation) {
    BrdfMaps m;
    if (ibrdf <= 0) return m;
    const double sc1 = 1.0 / sc_bet;
    const double cosThr = std::cos(beta_thr * (M_PI / 180.0));
    const bool linear = ibrdf == 1 || ibrdf == 11 || ibrdf == 12;
    const bool root = ibrdf == 2 || ibrdf == 21 || ibrdf == 22;
    if ((!linear && !root) || !(beta_thr < 90.0) || !(cosThr > 0.0)) {
        m.ga = NdArray<uint8_t>(cbeta.shape(), static_cast<uint8_t>(sc_bet));
        return m;
    }

    const int64_t n = cbeta.size();
    auto ratio = [&](int64_t i) { return static_cast<double>(cbeta[i]) * sc1 / cosThr; };
    NdArray<double> g = NdArray<double>::uninit(cbeta.shape());  // written in full below
    for (int64_t i = 0; i < n; ++i) {
        const double r = ratio(i);
        g[i] = linear ? npMax(r, thr_g) : npMax(std::sqrt(std::max(r, 0.0)), thr_g);
    }

    PixelList veg;
    // Past the code filter above, only 11, 12, 21 and 22 reach this call.
    if (ibrdf > 10) veg = vegetation(g);
    m.cnt_vege = static_cast<int64_t>(veg.size());

    NdArray<double> nir;
    if (m.cnt_vege > 0) {
        nir = g;
        // Codes ending in 1 take the NIR factor as the 0.3333 power of the ratio, and those ending
        // in 2 the ratio itself; both are floored at thr_g like G.
        const double e = (ibrdf % 10 == 1) ? 0.3333 : 1.0;
        for (int64_t i : veg) {
            const double rv = std::max(ratio(i), 0.0);
            g[i] = npMax(std::pow(rv, 0.75), thr_g);
            nir[i] = npMax(e == 1.0 ? rv : std::pow(rv, e), thr_g);  // pow(x, 1) is x, NaN included
        }
    }
    // Background runs after vegetation, so a pixel in both lists gets factor 1.
    if (background) {
        for (int64_t i : *background) {
            g[i] = 1.0;
            if (m.cnt_vege > 0) nir[i] = 1.0;
        }
    }

    m.ga = NdArray<uint8_t>::uninit(cbeta.shape());
    for (int64_t i = 0; i < n; ++i) {
        m.ga[i] = encodeFactor(g[i], sc_bet);
        if (m.ga[i] < sc_bet) ++m.cnt_brdf;
    }
    if (m.cnt_vege > 0) {
        m.ga_nir = NdArray<uint8_t>::uninit(cbeta.shape());
        for (int64_t i = 0; i < n; ++i) m.ga_nir[i] = encodeFactor(nir[i], sc_bet);
    }
    return m;
}

}  // namespace vqr
