#include "atmosphere/atm_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "interfaces/errors.h"

namespace vqr {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// One ratio per band and two columns: band i holds (i + 1) / 10 and (i + 1) / 5.
NdArray<float> ramp(int64_t nb) {
    NdArray<float> q(Shape{nb, 2});
    for (int64_t i = 0; i < nb; ++i) {
        q(i, 0) = static_cast<float>(i + 1) / 10.0f;
        q(i, 1) = static_cast<float>(i + 1) / 5.0f;
    }
    return q;
}

float line(double x, double x0, float v0, double x1, float v1) {
    return static_cast<float>((x - x0) * (double{v1} - v0) / (x1 - x0) + v0);
}

TEST(AtmFunctions, TransmittanceRatioFloorsAndNaN) {
    const NdArray<float> tdir{0.005f, 0.5f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
    const NdArray<float> tdif{0.002f, 0.1f, -0.1f, 0.1f};
    const NdArray<float> q = transmittanceRatio(tdif, tdir);
    EXPECT_EQ(q[0], 0.002f / 0.01f);
    EXPECT_EQ(q[1], 0.1f / 0.5f);
    EXPECT_EQ(q[2], 0.0f);
    EXPECT_TRUE(std::isnan(q[3]));
}

// The anchor margins of the two readers: 0.005 um at the scene visibility, 0.05 um at the
// table visibilities; later windows read what earlier ones bridged.
TEST(AtmFunctions, AbsorptionWindowBridging) {
    {  // 0.945 between 0.865 and 1.375 with the narrow margin
        const std::vector<double> wl{0.865, 0.945, 1.375};
        NdArray<float> q = ramp(3);
        bridgeAbsorptionWindows(q, wl, 0.005);
        for (int64_t c = 0; c < 2; ++c) EXPECT_EQ(q(1, c), line(0.945, 0.865, q(0, c), 1.375, q(2, c)));
    }
    {  // nothing at or above 0.985 um: the window keeps the plain ratio
        const std::vector<double> wl{0.865, 0.945, 0.98};
        NdArray<float> q = ramp(3);
        bridgeAbsorptionWindows(q, wl, 0.005);
        EXPECT_EQ(q, ramp(3));
    }
    {  // the wide margin skips 0.865 as lower anchor, the narrow one takes it
        const std::vector<double> wl{0.842, 0.865, 0.945, 1.61};
        NdArray<float> wide = ramp(4), narrow = ramp(4);
        bridgeAbsorptionWindows(wide, wl, 0.05);
        bridgeAbsorptionWindows(narrow, wl, 0.005);
        EXPECT_EQ(wide(2, 0), line(0.945, 0.842, 0.1f, 1.61, 0.4f));
        EXPECT_EQ(narrow(2, 0), line(0.945, 0.865, 0.2f, 1.61, 0.4f));
        EXPECT_EQ(wide(1, 0), 0.2f);
    }
    {  // window 1 bridges 0.76, then window 2 uses the bridged 0.76 as its lower anchor
        const std::vector<double> wl{0.665, 0.76, 0.945, 1.61};
        NdArray<float> q = ramp(4);
        bridgeAbsorptionWindows(q, wl, 0.05);
        const float b076 = line(0.76, 0.665, 0.1f, 0.945, 0.3f);
        EXPECT_EQ(q(1, 0), b076);
        EXPECT_EQ(q(2, 0), line(0.945, 0.76, b076, 1.61, 0.4f));
    }
    {  // no band in any window: unchanged
        const std::vector<double> wl{0.49, 0.56, 0.665, 0.842};
        NdArray<float> q = ramp(4);
        bridgeAbsorptionWindows(q, wl, 0.05);
        EXPECT_EQ(q, ramp(4));
    }
}

TEST(AtmFunctions, LongWaveDamping) {
    {  // scene visibility: every band above 2.35 um
        const std::vector<double> wl{0.865, 2.36, 2.46, 2.8};
        NdArray<float> q = ramp(4);
        dampLongWave(q, wl, 2.35, kInf);
        EXPECT_EQ(q(1, 0), 0.2f);
        EXPECT_EQ(q(2, 0), static_cast<float>(0.2f * std::exp(2.36 - 2.46)));
        EXPECT_EQ(q(3, 1), static_cast<float>(0.4f * std::exp(2.36 - 2.8)));
    }
    {  // table visibilities: only strictly between 2.35 and 2.55 um
        const std::vector<double> wl{2.4, 2.5, 2.55};
        NdArray<float> q = ramp(3);
        dampLongWave(q, wl, 2.35, 2.55);
        EXPECT_NEAR(q(1, 0) / q(0, 0), 0.9048, 1e-4);
        EXPECT_EQ(q(2, 0), 0.3f);
    }
}

TEST(AtmFunctions, SunPathTransmittance) {
    const NdArray<float> tdir{0.0f, 0.5f, 0.9f};
    const NdArray<float> t0 = sunPathTransmittance(tdir, 0.0, true);
    EXPECT_FLOAT_EQ(t0[0], 0.01f);
    EXPECT_FLOAT_EQ(t0[1], 0.5f);
    const NdArray<float> t60 = sunPathTransmittance(tdir, 60.0, false);
    EXPECT_FLOAT_EQ(t60[1], 0.25f);
    EXPECT_FLOAT_EQ(t60[2], 0.81f);
    EXPECT_NEAR(sunPathTransmittance(tdir, 30.0, true)[0], 0.0049, 1e-4);
    for (double bad : {90.0, 95.0, -90.0, std::numeric_limits<double>::quiet_NaN()}) EXPECT_THROW(requireSunAboveHorizon(bad), DomainError);
    EXPECT_NO_THROW(requireSunAboveHorizon(89.9));
}

}  // namespace
}  // namespace vqr
