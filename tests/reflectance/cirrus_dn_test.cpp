#include "reflectance/cirrus_dn.h"

#include <gtest/gtest.h>

namespace vqr {
namespace {

TEST(CirrusDn, FactorAndTransmittanceByWavelength) {
    EXPECT_EQ(CirrusDn::bandT(0.9, 0.94), 0.9);
    EXPECT_EQ(CirrusDn::bandT(0.9, 0.956), 1.0);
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
    EXPECT_NEAR(k * (c.c0 + c.c1 * c(1000.0, 0)), k * (c.c0 + c.c1 * 1000.0) / 0.8, 1e-12);
}

}  // namespace
}  // namespace vqr
