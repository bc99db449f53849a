// Cirrus removal: the plain rule, its three array forms, the variants and the factor check.
#include "cirrus/cirrus_removal.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "memory/default_config.h"

namespace vqr {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A processor with the twelve-band lists and a computed factor table (γ everywhere).
struct Fixture {
    // The config is declared before the processor so it exists when the processor is built from
    // it; members initialise in declaration order.
    std::shared_ptr<host::MemoryConfig> cfg = host::makeDefaultConfig(20);
    VQR_Retrieval p{cfg, host::makeDefaultTables(4, 4)};
    // d2 goes into the shared config after the processor is built and before open_input3. The rho
    // helper and the tests below pass 1.03 by hand, so a new default here must be matched there.
    explicit Fixture(double gamma = 0.6, double d2 = 1.03) {
        cfg->setReal("d2", d2);
        p.open_input3();
        p.load_sensor_hx_hs();
        // Five wavelength nodes that all carry the same factor, so every band gets γ whatever its
        // wavelength.
        p._wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
        p._arr_gamma = NdArray<double>(Shape{5}, gamma);
    }
};

// Apparent reflectance of a DN of the band at `pos`, as the rule converts it.
double rho(const VQR_Retrieval& p, int64_t pos, double dn, double d2, float cos_sun) {
    // Inverts the calibration: π · d2 · (c0 + c1 · DN) / (Es · cos θs), the apparent reflectance
    // that a DN stands for.
    return (kPi * d2 * ((*p._c0)[pos] + (*p._c1)[pos] * dn)) / ((*p._es)[pos] * static_cast<double>(cos_sun));
}

TEST(CirrusRemoval, ZeroCirrusGivesBackTheDigitalNumbers) {
    Fixture f;
    for (int64_t pos : {0, 3, 7, 11}) {
        const CirrusRemoval r = CirrusRemoval::forBand(f.p, pos, 35.3f);
        // Relative tolerance: 1e-9 at DN 0 and about 1.2e-5 at DN 12000.
        for (double dn : {0.0, 1.0, 517.0, 4095.0, 12000.0}) EXPECT_NEAR(r(dn, int16_t{0}), dn, 1e-9 * (1 + dn)) << pos;
    }
}

TEST(CirrusRemoval, EveryBandLosesTheSameReflectance) {
    Fixture f(0.6, 1.03);
    const float cos_sun = cosSolarZenith(41.0f);
    for (int64_t pos = 0; pos < 12; ++pos) {
        const CirrusRemoval r = CirrusRemoval::forBand(f.p, pos, 41.0f);
        EXPECT_EQ(r.gamma(), 0.6);
        const double dn = 900.0;
        const int16_t c = 150;
        // Each band's own Es, c0 and c1 cancel, leaving C · 1e-4 / γ = 150 · 0.0001 / 0.6 = 0.025
        // of reflectance lost in every band.
        const double lost = rho(f.p, pos, dn, 1.03, cos_sun) - rho(f.p, pos, r(dn, c), 1.03, cos_sun);
        EXPECT_NEAR(lost, 150 * 0.0001 / 0.6, 1e-12) << pos;
    }
}

TEST(CirrusRemoval, NetEffectAndNegativeResultsStay) {
    // DN' = DN − C · 0.0001 / γ · Es · cos θs / (π · d2 · c1), unrounded, unclipped.
    const float cos_sun = cosSolarZenith(30.0f);
    // The 2.0 does not enter the expected value below: the offset drops out of the shift.
    const CirrusRemoval r(0.5, 2.0, 0.01, 1500.0, 0.98, cos_sun);
    for (int16_t c : {int16_t{1}, int16_t{300}, int16_t{-20}}) {
        const double dn = 40.0;
        // For C = 1: 2e-4 · 1500 · 0.866 / (π · 0.98 · 0.01) ≈ 8.44, so DN 40 gives ≈ 31.56. A
        // negative C raises the DN.
        const double expect = dn - c * 0.0001 / 0.5 * 1500.0 * static_cast<double>(cos_sun) / (kPi * 0.98 * 0.01);
        EXPECT_NEAR(r(uint16_t{40}, c), expect, 1e-9) << c;
    }
    // C = 300 shifts by about 2531, giving ≈ −2491: the result is neither clipped nor rounded.
    EXPECT_LT(r(uint16_t{40}, int16_t{300}), 0.0);  // strong cirrus over a dark pixel
}

TEST(CirrusRemoval, WholeFlatAndStripFormsAgree) {
    Fixture f;
    const int64_t rows = 5, cols = 7;
    NdArray<uint16_t> dn(Shape{rows, cols});
    NdArray<int16_t> c(Shape{rows, cols});
    for (int64_t i = 0; i < dn.size(); ++i) {
        dn[i] = static_cast<uint16_t>(300 + 37 * i);
        c[i] = static_cast<int16_t>(5 * i - 40);
    }
    const CirrusRemoval r = CirrusRemoval::forBand(f.p, 3, 35.3f);
    const NdArray<double> whole = r.apply(dn, c);
    // The flat form must give the same values in the same order, keeping the flat shape.
    const NdArray<double> flat = r.apply(dn.reshaped(Shape{rows * cols}), c.reshaped(Shape{rows * cols}));
    EXPECT_EQ(whole.shape(), dn.shape());
    EXPECT_EQ(flat.shape(), (Shape{rows * cols}));
    EXPECT_EQ(whole.vec(), flat.vec());
    for (int64_t i = 0; i < dn.size(); ++i) EXPECT_EQ(whole[i], r(dn[i], c[i]));

    const int64_t k1 = 2, k2 = 4;  // columns k1 .. k2 of every row
    NdArray<uint16_t> strip(Shape{rows, k2 - k1 + 1});
    for (int64_t y = 0; y < rows; ++y)
        for (int64_t k = k1; k <= k2; ++k) strip(y, k - k1) = dn(y, k);
    // The strip holds only columns k1 … k2, while the cirrus raster is the whole tile. k1 says
    // where the strip starts in it, and the output is indexed like the strip.
    const NdArray<double> s = r.applyColumns(Raster(strip), c, k1);
    for (int64_t y = 0; y < rows; ++y)
        for (int64_t k = k1; k <= k2; ++k) EXPECT_EQ(s(y, k - k1), whole(y, k));

    // Offset 5 with a strip three columns wide would reach column 7 of a tile with columns 0 … 6.
    EXPECT_THROW(r.applyColumns(strip, c, 5), ShapeError);
    EXPECT_THROW(r.apply(dn, NdArray<int16_t>(Shape{3})), ShapeError);
}

TEST(CirrusRemoval, VariantsAreParameters) {
    Fixture f(0.6);
    const float cos_sun = cosSolarZenith(35.3f);
    CirrusRemovalVariant other;
    other.gamma = 0.8;
    // A variant's γ replaces the table's 0.6.
    EXPECT_EQ(CirrusRemoval::forBand(f.p, 3, 35.3f, other).gamma(), 0.8);

    // ρ' = ρ / t − C · 0.0001 / γ
    CirrusRemovalVariant divided;
    // The reflectance is divided by 0.95 before the cirrus term is taken off.
    divided.rho_divisor = 0.95;
    const CirrusRemoval r = CirrusRemoval::forBand(f.p, 8, 35.3f, divided);
    const double out = r(1000.0, int16_t{120});
    const double expect_rho = rho(f.p, 8, 1000.0, 1.03, cos_sun) / 0.95 - 120 * (0.0001 / 0.6);
    EXPECT_NEAR(rho(f.p, 8, out, 1.03, cos_sun), expect_rho, 1e-12);
}

TEST(CirrusRemoval, FactorNotPositiveIsADomainErrorNamingTheBand) {
    {
        Fixture f;
        // Placeholder arrays: no factor can be read, and the message gives band number position +
        // 1.
        f.p._arr_gamma = zeroArray<double>();  // never computed
        f.p._wvl_gamma = zeroArray<double>();
        try {
            CirrusRemoval::forBand(f.p, 7, 35.3f);
            FAIL();
        } catch (const DomainError& e) {
            EXPECT_NE(std::string(e.what()).find("band 8"), std::string::npos) << e.what();
        }
    }
    // A computed factor of zero or below is refused just like a missing one.
    for (double g : {0.0, -0.3}) {
        Fixture f(g);
        EXPECT_THROW(CirrusRemoval::forBand(f.p, 3, 35.3f), DomainError) << g;
    }
    CirrusRemovalVariant v;
    v.gamma = 0.0;
    EXPECT_THROW(CirrusRemoval::forBand(Fixture().p, 3, 35.3f, v), DomainError);
    // NaN is refused directly by the constructor, not only through forBand.
    EXPECT_THROW(CirrusRemoval(std::nan(""), 0, 1, 1, 1, 1.0f), DomainError);
}

TEST(CirrusRemoval, CosineIsTakenInSinglePrecision) {
    const float s = 35.3f;
    // Exact equality holds only if the degree-to-radian product and the cosine are both done in
    // float.
    EXPECT_EQ(cosSolarZenith(s), std::cos(s * static_cast<float>(kPi / 180.0)));
    EXPECT_EQ(cosSolarZenith(0.0f), 1.0f);
}

}  // namespace
}  // namespace vqr
