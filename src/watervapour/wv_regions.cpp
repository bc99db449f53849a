/*
 * Chooses the window and absorption bands of the 940 nm and 1130 nm water-vapour regions, builds
 * the per-region band tables, narrows the configured 940 and 1130 nm intervals to the chosen
 * windows, marks the bands a water-vapour region touches and, for model 2, derives the reference
 * and measurement channel lists. The free functions work on plain vectors and a WvChannels record,
 * which they read and may change. wv_regions_940_1130_hx copies the processor's band parameters
 * and channel numbers into these and calls wvRegions, the two interval narrowings,
 * markWvDependentBands and wvChannelLists in that order. After each call that may change the
 * channel numbers, it writes them back to the object, and it writes narrowed limits back to the
 * configuration. Window choice takes two calls: a call with ch940w1 at 0 only picks the windows.
 */
#include "watervapour/wv_regions.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "interfaces/errors.h"

namespace vqr {
namespace {

using Row = std::vector<double>;

// Wavelength of band number k (1-based).
double wavelength(const std::vector<double>& wvlsen, int64_t k, const char* what) {
    // k counts from 1; 0 or a number past the band count raises IndexError naming `what`.
    if (k < 1 || k > static_cast<int64_t>(wvlsen.size()))
        throw IndexError(std::string(what) + ": band number " + std::to_string(k) + " outside the " +
                         std::to_string(wvlsen.size()) + " bands");
    return wvlsen[static_cast<size_t>(positionOfChannel(k))];
}

// Band numbers (offset from `first` plus 1) of the indices first .. end-1 whose wavelength passes.
template <class Pred>
std::vector<int64_t> bandsWhere(const std::vector<double>& wvlsen, int64_t first, int64_t end, Pred pred) {
    std::vector<int64_t> out;
    // The end is clamped to the wavelength count and the start to 0, so a range past the bands
    // gives fewer matches instead of reading beyond the vector.
    end = std::min<int64_t>(end, static_cast<int64_t>(wvlsen.size()));
    for (int64_t i = std::max<int64_t>(first, 0); i < end; ++i)
        if (pred(wvlsen[static_cast<size_t>(i)])) out.push_back(channelOfPosition(i - first));
    return out;
}

// The found bands with the first replaced by `x` and the last by `y`, distinct, ascending.
// A none (0) is not a band and never enters the row: readers take the row's first entry as
// a band number.
Row windowRow(const std::vector<int64_t>& found, int64_t x, int64_t y) {
    // Example: found {5, 6, 7} with x = 6 and y = 9 becomes {6, 6, 9}, then {6, 9}. With fewer
    // than two found bands, the row is just {x, y} without any 0.
    std::vector<int64_t> entries(found);
    entries.resize(std::max<size_t>(found.size(), 2), 0);
    entries.front() = x;
    entries.back() = y;
    std::set<int64_t> distinct;
    for (int64_t e : entries)
        if (e > 0) distinct.insert(e);
    return Row(distinct.begin(), distinct.end());
}

Row toRow(const std::vector<int64_t>& bands) { return Row(bands.begin(), bands.end()); }

// Five rows cut to the widest count of positive entries (at least 1), each keeping its first
// that many entries.
NdArray<double> cut(const std::array<Row, 5>& rows) {
    // Example: rows with 3, 0, 2, 0 and 0 positive entries give a 5 x 3 table, and rows 1, 3 and 4
    // are all zero.
    std::array<int64_t, 5> positives{};
    int64_t width = 1;
    for (size_t r = 0; r < rows.size(); ++r) {
        positives[r] = std::count_if(rows[r].begin(), rows[r].end(), [](double v) { return v > 0.0; });
        width = std::max(width, positives[r]);
    }
    NdArray<double> table(Shape{5, width}, 0.0);
    for (size_t r = 0; r < rows.size(); ++r)
        for (int64_t c = 0; c < positives[r]; ++c) table(static_cast<int64_t>(r), c) = rows[r][static_cast<size_t>(c)];
    return table;
}

// Inclusive: run(3, 5) is {3, 4, 5}, and run(5, 3) is empty.
std::vector<int32_t> run(int64_t first, int64_t last) {
    std::vector<int32_t> out;
    for (int64_t k = first; k <= last; ++k) out.push_back(static_cast<int32_t>(k));
    return out;
}

}  // namespace

WvRegionTables wvRegions(const WvRegionInput& in, WvChannels& ch) {
    const auto& wl = in.wvlsen;
    const int64_t first = in.first_band;
    const int64_t choiceEnd = in.n_bands;     // automatic choice, rows 2 and 3
    const int64_t rowEnd = in.n_bands + 1;    // rows of the 940 nm region: one index further
    std::array<Row, 5> abs, win;

    // Outside iwaterwv 1..3 only the 1400 and 1900 nm rows are filled. Absorption rows 1 and 4 and
    // window rows 2 to 4 stay empty under any setting, so their counts are 0.
    if (in.iwaterwv >= 1 && in.iwaterwv <= 3) {
        if (ch.ch940w1 == 0) {
            // Chosen here, the rows follow in the next call.
            ch.ch940w2 = 0;
            // Lower window: the last band in [0.85, 0.899) um; upper window: the first band in
            // [1.0, 1.08) um from 0.995. A window left at 0 means no band matched.
            const auto w1 = bandsWhere(wl, first, choiceEnd, [](double x) { return 0.85 <= x && x < 0.899; });
            if (!w1.empty()) ch.ch940w1 = w1.back();
            const auto w2 = bandsWhere(wl, first, choiceEnd, [](double x) { return 0.995 <= x && x < 1.08; });
            if (!w2.empty()) ch.ch940w2 = w2.front();
        } else if (ch.ch940w1 > 0 && ch.ch940a1 >= 1 && ch.ch940a2 >= 1) {
            const double lo = wavelength(wl, ch.ch940a1, "ch940a1");
            const double hi = wavelength(wl, ch.ch940a2, "ch940a2");
            abs[0] = toRow(bandsWhere(wl, first, rowEnd, [&](double x) { return lo <= x && x <= hi; }));

            auto found = bandsWhere(wl, first, rowEnd, [](double x) { return 0.85 <= x && x <= 0.899; });
            // The lower edge widens to 0.82 um only when no band lies in [0.85, 0.899].
            if (found.empty()) found = bandsWhere(wl, first, rowEnd, [](double x) { return 0.82 <= x && x < 0.899; });
            win[0] = windowRow(found, ch.ch940w1, ch.ch940w1);

            if (ch.ch940w2 > 0) {
                const double w995 = in.w995;
                found = bandsWhere(wl, first, rowEnd, [&](double x) { return w995 <= x && x <= 1.095; });
                // Row 1 runs from the upper 940 window to the lower 1130 window. A ch1130w1 still
                // at 0 here drops out, and that includes a call that picks it further down.
                win[1] = windowRow(found, ch.ch940w2, ch.ch1130w1);
            }
        }
        if (ch.ch1130w1 == 0) {
            ch.ch1130w2 = 0;
            const double w995 = in.w995;
            // Lower 1130 window: the last band in [w995, 1.095); upper: the first band in [1.18,
            // 1.255).
            const auto w1 = bandsWhere(wl, first, choiceEnd, [&](double x) { return w995 <= x && x < 1.095; });
            if (!w1.empty()) ch.ch1130w1 = w1.back();
            const auto w2 = bandsWhere(wl, first, choiceEnd, [](double x) { return 1.18 <= x && x < 1.255; });
            if (!w2.empty()) ch.ch1130w2 = w2.front();
        }
    }

    // The 1400 nm and 1900 nm limits are compared as single-precision values.
    const std::array<std::array<float, 2>, 2> limits{{
        {static_cast<float>(in.wl1400a[0]), static_cast<float>(in.wl1400a[1])},
        {static_cast<float>(in.wl1900a[0]), static_cast<float>(in.wl1900a[1])},
    }};
    // Rows 2 and 3 search the automatic-choice range, one index shorter than the 940 rows.
    for (size_t r = 0; r < 2; ++r) {
        const double lo = limits[r][0], hi = limits[r][1];
        abs[2 + r] = toRow(bandsWhere(wl, first, choiceEnd, [&](double x) { return lo <= x && x <= hi; }));
    }

    WvRegionTables t;
    t.iabs_region = NdArray<double>(Shape{5}, 0.0);
    t.iwin1_region = NdArray<double>(Shape{5}, 0.0);
    for (int64_t r = 0; r < 5; ++r) {
        // Region counts are the full row lengths, taken before cut trims the rows.
        t.iabs_region[r] = static_cast<double>(abs[static_cast<size_t>(r)].size());
        t.iwin1_region[r] = static_cast<double>(win[static_cast<size_t>(r)].size());
    }
    t.iabs_chan = cut(abs);
    t.iwin1_chan = cut(win);
    return t;
}

void narrowInterval940(const std::vector<double>& wvlsen, double w995, WvChannels& ch, std::array<double, 2>& wl940a) {
    if (ch.ch940w1 <= 0) return;
    // The band after window 1 (band number used as index); past the last band, 0.88 um.
    double s = 0.88;
    // s = min(wvlsen[ch940w1], 0.88), and the lower limit becomes max(configured, s). Example: an
    // entry of 0.865 turns a configured 0.86 into 0.865 but leaves a configured 0.87.
    if (ch.ch940w1 < static_cast<int64_t>(wvlsen.size())) s = std::min(wvlsen[static_cast<size_t>(ch.ch940w1)], 0.88);
    if (wl940a[0] > s) s = wl940a[0];
    wl940a[0] = s;

    // An upper window not above the lower one is dropped, and the 0 is written back to ch.
    if (ch.ch940w2 <= ch.ch940w1) ch.ch940w2 = 0;
    if (ch.ch940w2 > 0) {
        // Upper limit = min(wavelength of w2 - 0.001, configured upper, w995).
        double e = wavelength(wvlsen, ch.ch940w2, "ch940w2") - 0.001;
        if (wl940a[1] < e) e = wl940a[1];
        if (e > w995) e = w995;
        wl940a[1] = e;
    }
}

void narrowInterval1130(const std::vector<double>& wvlsen, WvChannels& ch, std::array<double, 2>& wl1130a) {
    if (ch.ch1130w1 <= 0) return;
    // Lower limit = max(wavelength of w1 + 0.001, 1.08, configured lower); e.g. w1 at 1.06 with
    // 1.07 configured gives 1.08.
    double s = wavelength(wvlsen, ch.ch1130w1, "ch1130w1") + 0.001;
    if (s < 1.08) s = 1.08;
    if (wl1130a[0] > s) s = wl1130a[0];
    wl1130a[0] = s;

    // As for 940, an upper window not above the lower one becomes 0 in ch.
    if (ch.ch1130w2 <= ch.ch1130w1) ch.ch1130w2 = 0;
    if (ch.ch1130w2 > 0) {
        // Upper limit = min(wavelength of w2 - 0.001, configured upper, 1.195).
        double e = wavelength(wvlsen, ch.ch1130w2, "ch1130w2") - 0.001;
        if (wl1130a[1] < e) e = wl1130a[1];
        if (e > 1.195) e = 1.195;
        wl1130a[1] = e;
    }
}

void markWvDependentBands(const std::vector<double>& wvlsen, const std::vector<double>& fwhm, double w995,
                          int64_t n_bands_all, std::vector<double>& wvdepend) {
    // A missing mask, or one whose first entry is not positive, restarts as n_bands_all zeros.
    // Otherwise its marks stay, and this only adds more.
    if (wvdepend.empty() || wvdepend[0] <= 0.0) wvdepend.assign(static_cast<size_t>(std::max<int64_t>(n_bands_all, 0)), 0.0);
    // Region bounds in single precision, compared with double band edges.
    const std::array<std::array<float, 2>, 6> regions{{
        {0.70f, 0.74f}, {0.80f, 0.84f}, {0.89f, static_cast<float>(w995)},
        {1.075f, 1.24f}, {1.29f, 2.11f}, {2.26f, 2.6f},
    }};
    for (const auto& region : regions) {
        const double lo = region[0], hi = region[1];
        for (size_t b = 0; b < wvlsen.size(); ++b) {
            if (b >= fwhm.size())
                throw IndexError("fwhm has " + std::to_string(fwhm.size()) + " entries for " +
                                 std::to_string(wvlsen.size()) + " bands");
            // A band spans wavelength ± fwhm and is marked when that span overlaps the region
            // strictly; e.g. 0.745 with fwhm 0.01 spans 0.735..0.755, which meets 0.70..0.74.
            if (wvlsen[b] + fwhm[b] > lo && wvlsen[b] - fwhm[b] < hi) {
                if (b >= wvdepend.size())
                    throw IndexError("_band_index_wvdepend has no entry for band index " + std::to_string(b));
                wvdepend[b] = 1.0;
            }
        }
    }
}

WvChannelLists wvChannelLists(const std::vector<double>& wvlsen, int64_t iwaterwv, const ChannelSet& ch940,
                              const ChannelSet& ch1130, const WvChannels& ch) {
    // iwaterwv 1 and 3 use the 940 set, any other value the 1130 set.
    const bool use940 = iwaterwv == 1 || iwaterwv == 3;
    const ChannelSet& set = use940 ? ch940 : ch1130;
    WvChannelLists lists;

    // A run whose last band lies before its first is empty.
    lists.reference_c = run(set[0], set[1]);
    lists.reference_c2 = run(set[4], set[5]);
    if (set[4] > 0) lists.reference_c.insert(lists.reference_c.end(), lists.reference_c2.begin(), lists.reference_c2.end());
    std::erase_if(lists.reference_c, [](int32_t k) { return k <= 0; });

    // The 940 nm retrieval measures in its first absorption band only.
    if (use940) lists.measure_c = {static_cast<int32_t>(ch.ch940a1)};
    else lists.measure_c = run(ch.ch1130a1, ch.ch1130a2);

    // Band number 0 (an unconfigured set) has no wavelength: no measurement channel then.
    const auto hasWavelength = [&](int64_t k) { return k >= 1 && k <= static_cast<int64_t>(wvlsen.size()); };
    // measure_ch keeps the measurement bands whose wavelength lies between those of the first and
    // last entry, inclusive; for 940 it is ch940a1 alone when that band exists.
    if (!lists.measure_c.empty() && hasWavelength(lists.measure_c.front()) && hasWavelength(lists.measure_c.back())) {
        const double lo = wavelength(wvlsen, lists.measure_c.front(), "measure_c");
        const double hi = wavelength(wvlsen, lists.measure_c.back(), "measure_c");
        for (int32_t k : lists.measure_c) {
            if (!hasWavelength(k)) continue;
            const double l = wavelength(wvlsen, k, "measure_c");
            if (lo <= l && l <= hi) lists.measure_ch.push_back(k);
        }
    }
    return lists;
}

// ---- The bookkeeping on the processor object

namespace {

std::array<double, 2> limitPair(const Config& cfg, const char* key) {
    const std::vector<double> v = cfg.getReals(key);
    if (v.size() < 2) throw ConfigError(std::string("configuration attribute '") + key + "' needs two limits");
    return {v[0], v[1]};
}

// Items 0 and 1 of a configuration list, changed in place; further items stay, and so does
// a limit the narrowing left as it was (an integer limit stays an integer).
void storeLimitPair(Config& cfg, const char* key, const std::array<double, 2>& limits) {
    // Values compare through toReal, so a limit the narrowing left unchanged keeps its integer
    // type. The list's first two items must exist, as limitPair checked earlier.
    Value stored = cfg.get(key);
    Value::List& items = stored.asList();
    for (size_t i = 0; i < 2; ++i)
        if (items[i].toReal() != limits[i]) items[i] = Value(limits[i]);
    cfg.set(key, stored);
}

NdArray<double> numbers(const std::vector<int32_t>& v) { return NdArray<double>::fromVector(std::vector<double>(v.begin(), v.end())); }

}  // namespace

WvChannels wvChannelsOf(const VQR_Retrieval& p) {
    // Field order per region is w1, a1, a2, w2, the same order storeWvChannels writes back.
    return {p._ch940w1, p._ch940a1, p._ch940a2, p._ch940w2, p._ch1130w1, p._ch1130a1, p._ch1130a2, p._ch1130w2};
}

void storeWvChannels(VQR_Retrieval& p, const WvChannels& ch) {
    p._ch940w1 = ch.ch940w1;
    p._ch940a1 = ch.ch940a1;
    p._ch940a2 = ch.ch940a2;
    p._ch940w2 = ch.ch940w2;
    p._ch1130w1 = ch.ch1130w1;
    p._ch1130a1 = ch.ch1130a1;
    p._ch1130a2 = ch.ch1130a2;
    p._ch1130w2 = ch.ch1130w2;
}

void VQR_Retrieval::wv_regions_940_1130_hx() {
    const auto cfg = get_config();
    if (!cfg) throw ConfigError("wv_regions_940_1130_hx: no configuration bound");
    if (!_wvlsen || !_fwhm) throw ConfigError("wv_regions_940_1130_hx: band parameters not loaded");
    const std::vector<double> wvlsen = _wvlsen->toVector();

    WvRegionInput in;
    in.wvlsen = wvlsen;
    in.first_band = _first_band;
    in.n_bands = _n_bands;
    in.iwaterwv = cfg->getInt("iwaterwv");
    in.wl1400a = limitPair(*cfg, "wl1400a");
    in.wl1900a = limitPair(*cfg, "wl1900a");
    in.w995 = _w995;
    WvChannels ch = wvChannelsOf(*this);
    // ch is captured by reference, so each call writes the latest numbers: after wvRegions and
    // again after each narrowing, which may zero an upper window.
    const auto store = [&] { storeWvChannels(*this, ch); };

    WvRegionTables t = wvRegions(in, ch);
    store();
    _iabs_region = std::move(t.iabs_region);
    _iabs_chan = std::move(t.iabs_chan);
    _iwin1_region = std::move(t.iwin1_region);
    _iwin1_chan = std::move(t.iwin1_chan);

    // Narrowing also runs on the call that first picks the windows, because wvRegions has just set
    // them in ch.
    if (ch.ch940w1 > 0) {
        std::array<double, 2> wl940a = limitPair(*cfg, "wl940a");
        narrowInterval940(wvlsen, _w995, ch, wl940a);
        store();
        storeLimitPair(*cfg, "wl940a", wl940a);
    }
    if (ch.ch1130w1 > 0) {
        std::array<double, 2> wl1130a = limitPair(*cfg, "wl1130a");
        narrowInterval1130(wvlsen, ch, wl1130a);
        store();
        storeLimitPair(*cfg, "wl1130a", wl1130a);
    }

    // An unset mask enters empty, which markWvDependentBands replaces with zeros.
    std::vector<double> mask = _band_index_wvdepend ? _band_index_wvdepend->toVector() : std::vector<double>{};
    markWvDependentBands(wvlsen, _fwhm->toVector(), _w995, _n_bands_all, mask);
    _band_index_wvdepend = NdArray<double>::fromVector(std::move(mask));

    if (_iwv_model == 2) {
        const std::vector<int64_t> items = cfg->getInts("ch940");
        if (items.size() != 6) throw ConfigError("configuration attribute 'ch940' needs six channel numbers");
        ChannelSet ch940, ch1130{};
        std::copy(items.begin(), items.end(), ch940.begin());
        // Up to six items of _ch1130 are read, each a whole number in 0..band count; items beyond
        // its size stay 0.
        for (int64_t i = 0; i < 6 && i < _ch1130.size(); ++i) {
            const double v = _ch1130[i];
            if (!(v >= 0.0 && v <= static_cast<double>(wvlsen.size())) || v != std::trunc(v))
                throw ConfigError("_ch1130 item " + std::to_string(i) + " is no band number");
            ch1130[static_cast<size_t>(i)] = static_cast<int64_t>(v);
        }
        const WvChannelLists lists = wvChannelLists(wvlsen, in.iwaterwv, ch940, ch1130, ch);
        _reference_c = numbers(lists.reference_c);
        _reference_c2 = numbers(lists.reference_c2);
        _measure_c = numbers(lists.measure_c);
        _measure_ch = numbers(lists.measure_ch);
    }
}

}  // namespace vqr
