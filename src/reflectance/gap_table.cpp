/*
 * Builds the absorption-gap table for the second reflectance pass from region counts, region
 * channel lists, window wavelengths and window channel numbers. gapTableFromRegions sets the gap
 * count, the gap-band list and the first and last band of each gap row. gapWindowStates then sets
 * the window states and may apply the few-band 1400 nm rule, which overwrites the list, every
 * state and row 2. Both fill the same GapTable, so the rule's list and row 2 win over what the
 * first call wrote.
 */
#include "reflectance/gap_table.h"

#include <cmath>

namespace vqr {

namespace {

double regionCount(const GapInput& in, int64_t k) {
    // A region with no entry counts as 0 bands.
    return k < in.iabs_region.size() ? in.iabs_region[k] : 0.0;
}

// Channel numbers above 0 of region row k, in list order.
std::vector<int64_t> regionChannels(const GapInput& in, int64_t k) {
    std::vector<int64_t> out;
    // Without a 2-D table or a row k, the region has no channels.
    if (in.iabs_chan.rank() != 2 || k >= in.iabs_chan.rows()) return out;
    for (int64_t j = 0; j < in.iabs_chan.cols(); ++j) {
        const double v = in.iabs_chan(k, j);
        if (v > 0) out.push_back(static_cast<int64_t>(v));
    }
    return out;
}

// Stores (first, last) in row k in the table's element type.
void setRow(Raster& gap, int64_t k, int64_t first, int64_t last) {
    // A table holding int8 gets int8 values; any other table is treated as uint8.
    if (gap.holds<int8_t>()) {
        auto& g = gap.get<int8_t>();
        g(k, 0) = static_cast<int8_t>(first);
        g(k, 1) = static_cast<int8_t>(last);
    } else {
        auto& g = gap.get<uint8_t>();
        g(k, 0) = static_cast<uint8_t>(first);
        g(k, 1) = static_cast<uint8_t>(last);
    }
}

void append(NdArray<int64_t>& list, const std::vector<int64_t>& values) {
    // The list is rebuilt from a copy, so appending costs a full copy each time.
    std::vector<int64_t> v = list.toVector();
    v.insert(v.end(), values.begin(), values.end());
    list = NdArray<int64_t>::fromVector(std::move(v));
}

}  // namespace

void gapTableFromRegions(const GapInput& in, GapTable& t) {
    double sum = 0.0;
    for (int64_t k = 0; k < 4; ++k) sum += regionCount(in, k);
    const double tr = std::trunc(sum);
    // Counts that sum to a NaN, an infinity or a value outside int16 give nw 0; counts 3, 2, 0, 4
    // give nw 9.
    t.nw = (std::isfinite(tr) && tr >= -32768.0 && tr <= 32767.0) ? static_cast<int64_t>(static_cast<int16_t>(tr)) : 0;
    t.nch_wvp = NdArray<int64_t>::zeros(Shape{in.n_bands_all});
    // With no gap bands, the uint8 zero table and the zero list stay as they are.
    if (t.nw < 1) return;

    // Rows that no later step sets keep -1 for "no band".
    t.gap = Raster(NdArray<int8_t>(Shape{4, 2}, int8_t{-1}));
    if (in.intpol940_1130 > 0) {
        const std::array<double, 2>* windows[2] = {&in.wl940a, &in.wl1130a};
        for (int64_t row = 0; row < 2; ++row) {
            std::vector<int64_t> pos;
            for (int64_t p = in.first_band; p < in.n_bands && p < static_cast<int64_t>(in.wvlsen.size()); ++p) {
                const double w = in.wvlsen[static_cast<size_t>(p)];
                if ((*windows[row])[0] <= w && w <= (*windows[row])[1]) pos.push_back(p);
            }
            // A single band in a window makes no gap row.
            if (pos.size() > 1) {
                // The 940 nm row replaces the zeros the list starts with; the 1130 nm row appends.
                if (row == 0) t.nch_wvp = NdArray<int64_t>::fromVector(pos);
                else append(t.nch_wvp, pos);
                setRow(t.gap, row, pos.front(), pos.back());
            }
        }
    }
    if (in.intpol1400 > 0) {
        for (int64_t k = 2; k < 4; ++k) {
            const std::vector<int64_t> ch = regionChannels(in, k);
            if (ch.size() > 1) {
                std::vector<int64_t> pos;
                // Channel numbers count from 1, so channels 5, 6, 7 become positions 4, 5, 6 and
                // row k holds (4, 6).
                for (int64_t c : ch) pos.push_back(c - 1);
                append(t.nch_wvp, pos);
                setRow(t.gap, k, pos.front(), pos.back());
            }
        }
    }
}

void gapWindowStates(const GapInput& in, GapTable& t) {
    t.chan2win = NdArray<double>(Shape{4}, 1.0);
    // A window with no channels gets state 0; one with both channels gets state 2; one channel
    // leaves state 1.
    if (in.ch940w1 + in.ch940w2 == 0) t.chan2win[0] = 0.0;
    if (in.ch1130w1 + in.ch1130w2 == 0) t.chan2win[1] = 0.0;
    if (in.ch940w1 > 0 && in.ch940w2 > 0) t.chan2win[0] = 2.0;
    if (in.ch1130w1 > 0 && in.ch1130w2 > 0) t.chan2win[1] = 2.0;
    for (int64_t k = 2; k < 4; ++k) {
        const double count = regionCount(in, k);
        if (!(count > 0)) continue;
        // Checks the region's last listed channel, found by the region's band count.
        const int64_t last = static_cast<int64_t>(count) - 1;
        if (in.iabs_chan.rank() != 2 || k >= in.iabs_chan.rows() || last >= in.iabs_chan.cols()) continue;
        // State 2 holds only when bands remain after that last channel.
        if (static_cast<double>(in.n_bands) > in.iabs_chan(k, last)) t.chan2win[k] = 2.0;
    }

    std::vector<int64_t> s, l, r;
    for (size_t p = 0; p < in.wvlsen.size(); ++p) {
        const double w = in.wvlsen[p];
        if (1.25 <= w && w <= 1.5) s.push_back(static_cast<int64_t>(p));
        if (w < 1.25) l.push_back(static_cast<int64_t>(p));
        if (w > 1.5) r.push_back(static_cast<int64_t>(p));
    }
    // Wavelengths 1.2, 1.3 and 1.6 µm give s {1}, l {0} and r {2}, so row 2 holds (0, 2).
    if (!s.empty() && in.n_bands_all < in.n_bands_min_interp && !l.empty() && !r.empty()) {
        t.chan2win = NdArray<double>(Shape{4}, 2.0);
        t.nch_wvp = NdArray<int64_t>::fromVector(s);
        t.setIntpol1400 = true;
        setRow(t.gap, 2, l.back(), r.front());
    }
}

}  // namespace vqr
