/*
 * Checks that step 1 followed by step 2 gives back a chosen reflectance on a uniform scene. For
 * each band it works the chosen ρ* back to a DN through the fixture's closed-form atmospheric
 * functions, writes that DN to every pixel, runs both steps, and compares the 16-bit output with
 * ρ* within a bound derived per band. It runs three times: plain, with the BRDF factor, and with
 * the cirrus term, never both at once.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "reflectance/refl_fixture.h"

namespace vqr {
namespace {

using testing::ReflProcessor;

// A uniform scene through steps 1 and 2: one cell, every pixel at the scene visibility, full
// sky view with terrain on (so the terrain term is its floor 0.01·E0t·cos θs in both steps),
// no background. The DN are forward-modelled from ρ2, the step-1 reflectance whose
// spherical-albedo correction gives the wanted ρ*: s·ρ2² − (1 + 0.15 s)·ρ2 + ρ* = 0.
TEST(Step2RoundTrip, UniformSceneGivesBackTheReflectance) {
    // The level is used twice: as every pixel's elevation class and as the altitude index of the
    // forward model below, so both sides read the same table entries.
    constexpr int64_t rows = 7, cols = 9, level = 3;
    constexpr double d2 = 1.02, s = 0.1;
    // The structured binding walks three fixed (BRDF, cirrus) pairs; each pass builds a fresh
    // processor, so no state carries over.
    for (const auto& [brdf, cirrus] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(::testing::Message() << "BRDF " << brdf << ", cirrus " << cirrus);
        auto p = ReflProcessor::make(rows, cols);
        const Shape t{rows, cols};
        p->_iter_terrain = 1;
        p->_ibrdf = brdf ? 1 : 0;
        p->_nadj = 3;
        p->_dnScale = 10000.0f;
        p->_vsky = NdArray<uint8_t>(t, uint8_t{100});
        p->_eclass = NdArray<uint8_t>(t, uint8_t{level});
        // The 200 here is the same cos β that the forward model uses as cb = 200/255.
        p->_cbeta = NdArray<uint8_t>(t, uint8_t{200});
        // Every gap row is (-1, -1), so no band is replaced by interpolation.
        p->_gap = Raster(NdArray<int8_t>(Shape{4, 2}, int8_t{-1}));
        // Cirrus: both steps invert the DN without the cirrus contribution.
        p->_icirrus = cirrus ? 1 : 0;
        p->_rho_cir_app = NdArray<int16_t>(t, int16_t{150});
        p->_arr_gamma = NdArray<double>(Shape{5}, 0.6);
        p->_wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
        // This matches the factor tt = 0.9 applied to the 0.945 µm band in the cirrus forward
        // model.
        p->_trwv945 = 0.9;
        *p->_c1 = NdArray<double>(Shape{p->_n_bands}, 0.002);
        *p->_c0 = NdArray<double>(Shape{p->_n_bands}, 0.0);
        p->cfg->set("d2", Value(d2));
        p->cfg->set("rho_retrieval_step2", Value(true));
        p->cfg->set("iwaterwv", Value(int64_t{1}));
        p->cfg->set("smooth_wvmap", Value(0.0));
        (*p->_band_index_wvdepend)[8] = 1;  // 0.945 µm takes the water-vapour form
        // Every pixel gets the visibility index _meanvi, so the fitted terms are read at the scene
        // visibility.
        p->tab->setBand(BandId::VIS, Raster(NdArray<uint8_t>(t, static_cast<uint8_t>(p->_meanvi))));
        p->tab->setBand(BandId::WVP, Raster(NdArray<float>(t, 1500.0f)));
        // Fits whose terms equal those at the scene visibility: ln y = ln y(meanvi) + 0·√W.
        const int64_t nb = p->_n_bands, na = p->_n_alti;
        NdArray<float>* fits[] = {&p->_lp_fit_cell, &p->_e0t_fit_cell, &p->_edift_fit_cell, &p->_tsun_fit_cell};
        // Shape is one cell, nb bands, na altitudes and 8 coefficients, all zero. Only coefficient
        // 0 is set below, so exp of the fit gives the closed-form value whatever the water vapour
        // is.
        for (NdArray<float>* f : fits) *f = NdArray<float>(Shape{1, 1, nb, na, 8}, 0.0f);
        for (int64_t k = 0; k < nb; ++k)
            for (int64_t e = 0; e < na; ++e) {
                const int64_t v = p->_meanvi;
                (*fits[0])(0, 0, k, e, 0) = std::log(ReflProcessor::lp(k, v, e, 0));
                (*fits[1])(0, 0, k, e, 0) = std::log(ReflProcessor::e0(k, v, e, 0));
                (*fits[2])(0, 0, k, e, 0) = std::log(ReflProcessor::ed(k, v, e, 0));
                (*fits[3])(0, 0, k, e, 0) = std::log(ReflProcessor::ts(k, v, e, 0));
            }
        // b marks every pixel as valid. ga (200) and gaNir (230) match the g chosen for bands
        // below and above 0.72 µm when BRDF is on.
        const NdArray<uint8_t> b(t, uint8_t{1}), ga(t, uint8_t{200}), gaNir(t, uint8_t{230});

        // The 35° zenith is rounded through float before the cosine.
        const double cosSun = std::cos(static_cast<double>(35.0f * static_cast<float>(M_PI / 180.0)));
        std::vector<double> wanted(static_cast<size_t>(nb)), bound(static_cast<size_t>(nb));
        for (int64_t k = 0; k < nb; ++k) {
            const double lambda = (*p->_wvlsen)[k];
            // Band 0 wants 0.03 and band 11 wants 0.415.
            const double rhoStar = 0.03 + 0.035 * static_cast<double>(k);
            // This is the smaller root of the quadratic. For s = 0.1 and ρ* = 0.03: (1.015 −
            // √1.018225)/0.2 ≈ 0.02964.
            const double rho2 = ((1 + 0.15 * s) - std::sqrt((1 + 0.15 * s) * (1 + 0.15 * s) - 4 * s * rhoStar)) / (2 * s);
            // g/255 is the BRDF factor; 255 gives a factor of 1 when BRDF is off.
            const double g = brdf ? (lambda >= 0.72 ? 230.0 : 200.0) : 255.0;
            const double inv = rho2 * 255.0 / g;
            const int64_t v = p->_meanvi;
            const double e0 = ReflProcessor::e0(k, v, level, 0), ed = ReflProcessor::ed(k, v, level, 0);
            const double ts = ReflProcessor::ts(k, v, level, 0), lp = ReflProcessor::lp(k, v, level, 0);
            const double cb = 200.0 / 255.0;
            // The global flux is the direct term e0·cb, the diffuse term weighted by ts·cb/cos θs
            // + (1 − ts) at full sky view, and the terrain floor 0.01·E0t·cos θs.
            const double flux = e0 * cb + ed * (ts * cb / cosSun + (1 - ts)) + 0.01 * e0 * cosSun;
            // Radiance ρ·flux/π + lp is divided by d2, then inverted through the calibration c0 =
            // 0 and c1 = 0.002.
            double dn = ((inv * flux / M_PI + lp) / d2 - 0.0) / 0.002;
            const double tt = std::fabs(lambda - 0.945) < 0.01 ? 0.9 : 1.0;
            if (cirrus) {
                const double gamma = lambda >= 1.5 ? 1.2 : 0.6, es = (*p->_es)[k];
                const double cosD = std::cos(35.0 * M_PI / 180.0);
                const double ra = tt * (M_PI * d2 * 0.002 * dn / (es * cosD) + 150 * 1e-4 / gamma);
                dn = (ra * es * cosD / (M_PI * d2)) / 0.002;
            }
            // The DN is rounded to the nearest integer, so the bound allows half a DN of input
            // error.
            p->tab->setBand(BandId(p->_band_index[k]), Raster(NdArray<uint16_t>(t, static_cast<uint16_t>(std::lround(dn)))));
            wanted[static_cast<size_t>(k)] = rhoStar;
            // Half a DN of input, carried through BRDF and albedo terms, and one output DN.
            bound[static_cast<size_t>(k)] = M_PI * d2 * 0.002 * 0.5 / flux * (g / 255.0) * 1.1 / (cirrus ? tt : 1.0) + 1e-4;
        }

        // An empty optional from step 1 means it did not stop early.
        ASSERT_FALSE(p->rho_retrieval_step1(0, 0, {}, b, 1, ga, gaNir).has_value());
        p->rho_retrieval_step2(0, 0, t.size(), NdArray<double>::zeros(Shape{4}), 0, kZeroList, {}, b, 1, ga, gaNir,
                               NdArray<int64_t>{0});
        // Step 2 must leave no temporary step-1 bands behind.
        EXPECT_TRUE(p->tab->tmpBands().empty());
        for (int64_t k = 0; k < nb; ++k) {
            // The output is read back as uint16 and divided by the DN scale of 10000.
            const NdArray<uint16_t>& out = p->tab->bands().at(BandId(p->_band_index[k])).get<uint16_t>();
            for (int64_t i = 0; i < t.size(); ++i)
                ASSERT_NEAR(out[i] / 10000.0, wanted[static_cast<size_t>(k)], bound[static_cast<size_t>(k)])
                    << "band position " << k << " pixel " << i;
        }
    }
}

}  // namespace
}  // namespace vqr
