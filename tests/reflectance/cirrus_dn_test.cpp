/*
 * Checks the cirrus step that turns a band DN into reflectance through π·d²/(E0·cos θs) applied to
 * c0 + c1·DN. The step takes the cirrus reflectance divided by γ away from it and then divides by
 * the transmittance t. bandT and bandGamma pick t and γ from the band wavelength. The row form
 * must match the per-pixel operator bit for bit.
 */
#include "reflectance/cirrus_dn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vqr {
namespace {

TEST(CirrusDn, FactorAndTransmittanceByWavelength) {
    // t applies at 0.94 µm but not at 0.956 µm.
    EXPECT_EQ(CirrusDn::bandT(0.9, 0.94), 0.9);
    EXPECT_EQ(CirrusDn::bandT(0.9, 0.956), 1.0);
    // γ is doubled at 1.5 µm and left as given at 1.49 µm.
    EXPECT_EQ(CirrusDn::bandGamma(0.6, 1.5), 1.2);
    EXPECT_EQ(CirrusDn::bandGamma(0.6, 1.49), 0.6);
}

TEST(CirrusDn, RemovesTheCirrusReflectanceAndKeepsTheDivisionByT) {
    CirrusDn c;
    c.c0 = 0.5;
    c.c1 = 0.01;
    c.e0 = 150.0;
    c.d2 = 1.02;
    c.cosSun = 0.8;
    c.gamma = 0.5;
    c.t = 1.0;
    const double k = M_PI * c.d2 / (c.e0 * c.cosSun);  // reflectance per unit radiance
    // Cirrus 100 (0.01 reflectance) over γ 0.5 takes 0.02 reflectance away.
    EXPECT_NEAR(c(1000.0, 100), 1000.0 - 0.02 / (k * c.c1), 1e-9);
    EXPECT_NEAR(c(1000.0, 0), 1000.0, 1e-9);
    c.t = 0.8;  // the clean reflectance stays divided by t
    // Without cirrus, the result's reflectance is the plain reflectance divided by t.
    EXPECT_NEAR(k * (c.c0 + c.c1 * c(1000.0, 0)), k * (c.c0 + c.c1 * 1000.0) / 0.8, 1e-12);
}

TEST(CirrusDn, RowGivesTheBitsOfEachPixel) {
    CirrusDn c;
    c.c0 = -0.1;
    c.c1 = 0.0037;
    c.e0 = 1512.3;
    c.d2 = 0.9721;
    c.cosSun = 0.8191;
    c.gamma = 0.73;
    c.t = 0.93;
    // An odd count, so the last pixel takes the single path too.
    const std::vector<double> dn = {0.0, 1.0, 317.0, 4095.0, 65535.0, 12.5, NAN, 2048.0, INFINITY};
    const std::vector<int16_t> rc = {0, -5, 17, 32767, -32768, 3, 9, 0, 1};
    std::vector<double> x(dn.size());
    // The row form works in place on values that have already been through overT, so they are
    // prepared first.
    for (size_t i = 0; i < dn.size(); ++i) x[i] = c.overT(dn[i]);
    c.withoutCirrusRow(x.data(), rc.data(), x.size());
    for (size_t i = 0; i < dn.size(); ++i) {
        const double want = c(dn[i], rc[i]);
        uint64_t a, b;
        std::memcpy(&a, &x[i], sizeof a);
        // Raw bits are compared so that NaN results also have to match exactly.
        std::memcpy(&b, &want, sizeof b);
        EXPECT_EQ(a, b) << i;
    }
}

}  // namespace
}  // namespace vqr
