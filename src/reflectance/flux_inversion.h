#pragma once
// The flux equation of one pixel, in the element types the inversion keeps: the 8-bit maps
// and float32 atmospheric terms combine in float32, products left to right; a float64
// sky-view raster (flat terrain) widens the terms it enters to float64, as NumPy would.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "numerics/lanes.h"

namespace vqr::flux {

// Scalars of one band: P is float, or double when the sky-view raster is float64.
template <class P>
struct Scalars {
    float sc1 = 1.0f / 255.0f;   // 8-bit factor scale
    float cosSun = 1.0f;         // single-precision cosine of the solar zenith
    float reflter = 0.1f;        // terrain start reflectance
    double c0 = 0.0, c1 = 1.0, d2 = 1.0;
    bool terrain = false;        // terrain-reflected flux on
};

// fluxpix in two halves, so that a row's shares can be divided by the cosine together between
// them: the share of the diffuse flux before that division, and the flux given the divided share.
template <class P>
inline float shareNumerator(const Scalars<P>& s, float ts, uint8_t cb, uint8_t b) {
    const float bts = static_cast<float>(b) * ts;
    float share = bts * static_cast<float>(cb);
    return share * s.sc1;
}
template <class P>
inline P fluxpixWithShare(const Scalars<P>& s, float e0, float ed, float ts, uint8_t cb, uint8_t b, P v, float share) {
    float direct = e0 * static_cast<float>(cb);
    direct = direct * s.sc1;
    const float bts = static_cast<float>(b) * ts;
    P iso = static_cast<P>(1.0f - bts) * v;
    iso = iso * P(0.01);  // the scalar in the type of the product, as NumPy applies it
    return static_cast<P>(direct) + static_cast<P>(ed) * (static_cast<P>(share) + iso);
}

// Direct plus diffuse flux on the pixel.
template <class P>
inline P fluxpix(const Scalars<P>& s, float e0, float ed, float ts, uint8_t cb, uint8_t b, P v) {
    return fluxpixWithShare(s, e0, ed, ts, cb, b, v, shareNumerator(s, ts, cb, b) / s.cosSun);
}

// Terrain-reflected flux, at least 1 % of the direct flux on a horizontal surface.
template <class P>
inline P fluxter(const Scalars<P>& s, float e0, float ed, P v) {
    if (!s.terrain) return P(0);
    P t = static_cast<P>(e0 * s.cosSun + ed) * (P(100) - v);
    t = t * P(0.01);
    t = t * static_cast<P>(s.reflter);
    float floor = e0 * s.cosSun;
    floor = floor * 0.01f;
    const P f = static_cast<P>(floor);
    return (std::isnan(t) || std::isnan(f)) ? std::numeric_limits<P>::quiet_NaN() : std::max(t, f);
}

// π · (d2 · radiance − path radiance), in double.
template <class P>
inline double numerator(const Scalars<P>& s, double dn, float lp) {
    return M_PI * (s.d2 * (s.c0 + s.c1 * dn) - static_cast<double>(lp));
}

// Quotient with the upper cut-off; a zero flux (a band the table does not cover) gives NaN.
// std::min keeps its first argument when the comparison fails, so NaN propagates.
template <class Q>
inline Q cutQuotient(Q num, Q den, Q cut) {
    if (den == Q(0)) return std::numeric_limits<Q>::quiet_NaN();
    return std::min(num / den, cut);
}

// cutQuotient over a row, in place in `num`, the divisions in pairs (the bits of the scalar form).
inline void cutQuotientRow(double* num, const double* den, double cut, size_t n) {
    using lanes::Double2;
    const Double2 vCut = {cut, cut}, zero = {0.0, 0.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Double2 vNan = {nan, nan};
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const Double2 d = lanes::load2(den + i);
        const Double2 q = lanes::load2(num + i) / d;
        const Double2 m = vCut < q ? vCut : q;  // std::min(q, cut): q unless cut is below it
        lanes::store2(num + i, d == zero ? vNan : m);
    }
    for (; i < n; ++i) num[i] = cutQuotient(num[i], den[i], cut);
}

// Per-class and scene-visibility forms: every flux term rounded to float32.
template <class P>
inline float reflectance32(const Scalars<P>& s, float cut, float e0, float ed, float ts, float lp, double dn, uint8_t cb,
                           uint8_t b, P v) {
    const float fp = static_cast<float>(fluxpix(s, e0, ed, ts, cb, b, v));
    const float ft = static_cast<float>(fluxter(s, e0, ed, v));
    const float fm = static_cast<float>(numerator(s, dn, lp));
    return cutQuotient(fm, fp + ft, cut);
}

// Water-vapour form: the numerator stays double and so does the quotient.
template <class P>
inline double reflectanceWv(const Scalars<P>& s, double cut, float e0, float ed, float ts, float lp, double dn, uint8_t cb,
                            uint8_t b, P v) {
    const P fp = fluxpix(s, e0, ed, ts, cb, b, v);
    const P ft = fluxter(s, e0, ed, v);
    return cutQuotient(numerator(s, dn, lp), static_cast<double>(fp + ft), cut);
}

// exp(ca + cb·√W) in float32, the square-root law of the water-vapour fits.
inline float sqrtLaw(float ca, float cb, float w) { return std::exp(ca + cb * std::sqrt(w)); }

// The four water-vapour terms of a pixel: direct and diffuse irradiance, sun transmittance,
// path radiance.
struct WvTerms {
    float e0, ed, ts, lp;
};

// The terms of the last pixel, reused while the fit index and the water vapour stay the same
// (most neighbours share both). The terms are a pure function of the two, so reuse gives the
// same bits; the water vapour is compared bit for bit.
class WvTermsMemo {
public:
    const WvTerms& at(const float* e0F, const float* edF, const float* tsF, const float* lpF, int64_t f, float w) {
        uint32_t bits;
        std::memcpy(&bits, &w, sizeof bits);
        if (f != f_ || bits != bits_) {
            f_ = f;
            bits_ = bits;
            t_ = {sqrtLaw(e0F[f], e0F[f + 1], w), sqrtLaw(edF[f], edF[f + 1], w), sqrtLaw(tsF[f], tsF[f + 1], w),
                  sqrtLaw(lpF[f], lpF[f + 1], w)};
        }
        return t_;
    }

private:
    int64_t f_ = -1;
    uint32_t bits_ = 0;
    WvTerms t_{};
};

// The same terms kept for many (fit index, water vapour) pairs at once, in a direct-mapped
// table of 2^bits slots: a map of few distinct vapour values revisits its pairs all over the
// tile, and a pair found in its slot gives the bits of evaluating it afresh. A slot also knows
// the fit set it came from, so one table can serve several bands.
class WvTermsCache {
public:
    explicit WvTermsCache(int bits = 12) : bits_(bits), slots_(size_t{1} << bits) {}

    const WvTerms& at(const float* e0F, const float* edF, const float* tsF, const float* lpF, int64_t f, float w) {
        uint32_t bits;
        std::memcpy(&bits, &w, sizeof bits);
        const uint64_t key = (static_cast<uint64_t>(bits) << 24) ^ static_cast<uint64_t>(f);
        Slot& s = slots_[static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits_))];
        if (s.f != f || s.bits != bits || s.e0F != e0F) {
            s.f = f;
            s.bits = bits;
            s.e0F = e0F;
            s.t = {sqrtLaw(e0F[f], e0F[f + 1], w), sqrtLaw(edF[f], edF[f + 1], w), sqrtLaw(tsF[f], tsF[f + 1], w),
                   sqrtLaw(lpF[f], lpF[f + 1], w)};
        }
        return s.t;
    }

private:
    struct Slot {
        int64_t f = -1;  // no fit index is negative: an empty slot
        uint32_t bits = 0;
        const float* e0F = nullptr;
        WvTerms t{};
    };
    int bits_;
    std::vector<Slot> slots_;
};

}  // namespace vqr::flux
