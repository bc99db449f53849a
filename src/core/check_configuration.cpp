#include "core/check_configuration.h"

#include <algorithm>

namespace vqr {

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

double betaThreshold(double s) {
    if (s < 35.0) return s + 25.0;
    if (s < 45.0) return s + 20.0;
    if (s < 50.0) return s + 15.0;
    if (s < 60.0) return s + 10.0;
    return std::max(s + 5.0, 70.0);
}

ChannelSet completeChannelSet(ChannelSet set) {
    if (set[0] == 0) set[0] = set[1];
    if (set[5] == 0) set[5] = set[4];
    set[3] = std::max(set[3], set[2]);
    return set;
}

void applyBandWindows(const std::vector<double>& wvlsen, int64_t first_band, int64_t n_bands, WvChannels& ch,
                      double& w995) {
    const auto count = [&](auto pred) {
        int64_t n = 0;
        const int64_t end = std::min<int64_t>(n_bands, static_cast<int64_t>(wvlsen.size()));
        for (int64_t i = std::max<int64_t>(first_band, 0); i < end; ++i)
            if (pred(wvlsen[static_cast<size_t>(i)])) ++n;
        return n;
    };
    if (count([](double l) { return 0.899 <= l && l <= 0.97; }) == 0)
        ch.ch940a1 = ch.ch940a2 = ch.ch940w1 = ch.ch940w2 = 0;

    int64_t n = count([](double l) { return 0.85 <= l && l < 0.899; });
    if (n == 0) n = count([](double l) { return 0.82 <= l && l < 0.899; });
    if (n > 0 && ch.ch940w2 > 0 && ch.ch940w2 <= static_cast<int64_t>(wvlsen.size()) &&
        wvlsen[static_cast<size_t>(ch.ch940w2 - 1)] < 0.99)
        ch.ch940w2 = 0;

    if (count([](double l) { return 1.11 <= l && l <= 1.155; }) == 0)
        ch.ch1130a1 = ch.ch1130a2 = ch.ch1130w1 = ch.ch1130w2 = 0;

    if (count([](double l) { return 0.995 <= l && l <= 1.09; }) > 0) w995 = 0.995;
    else if (count([](double l) { return 0.99 <= l && l <= 1.09; }) > 0) w995 = 0.99;
}

}  // namespace vqr
