/*
 * Standalone rules for haze removal over land, each a function of its arguments alone except
 * mergeVisibility, which lowers the reference-pixel indices in place. No state is shared between
 * them, so they can be called in any order.
 */
#include "haze/haze_rules.h"

#include <algorithm>
#include <cmath>

#include "interfaces/errors.h"

namespace vqr::haze {

// Example: pixel size 20 gives q = 50, the halves of a 1000 x 1000 tile leave 50, and the even
// value drops to 49. A negative pixel size clamps to 3, a NaN one gives 51.
int64_t boxSize(double pixelsize, int64_t rows, int64_t cols, int64_t nadj) {
    // Clamped before the narrowing: a pixel size of 0 (or tiny) gives the largest box.
    const double q = 1000.0 / pixelsize;
    int64_t nf = std::isnan(q) ? 51 : static_cast<int64_t>(std::clamp(q, 3.0, 51.0));
    // A tile too small for the box is still given at least 3, so a tile 8 columns wide yields 4
    // and then 3.
    nf = std::max(std::min({nf, cols / 2, rows / 2}), int64_t{3});
    if (nf % 2 == 0) nf -= 1;
    if (nadj <= 1) nf = 1;
    return nf;
}

// The 0.01 floor on the denominator keeps the index finite when both reflectances are zero or
// cancel.
bool isVegetation(double red, double nir) {
    const double ndvi = (nir - red) / std::max(nir + red, 0.01);
    return ndvi > 0.5 && nir > 0.1 && nir <= 0.35;
}

VegetationDecision decide(const VegetationSums& haze, const VegetationSums& clear) {
    VegetationDecision d;
    if (haze.count >= 1000) {
        d.deltv1 = haze.green / static_cast<double>(haze.count) - haze.red / static_cast<double>(haze.count);
        d.deltv2 = clear.count > 1000 ? clear.green / static_cast<double>(clear.count) - clear.red / static_cast<double>(clear.count)
                                      : d.deltv1;
    }
    // With fewer than 1000 haze pixels both margins stay 0.02 and nothing is withdrawn; with too
    // little clear land deltv2 equals deltv1, which also never withdraws. Example: deltv1 = -0.002
    // against deltv2 = 0.01 withdraws.
    d.withdraw = d.deltv1 < 0.005 && d.deltv1 < d.deltv2 - 0.005;
    return d;
}

int64_t capTopLevel(int64_t datyp, int64_t haze_band, std::optional<int64_t> ihot_dynr, int64_t cl, int64_t hi) {
    // An absent dynamic-range flag, or one other than 1 or 2, leaves the top level as given.
    if (!ihot_dynr || (*ihot_dynr != 1 && *ihot_dynr != 2)) return hi;
    const bool small = *ihot_dynr == 1;
    if (datyp == 1) {
        const int64_t low = haze_band > 0 ? 14 : 20, high = haze_band > 0 ? 22 : 35;
        if (small) return hi > cl + low ? cl + low : hi;
        // The large range both raises and caps: datyp 1, haze_band 0, cl 10 and hi 25 give 30.
        if (hi < cl + low) hi = cl + low;
        return hi > cl + high ? cl + high : hi;
    }
    // Other data types are capped only when hi exceeds cl + 50, so for the small range an hi
    // between cl + 21 and cl + 50 passes unchanged.
    if (hi > cl + 50) return small ? cl + 21 : cl + 50;
    return hi;
}

std::optional<int64_t> lowBound(const std::vector<int64_t>& counts, int64_t n) {
    if (counts.empty()) return std::nullopt;
    const auto t1 = static_cast<int64_t>(0.001 * static_cast<double>(n));
    const auto t2 = static_cast<int64_t>(0.02 * static_cast<double>(*std::max_element(counts.begin(), counts.end())));
    std::optional<int64_t> b1, b2;
    // The scan stops once both bins are found. Example: counts {0, 3, 50, 200} and n = 2000 give
    // thresholds 2 and 4, bins 1 and 2, result 1.
    for (size_t k = 0; k < counts.size() && !(b1 && b2); ++k) {
        if (!b1 && counts[k] > t1) b1 = static_cast<int64_t>(k);
        if (!b2 && counts[k] > t2) b2 = static_cast<int64_t>(k);
    }
    if (!b1) return b2;
    return std::min(*b1, *b2);
}

int64_t compressedBinWidth(double mean, double sigma, double vmax) {
    const double u = std::min(mean + 2.5 * sigma, vmax);
    // Adding 0.5 before truncation rounds: u = 2000 gives 8.34 and width 8. The negated test also
    // returns 1 for NaN.
    const double w = u / 255.0 + 0.5;
    if (!(w >= 1.0)) return 1;
    return static_cast<int64_t>(std::min(w, 32767.0));
}

MergedVisibility mergeVisibility(NdArray<uint8_t>& ivisrpix, int64_t meanvi_save) {
    if (ivisrpix.size() == 0) throw DomainError("no reference-pixel visibility index to merge");
    double sum = 0.0;
    for (uint8_t v : ivisrpix) sum += v;
    const auto meanvis = static_cast<float>(sum / static_cast<double>(ivisrpix.size()));
    MergedVisibility m;
    m.meanvi_ddv = static_cast<uint8_t>(meanvis + 0.5f);
    if (meanvi_save < m.meanvi_ddv) {
        const int64_t shift = meanvi_save - m.meanvi_ddv;
        double merged = 0.0;
        for (uint8_t& v : ivisrpix) {
            // Only indices above the kept scene index drop, by the gap between the two means.
            // Example: {10, 30, 50} with meanvi_save 20 gives mean 30 and shift -10, so {10, 20,
            // 40} and merged 23.
            if (v > meanvi_save) v = static_cast<uint8_t>(std::max<int64_t>(v + shift, 0));
            merged += v;
        }
        m.meanvi = static_cast<uint8_t>(merged / static_cast<double>(ivisrpix.size()) + 0.5);
    } else {
        m.meanvi = m.meanvi_ddv;
    }
    return m;
}

}  // namespace vqr::haze
