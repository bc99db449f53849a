#pragma once
// Cirrus removal on digital numbers, as step 1 applies it to a band: the cirrus removal of the
// cirrus correction with its factor γ doubled from 1.5 µm and the division by the 945 nm
// transmittance t kept on the way back. To be folded into the shared cirrus component.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numerics/lanes.h"

namespace vqr {

struct CirrusDn {
    double c0 = 0.0, c1 = 1.0, e0 = 1.0, d2 = 1.0;
    double cosSun = 1.0;  // double-precision cosine of the solar zenith
    double gamma = 1.0;   // already doubled from 1.5 µm
    double t = 1.0;       // the 945 nm transmittance within 0.01 µm of 0.945 µm, else 1

    // γ and t of a band at wavelength `wvl` µm, with `gamma` interpolated at it.
    static double bandGamma(double gamma, double wvl) { return wvl >= 1.5 ? 2.0 * gamma : gamma; }
    static double bandT(double trwv945, double wvl) { return std::fabs(wvl - 0.945) < 0.01 ? trwv945 : 1.0; }

    // The DN without the cirrus contribution; `rhoCirApp` is the cirrus reflectance × 10000.
    double operator()(double dn, int16_t rhoCirApp) const { return withoutCirrus(overT(dn), rhoCirApp); }

    // The two halves of the above, so that a caller can tabulate the first by DN.
    double overT(double dn) const {
        const double rho = M_PI * d2 * (c0 + c1 * dn) / (e0 * cosSun);
        return rho / t;
    }
    double withoutCirrus(double rhoOverT, int16_t rhoCirApp) const {
        const double clean = rhoOverT - static_cast<double>(rhoCirApp) * (0.0001 / gamma);
        return (clean * e0 * cosSun / (M_PI * d2) - c0) / c1;
    }

    // overT over a row of DN (`x` out), two pixels at a time with the same operations in the same
    // order; a transmittance of 1 divides nothing away, so that division is left out.
    template <class B>
    void overTRow(const B* dn, double* x, size_t n) const {
        using v2d = lanes::Double2;
        const double piD2 = M_PI * d2, flux = e0 * cosSun;
        const bool unitT = t == 1.0;
        size_t i = 0;
        for (; i + 2 <= n; i += 2) {
            const v2d v = {static_cast<double>(dn[i]), static_cast<double>(dn[i + 1])};
            v2d rho = piD2 * (c0 + c1 * v) / flux;
            if (!unitT) rho = rho / t;
            std::memcpy(x + i, &rho, sizeof rho);
        }
        for (; i < n; ++i) x[i] = overT(static_cast<double>(dn[i]));
    }

    // withoutCirrus over a row in place (`x`: reflectance over t in, DN out), two pixels at a
    // time: the same operations in the same order on each, only the divisions run in pairs.
    void withoutCirrusRow(double* x, const int16_t* rhoCirApp, size_t n) const {
        using v2d = lanes::Double2;
        const double k = 0.0001 / gamma, pid2 = M_PI * d2;
        size_t i = 0;
        for (; i + 2 <= n; i += 2) {
            v2d a;
            std::memcpy(&a, x + i, sizeof a);
            const v2d r = {static_cast<double>(rhoCirApp[i]), static_cast<double>(rhoCirApp[i + 1])};
            const v2d clean = a - r * k;
            const v2d y = (clean * e0 * cosSun / pid2 - c0) / c1;
            std::memcpy(x + i, &y, sizeof y);
        }
        for (; i < n; ++i) x[i] = withoutCirrus(x[i], rhoCirApp[i]);
    }
};

}  // namespace vqr
