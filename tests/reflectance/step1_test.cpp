/*
 * Tests rho_retrieval_step1 of the fixture processor, whose atmospheric terms are closed forms, so
 * every expected value can be computed here without tables. The main round trip builds DN from
 * known reflectances through the same flux equation, with the terrain, BRDF and cirrus terms
 * switched on in turn, and checks that the retrieved reflectances come back within half a DN. The
 * other tests cover the messages it gives up with, the resolution error, the form switch at 1.36
 * µm, per-cell angle means on the reduced grid, blue path-radiance scaling, water-vapour map
 * smoothing, saturation counts, band routing and zero flux. Each test builds its own processor and
 * sets config, rasters and fields before the single step1 call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "interfaces/errors.h"
#include "reflectance/refl_fixture.h"

namespace vqr {
namespace {

using testing::ReflProcessor;

// ---- Round trip: DN made from known reflectances through the flux equation come back. ----

struct Case {
    // terrain sets _iter_terrain, brdf sets _ibrdf to 11, cirrus sets _icirrus, and ruggedRasters
    // swaps the flat sky view (100) and elevation class (3) for random rasters.
    bool terrain, brdf, cirrus, ruggedRasters;
};

// Per-pixel inputs of one round-trip scene on a 12 x 10 tile; truth is indexed by band position
// and flat pixel.
struct Scene {
    int64_t rows = 12, cols = 10;
    NdArray<uint8_t> vis, cbeta, b, ga, ga_nir, vskyU8, eclassU8;
    NdArray<uint16_t> wvp;
    NdArray<int16_t> cir;
    NdArray<double> truth;  // [band, pixel]
};

// kD2 goes to config "d2" and divides the generated radiance; kJu is passed as ju and picks the
// fit columns; kGamma fills _arr_gamma; kT945 is set as _trwv945 and scales the band near 0.945 µm
// in the cirrus case.
constexpr double kD2 = 1.02;
constexpr int64_t kJu = 2;
constexpr double kGamma = 0.6;
constexpr double kT945 = 0.9;

// Fit coefficients of cell call c: ln term = ca + cb·√W in columns ju, ju + 1; other columns
// hold nonsense so a wrong segment shows.
void setFits(ReflProcessor& p) {
    // Fits have shape [ny, nx, band, level, 8], and only columns ju and ju + 1 carry the law. The
    // shape is read from the cell counts, so this must run after the test sets its cells.
    const int64_t ny = p._ny_cell, nx = p._nx_cell, nb = p._n_bands, na = p._n_alti;
    const Shape s{ny, nx, nb, na, 8};
    NdArray<float>* fits[] = {&p._lp_fit_cell, &p._e0t_fit_cell, &p._edift_fit_cell, &p._tsun_fit_cell};
    const float cbs[] = {-0.002f, -0.003f, 0.001f, -0.001f};
    // Every other column holds 99, so reading the wrong segment gives terms far from the closed
    // forms.
    for (int f = 0; f < 4; ++f) *fits[f] = NdArray<float>(s, 99.0f);
    for (int64_t jy = 0; jy < ny; ++jy)
        for (int64_t jx = 0; jx < nx; ++jx)
            for (int64_t k = 0; k < nb; ++k)
                for (int64_t e = 0; e < na; ++e) {
                    // The call number follows the fixture's altit3v_atm order (column-major, jx *
                    // ny + jy), so each cell's intercept is its own closed form at visibility
                    // index 0.
                    const int call = static_cast<int>(jx * ny + jy);
                    const float base[] = {ReflProcessor::lp(k, 0, e, call), ReflProcessor::e0(k, 0, e, call),
                                          ReflProcessor::ed(k, 0, e, call), ReflProcessor::ts(k, 0, e, call)};
                    for (int f = 0; f < 4; ++f) {
                        (*fits[f])(jy, jx, k, e, kJu) = std::log(base[f]);
                        (*fits[f])(jy, jx, k, e, kJu + 1) = cbs[f];
                    }
                }
}

// Known atmospheric terms of pixel i of band k: the per-class, scene or water-vapour form.
struct Terms {
    double lp, e0, ed, ts;
};

// form 0 reads the pixel's visibility index, form 1 the scene index _meanvi, and form 2 the
// water-vapour law exp(ln base + cb·√W).
Terms termsOf(const ReflProcessor& p, const Scene& sc, int64_t k, int64_t i, int form) {
    const int64_t r = i / sc.cols, c = i % sc.cols;
    // The cell split hard-codes the round trip's 2 x 2 cells (rows 0-5 / 6-11, columns 0-4 / 5-9).
    // Example: pixel 65 is row 6, column 5, so jy = 1, jx = 1 and call = 1·2 + 1 = 3.
    const int64_t jy = r < 6 ? 0 : 1, jx = c < 5 ? 0 : 1;
    const int call = static_cast<int>(jx * p._ny_cell + jy);
    const int64_t e = sc.eclassU8[i];
    if (form == 2) {
        // The law is evaluated in float and then widened. Example: W = 2500 gives √W = 50, so the
        // lp factor is exp(-0.002·50) ≈ 0.905.
        const float w = static_cast<float>(sc.wvp[i]);
        auto law = [&](float base, float cb) { return static_cast<double>(std::exp(std::log(base) + cb * std::sqrt(w))); };
        return {law(ReflProcessor::lp(k, 0, e, call), -0.002f), law(ReflProcessor::e0(k, 0, e, call), -0.003f),
                law(ReflProcessor::ed(k, 0, e, call), 0.001f), law(ReflProcessor::ts(k, 0, e, call), -0.001f)};
    }
    // The level index of every form is the pixel's elevation class.
    const int64_t v = form == 0 ? sc.vis[i] : p._meanvi;
    return {ReflProcessor::lp(k, v, e, call), ReflProcessor::e0(k, v, e, call), ReflProcessor::ed(k, v, e, call),
            ReflProcessor::ts(k, v, e, call)};
}

TEST(Step1, RoundTripOverFormsTerrainBrdfAndCirrus) {
    // A fixed seed makes the random scene the same on every run.
    std::mt19937 rng(7);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const Case cs : {Case{false, false, false, false}, Case{true, false, false, true}, Case{false, true, false, true},
                          Case{true, true, false, true}, Case{false, false, true, false}, Case{true, true, true, true},
                          Case{true, false, true, false}, Case{false, true, true, false}}) {
        SCOPED_TRACE(::testing::Message() << "terrain " << cs.terrain << " brdf " << cs.brdf << " cirrus " << cs.cirrus
                                          << " rugged " << cs.ruggedRasters);
        Scene sc;
        auto p = ReflProcessor::make(sc.rows, sc.cols);
        // Two cells per axis whose bounds match the split hard-coded in termsOf.
        p->_nx_cell = p->_ny_cell = 2;
        p->_xcell = NdArray<int64_t>(Shape{2, 2}, std::vector<int64_t>{0, 4, 5, 9});
        p->_ycell = NdArray<int64_t>(Shape{2, 2}, std::vector<int64_t>{0, 5, 6, 11});
        const Shape t{sc.rows, sc.cols};
        sc.vis = NdArray<uint8_t>(t);
        sc.cbeta = NdArray<uint8_t>(t);
        sc.b = NdArray<uint8_t>(t);
        sc.ga = NdArray<uint8_t>(t);
        sc.ga_nir = NdArray<uint8_t>(t);
        sc.vskyU8 = NdArray<uint8_t>(t);
        sc.eclassU8 = NdArray<uint8_t>(t);
        sc.wvp = NdArray<uint16_t>(t);
        sc.cir = NdArray<int16_t>(t);
        // Index 182 is the top index accepted; 183 makes step1 give up (see the next test).
        const uint8_t visChoice[] = {3, 50, 182};
        for (int64_t i = 0; i < t.size(); ++i) {
            sc.vis[i] = visChoice[uni(0, 2)];
            // b is 1 for four of the five draws; where it is 0, cbeta is held at 26.
            sc.b[i] = uni(0, 4) > 0;
            sc.cbeta[i] = sc.b[i] ? static_cast<uint8_t>(uni(26, 255)) : uint8_t{26};
            sc.ga[i] = static_cast<uint8_t>(uni(128, 255));
            sc.ga_nir[i] = static_cast<uint8_t>(uni(128, 255));
            // Without rugged rasters the scene holds the same flat values the processor gets
            // below, so generator and retrieval agree.
            sc.vskyU8[i] = cs.ruggedRasters ? static_cast<uint8_t>(uni(50, 100)) : uint8_t{100};
            sc.eclassU8[i] = cs.ruggedRasters ? static_cast<uint8_t>(uni(0, 125)) : uint8_t{3};
            sc.wvp[i] = static_cast<uint16_t>(uni(500, 3000));
            sc.cir[i] = static_cast<int16_t>(uni(0, 300));
        }
        // VIS and WVP are read from the table; the terrain rasters are set straight on the
        // processor's fields.
        p->tab->setBand(BandId::VIS, Raster(sc.vis));
        p->tab->setBand(BandId::WVP, Raster(sc.wvp));
        p->_cbeta = sc.cbeta;
        if (cs.ruggedRasters) {
            p->_vsky = sc.vskyU8;
            p->_eclass = sc.eclassU8;
        } else {
            p->_vsky = NdArray<uint8_t>(t, uint8_t{100});
            p->_eclass = NdArray<uint8_t>(t, uint8_t{3});
        }
        p->_iter_terrain = cs.terrain ? 1 : 0;
        p->_ibrdf = cs.brdf ? 11 : 0;
        p->_icirrus = cs.cirrus ? 1 : 0;
        p->_rho_cir_app = sc.cir;
        // _arr_gamma is constant, and the generator uses twice kGamma from 1.5 µm up.
        p->_arr_gamma = NdArray<double>(Shape{5}, kGamma);
        p->_wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
        p->_trwv945 = kT945;
        p->cfg->set("d2", Value(kD2));
        // iwaterwv 1 uses the WVP band, smoothing 0 keeps each pixel's own W, and step2 true keeps
        // the results in the temporary table, where they are read back.
        p->cfg->set("iwaterwv", Value(int64_t{1}));
        p->cfg->set("smooth_wvmap", Value(0.0));
        p->cfg->set("rho_retrieval_step2", Value(true));
        (*p->_band_index_wvdepend)[8] = 1;  // 0.945 µm: water-vapour form
        (*p->_band_index_wvdepend)[7] = 1;  // the NIR band never takes it
        setFits(*p);
        // A gain that keeps every band's DN inside 16 bits with these terms.
        *p->_c1 = NdArray<double>(Shape{p->_n_bands}, 0.002);

        const int64_t nb = p->_n_bands;
        // The cosine is taken in float from the fixture's solar zenith of 35°.
        const double cosSun = std::cos(35.0f * static_cast<float>(M_PI / 180.0));
        sc.truth = NdArray<double>(Shape{nb, t.size()});
        for (int64_t k = 0; k < nb; ++k) {
            const double lambda = (*p->_wvlsen)[k];
            // Band position 8 takes the water-vapour form, and the others split at 1.36 µm into
            // per-class and scene forms. Position 7 is also flagged wv-dependent above, but it is
            // generated with the per-class form.
            const int form = k == 8 ? 2 : (lambda < 1.36 ? 0 : 1);
            const double c0 = (*p->_c0)[k], c1 = (*p->_c1)[k], es = (*p->_es)[k];
            const double gamma = lambda >= 1.5 ? 2 * kGamma : kGamma;
            const double tt = std::fabs(lambda - 0.945) < 0.01 ? kT945 : 1.0;
            NdArray<uint16_t> dn(t);
            for (int64_t i = 0; i < t.size(); ++i) {
                const double rho = 0.02 + 0.23 * uni(0, 1000) / 1000.0;
                sc.truth(k, i) = rho;
                const Terms a = termsOf(*p, sc, k, i, form);
                const double cb = sc.cbeta[i] / 255.0, bb = sc.b[i];
                const double v = cs.ruggedRasters ? sc.vskyU8[i] : 100.0;
                // Flux on the pixel: direct e0·cosβ, plus diffuse ed split into a part b·ts scaled
                // by cbeta/cosSun and the rest by the sky-view fraction. Example: cbeta 255, b 1,
                // ts 0.8, vsky 100 gives e0 + ed·(0.8/cosSun + 0.2).
                const double f = a.e0 * cb + a.ed * (bb * a.ts * cb / cosSun + (1 - bb * a.ts) * v / 100);
                // The terrain term is the larger of 10% of the global flux times the non-sky
                // fraction and 1% of the direct flux; without terrain it is 0.
                const double ft = cs.terrain ? std::max((a.e0 * cosSun + a.ed) * (100 - v) / 100 * 0.1f, a.e0 * cosSun / 100) : 0.0;
                const double g = !cs.brdf ? 255.0 : (lambda >= 0.72 ? sc.ga_nir[i] : sc.ga[i]);
                // The generated reflectance is the truth divided by g/255, so the retrieval's BRDF
                // factor has to map it back; without BRDF g is 255 and nothing changes.
                const double rhoGen = rho * 255.0 / g;
                // Inverts L = c0 + c1·DN after dividing by d2. Example: lp 2, rhoGen 0.1, flux 400
                // gives 2 + 12.73 = 14.73, then 14.44 after d2, then (14.44 - c0)/0.002.
                double level = ((a.lp + rhoGen * (f + ft) / M_PI) / kD2 - c0) / c1;
                if (cs.cirrus) {
                    const double cosD = std::cos(35.0 * M_PI / 180.0);
                    // With cirrus, the apparent reflectance gains cir·1e-4/γ and is scaled by tt
                    // before it is turned back into a level, so the retrieval has to remove both.
                    const double ra = tt * (M_PI * kD2 * (c0 + c1 * level) / (es * cosD) + sc.cir[i] * 1e-4 / gamma);
                    level = (ra * es * cosD / (M_PI * kD2) - c0) / c1;
                }
                // Rounding to the nearest DN adds up to half a DN of error, which sets the
                // tolerance below.
                dn[i] = static_cast<uint16_t>(std::lround(level));
            }
            p->tab->setBand(BandId(p->_band_index[k]), Raster(dn));
        }

        // kJu selects the fit segment; the sample list, b, ga and ga_nir are the scene's, and a
        // value in the result means step1 gave up.
        const auto gaveUp = p->rho_retrieval_step1(0, kJu, {0, 1, 2}, sc.b, 5, sc.ga, sc.ga_nir);
        ASSERT_FALSE(gaveUp.has_value());
        ASSERT_EQ(p->tab->tmpBands().size(), static_cast<size_t>(nb));
        // The water-vapour terms of the last such window: band 8, cell [1, 1] (rows 6.., columns 5..).
        ASSERT_EQ(p->_e0tw.shape(), (Shape{6, 5}));
        // _e0tw and _tsunw keep the last water-vapour window: band 8 in the last cell [1, 1],
        // whose first pixel is row 6, column 5.
        const int64_t corner = 6 * sc.cols + 5;
        EXPECT_FLOAT_EQ(p->_e0tw(0, 0), static_cast<float>(termsOf(*p, sc, 8, corner, 2).e0));
        EXPECT_FLOAT_EQ(p->_tsunw(0, 0), static_cast<float>(termsOf(*p, sc, 8, corner, 2).ts));
        EXPECT_EQ(p->_eclass_sub.shape(), (Shape{6, 5}));
        for (int64_t k = 0; k < nb; ++k) {
            const NdArray<float>& got = p->tab->tmpBands().at(static_cast<int>(p->_band_index[k]));
            const double lambda = (*p->_wvlsen)[k];
            const int form = k == 8 ? 2 : (lambda < 1.36 ? 0 : 1);
            for (int64_t i = 0; i < t.size(); ++i) {
                const Terms a = termsOf(*p, sc, k, i, form);
                const double cb = sc.cbeta[i] / 255.0, bb = sc.b[i];
                const double v = cs.ruggedRasters ? sc.vskyU8[i] : 100.0;
                const double f = a.e0 * cb + a.ed * (bb * a.ts * cb / cosSun + (1 - bb * a.ts) * v / 100);
                const double ft = cs.terrain ? std::max((a.e0 * cosSun + a.ed) * (100 - v) / 100 * 0.1f, a.e0 * cosSun / 100) : 0.0;
                const double tt = std::fabs(lambda - 0.945) < 0.01 ? kT945 : 1.0;
                // Half a DN expressed in reflectance, π·d2·c1 / (2·flux), widened by tt with
                // cirrus, plus small relative and absolute slack. Example: c1 0.002 and flux 400
                // give about 8.0e-6.
                const double tol = M_PI * kD2 * (*p->_c1)[k] / (2 * (f + ft)) / (cs.cirrus ? tt : 1.0) + 1e-5 * sc.truth(k, i) + 1e-6;
                ASSERT_NEAR(got[i], sc.truth(k, i), tol) << "band " << k << " pixel " << i;
            }
        }
    }
}

// ---- Ends that give up, and the reduction factor. ----

std::unique_ptr<ReflProcessor> plainTile(int64_t rows = 6, int64_t cols = 6) {
    // A plain tile: VIS 10 and DN 1000 in every band, with step2 off so bands go to the writer.
    auto p = ReflProcessor::make(rows, cols);
    p->tab->setBand(BandId::VIS, Raster(NdArray<uint8_t>(Shape{rows, cols}, uint8_t{10})));
    for (int64_t k = 0; k < p->_n_bands; ++k)
        p->tab->setBand(BandId(p->_band_index[k]), Raster(NdArray<uint16_t>(Shape{rows, cols}, uint16_t{1000})));
    p->cfg->set("rho_retrieval_step2", Value(false));
    return p;
}

TEST(Step1, GivesUpWithoutTouchingTheCellArrays) {
    struct G {
        const char* what;
        std::function<void(ReflProcessor&)> setup;
        const char* text;
    };
    const std::vector<G> cases = {
        {"no VIS", [](ReflProcessor& p) { p.tab->removeBand(BandId::VIS); }, "no visibility channel present, giving up"},
        {"VIS 183", [](ReflProcessor& p) {
             NdArray<uint8_t> v(Shape{6, 6}, uint8_t{10});
             // Only pixel 7 is one past the top index 182, which is enough to give up.
             v[7] = 183;
             p.tab->setBand(BandId::VIS, Raster(v));
         }, "visibility index above 182, giving up"},
        {"eclass n_alti", [](ReflProcessor& p) {
             NdArray<uint8_t> e(Shape{6, 6}, uint8_t{0});
             // An elevation class equal to _n_alti is one past the last level.
             e[35] = static_cast<uint8_t>(p._n_alti);
             p._eclass = e;
         }, "elevation class outside the altitude levels, giving up"},
        {"no WVP", [](ReflProcessor& p) { p.cfg->set("iwaterwv", Value(int64_t{2})); }, "no water vapor channel present, giving up"},
    };
    for (const G& g : cases) {
        SCOPED_TRACE(g.what);
        auto p = plainTile();
        g.setup(*p);
        // A copy to show that giving up leaves the cell arrays as they were.
        const NdArray<float> before = p->_lph_cell;
        const auto r = p->rho_retrieval_step1(0, 0, {}, NdArray<uint8_t>(Shape{6, 6}, uint8_t{1}), 0, {}, {});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, g.text);
        EXPECT_TRUE(p->log().contains(LogLevel::Fatal, g.text));
        EXPECT_TRUE(p->tab->tmpBands().empty());
        // Band 0 must be either absent or still at DN 1000, so nothing was written.
        EXPECT_FALSE(p->tab->hasBand(BandId(0)) && p->tab->getDataType(BandId(0)) == DType::UInt16 &&
                     p->tab->getBand(BandId(0)).get<uint16_t>()[0] != 1000);
        // Only the first three cases also require no altit3v_atm call and unchanged cell arrays.
        if (std::string(g.what) != "no WVP") {
            EXPECT_EQ(p->_lph_cell, before);
            EXPECT_EQ(p->altit3vCalls, 0);
        }
    }
}

// Resolution 30 throws ConfigError before altit3v_atm is called.
TEST(Step1, ResolutionOutsideTheThreeFailsBeforeAnyCell) {
    auto p = plainTile();
    p->cfg->set("resolution", Value(int64_t{30}));
    EXPECT_THROW(p->rho_retrieval_step1(0, 0, {}, NdArray<uint8_t>(Shape{6, 6}, uint8_t{1}), 0, {}, {}), ConfigError);
    EXPECT_EQ(p->altit3vCalls, 0);
}

// Position 9 is band 10 in the 20 m list, hence tmpBands().at(10). Below 1.36 the pixel's index is
// read; at 1.36 the scene index 20, so that run must equal the per-class run at VIS 20.
TEST(Step1, FormFollowsTheWavelengthAt136) {
    // Band 9 with the pixel's index 10 and the scene index 20: the per-class form reads 10,
    // the scene form 20.
    auto runWith = [](double lambda, uint8_t vis) {
        auto p = plainTile();
        (*p->_wvlsen)[9] = lambda;
        p->_meanvi = 20;
        p->tab->setBand(BandId::VIS, Raster(NdArray<uint8_t>(Shape{6, 6}, vis)));
        p->cfg->set("rho_retrieval_step2", Value(true));
        EXPECT_FALSE(p->rho_retrieval_step1(0, 0, {}, NdArray<uint8_t>(Shape{6, 6}, uint8_t{1}), 0, {}, {}).has_value());
        return p->tab->tmpBands().at(10)[0];
    };
    const float perClass10 = runWith(1.3599, 10), perClass20 = runWith(1.3599, 20), scene = runWith(1.36, 10);
    EXPECT_NE(perClass10, perClass20);
    EXPECT_EQ(scene, perClass20);
}

// ---- Cell geometry on the reduced grid. ----

TEST(Step1, CellMeansEqualTheCornerGridAtTheCellCentres) {
    // 10 m tile of 4 cell columns of 915 and 2 rows of cells; reduced by 6.
    const int64_t rows = 120, cols = 3660;
    // At 10 m the fixture uses four bands, and the reduction by 6 turns 120 x 3660 into a 20 x 610
    // grid.
    auto p = ReflProcessor::make(rows, cols, 10);
    p->cfg->set("resolution", Value(int64_t{10}));
    p->tab->setBand(BandId::VIS, Raster(NdArray<uint8_t>(Shape{rows, cols}, uint8_t{10})));
    for (int64_t k = 0; k < p->_n_bands; ++k)
        p->tab->setBand(BandId(p->_band_index[k]), Raster(NdArray<uint16_t>(Shape{rows, cols}, uint16_t{0})));
    p->_nx_cell = 4;
    p->_ny_cell = 2;
    p->_xcell = NdArray<int64_t>(Shape{4, 2}, std::vector<int64_t>{0, 914, 915, 1829, 1830, 2744, 2745, 3659});
    p->_ycell = NdArray<int64_t>(Shape{2, 2}, std::vector<int64_t>{0, 59, 60, 119});
    p->setGrid("solze_arr", 30, 32, 38, 40);
    p->setGrid("solaz_arr", 350, 10, 350, 10);  // arithmetic means, no wrap-around
    p->setGrid("vza_arr", 2, 2, 8, 8);
    p->setGrid("vaa_arr", 100, 104, 102, 106);
    p->cfg->set("rho_retrieval_step2", Value(false));
    ASSERT_FALSE(p->rho_retrieval_step1(0, 0, {}, NdArray<uint8_t>(Shape{rows, cols}, uint8_t{1}), 0, {}, {}).has_value());
    // Eight cells give eight altit3v_atm calls, one per cell.
    ASSERT_EQ(p->anglesSeen.size(), 8u);
    // Reduced grid 20 x 610; reduced column bounds [0,152], [152,304], [305,457], [457,609].
    const int64_t rb[2][2] = {{0, 9}, {10, 19}};
    // Bounds are the full-grid bounds divided by 6 and floored: 914 → 152, 915 → 152, 1829 → 304,
    // 1830 → 305, 2745 → 457, 3659 → 609; rows 59 → 9, 60 → 10, 119 → 19.
    const int64_t cb[4][2] = {{0, 152}, {152, 304}, {305, 457}, {457, 609}};
    const char* keys[] = {"solze_arr", "solaz_arr", "vza_arr", "vaa_arr"};
    for (int64_t jx = 0; jx < 4; ++jx)
        for (int64_t jy = 0; jy < 2; ++jy)
            for (int a = 0; a < 4; ++a) {
                // Bilinear: the mean over the window is the value at its centre.
                const double rc = (rb[jy][0] + rb[jy][1]) / 2.0, cc = (cb[jx][0] + cb[jx][1]) / 2.0;
                // Fractions across the 20 x 610 reduced grid for bilinear use of the 2 x 2 corner
                // values. Example, cell [0, 0] solze: fr 4.5/19, fc 76/609 give about 32.14.
                const double fr = rc / 19.0, fc = cc / 609.0;
                const NdArray<double> z = p->cfg->getGrid(keys[a]);
                const double centre = (1 - fr) * ((1 - fc) * z(0, 0) + fc * z(0, 1)) + fr * ((1 - fc) * z(1, 0) + fc * z(1, 1));
                // Calls run column by column, so cell [jy, jx] is entry jx·2 + jy.
                EXPECT_NEAR(p->anglesSeen[static_cast<size_t>(jx * 2 + jy)][static_cast<size_t>(a)], centre, 1e-4)
                    << keys[a] << " cell " << jy << "," << jx;
            }
    // The object keeps the last cell's geometry.
    EXPECT_EQ(*p->_solze, p->anglesSeen.back()[0]);
}

TEST(Step1, AzimuthMeansAreArithmetic) {
    // 60 m: the reduced grid is the tile; azimuths 350 .. 10 across it average to 180.
    auto p = plainTile(3, 5);
    p->cfg->set("resolution", Value(int64_t{60}));
    p->setGrid("solaz_arr", 350, 10, 350, 10);
    ASSERT_FALSE(p->rho_retrieval_step1(0, 0, {}, NdArray<uint8_t>(Shape{3, 5}, uint8_t{1}), 0, {}, {}).has_value());
    EXPECT_EQ(p->anglesSeen.at(0)[1], 180.0f);
}

TEST(Step1, ReducedBoundsAreClampedAndTinyTilesGetOneRow) {
    // 20 m: 1832 rows reduce to 610, the last cell's last row 1831 / 3 = 610 is clamped to 609.
    auto p = ReflProcessor::make(1832, 2);
    p->tab->setBand(BandId::VIS, Raster(NdArray<uint8_t>(Shape{1832, 2}, uint8_t{10})));
    for (int64_t k = 0; k < p->_n_bands; ++k)
        p->tab->setBand(BandId(p->_band_index[k]), Raster(NdArray<uint16_t>(Shape{1832, 2}, uint16_t{0})));
    p->_ycell = NdArray<int64_t>(Shape{1, 2}, std::vector<int64_t>{0, 1831});
    p->setGrid("solze_arr", 30, 30, 40, 40);
    p->cfg->set("rho_retrieval_step2", Value(false));
    ASSERT_FALSE(p->rho_retrieval_step1(0, 0, {}, NdArray<uint8_t>(Shape{1832, 2}, uint8_t{1}), 0, {}, {}).has_value());
    // One cell spans the tile, so the mean of a grid running from 30 to 40 down the rows is 35.
    EXPECT_NEAR(p->anglesSeen[0][0], 35.0, 1e-4);
    for (const auto& a : p->anglesSeen)
        for (float v : a) EXPECT_TRUE(std::isfinite(v));
}

// ---- Blue path radiance and the water-vapour map. ----

TEST(Step1, BluePathRadianceFactorsRunLinearlyToRed) {
    // 0.9 and 1.1 sit on the threshold, and 0.9 + 1e-12 lies just inside it.
    for (const double scale : {0.9, 1.1, 0.9 + 1e-12}) {
        auto p = plainTile();
        p->_sc_lp_blu = scale;
        p->_ratio_blu_red = 0.5;
        (*p->_wvlsen)[0] = 0.45;
        (*p->_wvlsen)[1] = 0.50;
        (*p->_wvlsen)[2] = 0.55;
        (*p->_wvlsen)[3] = 0.65;
        p->log().setLevel(kDebugLevel);
        ASSERT_FALSE(p->rho_retrieval_step1(0, 0, {}, NdArray<uint8_t>(Shape{6, 6}, uint8_t{1}), 0, {}, {}).has_value());
        const bool applied = scale < 0.9 || scale > 1.1;  // th = 0.1, strict
        const double s = 1.0 - scale;
        // The factor runs linearly in wavelength from scale at 0.50 µm to 1 at the red 0.65 µm.
        // Example: 0.45 µm with scale 0.9 gives -0.05·0.1/0.15 + 0.9 ≈ 0.8667.
        const double want[4] = {(0.45 - 0.5) * s / 0.15 + scale, scale, (0.55 - 0.5) * s / 0.15 + scale, 1.0};
        for (int64_t k = 0; k < 4; ++k) {
            const float expect = applied ? ReflProcessor::lp(k, 7, 3, 0) * static_cast<float>(want[k]) : ReflProcessor::lp(k, 7, 3, 0);
            // Compared at one visibility index and level of cell 0 against the unscaled closed
            // form or the scaled one.
            EXPECT_EQ(p->_lph_cell(0, 0, k, 7, 3), expect) << scale << " band " << k;
        }
        EXPECT_EQ(p->log().contains(LogLevel::Info, "update path radiance according to routine scale_path_radiance_wfov."), applied);
    }
    // 0.9 exactly is the tolerance's edge: not applied. The examples' factors:
    EXPECT_NEAR((0.45 - 0.5) * 0.1 / 0.15 + 0.9, 0.8667, 1e-4);
}

TEST(Step1, WaterVapourMapWidthsAndSmoothing) {
    struct W {
        double smooth, pixel;
        int64_t rows, cols;
        bool written;
    };
    // nff: 100/20 = 5; 100/60 -> 2 -> 3; 20/20 = 1 (no smoothing); 5000/20 -> 51 capped by 60/2 = 30 -> 31.
    for (const W w : {W{100, 20, 12, 12, true}, W{100, 60, 12, 12, true}, W{20, 20, 12, 12, false}, W{0, 20, 12, 12, false},
                      W{5000, 20, 60, 70, true}}) {
        // nff is the smoothing width over the pixel size, rounded up to odd and capped at half the
        // tile (30 for 60 x 70).
        auto p = plainTile(w.rows, w.cols);
        p->cfg->set("iwaterwv", Value(int64_t{1}));
        p->cfg->set("smooth_wvmap", Value(w.smooth));
        p->cfg->set("pixelsize", Value(w.pixel));
        NdArray<uint16_t> wv(Shape{w.rows, w.cols}, uint16_t{2000});
        // The fixture's getNodataMap returns this map, with only pixel 0 marked as no-data.
        p->nodata = NdArray<uint8_t>(Shape{w.rows, w.cols}, uint8_t{1});
        p->nodata[0] = 0;
        p->tab->setBand(BandId::WVP, Raster(wv));
        ASSERT_FALSE(p->rho_retrieval_step1(0, 0, {}, NdArray<uint8_t>(Shape{w.rows, w.cols}, uint8_t{1}), 0, {}, {}).has_value());
        const Raster got = p->tab->getBand(BandId::WVP);
        // The map is written back as Float32 only when smoothing runs, i.e. nff > 1; width 1 or
        // smoothing 0 leaves the uint16 band.
        EXPECT_EQ(got.dtype() == DType::Float32, w.written) << w.smooth << "/" << w.pixel;
        if (w.written) {
            // The no-data pixel is 0 and pulls none of its neighbours down.
            const NdArray<float>& g = got.get<float>();
            EXPECT_EQ(g[0], 0.0f);
            // Every valid pixel is 2000, so any smoothing that mixed in the no-data 0 would lower
            // a neighbour.
            for (int64_t i = 1; i < g.size(); ++i) ASSERT_EQ(g[i], 2000.0f) << w.smooth << "/" << w.pixel << " at " << i;
        }
    }
}

// ---- Band loop. ----

TEST(Step1, SaturationCountsRawDnOfTheSample) {
    struct S {
        DType type;
        int satPerThousand;
        float want;
    };
    // Full scale is 65535 for UInt16 and 32767 for Int16. 20 saturated pixels in the 1000-pixel
    // sample count as 2.0, 5 count as 0, and Float32 matches no type.
    for (const S s : {S{DType::UInt16, 20, 2.0f}, S{DType::UInt16, 5, 0.0f}, S{DType::Int16, 20, 2.0f}, S{DType::Float32, 20, 0.0f}}) {
        const int64_t rows = 40, cols = 25;
        auto p = plainTile(rows, cols);
        PixelList stat;
        for (int64_t i = 0; i < 1000; ++i) stat.push_back(i);
        NdArray<double> dn(Shape{rows, cols}, 1000.0);
        const double full = s.type == DType::Int16 ? 32767 : 65535;
        // Every 7th pixel up to 133 lies inside the sample of the first 1000 pixels, which is the
        // whole 40 x 25 tile.
        for (int i = 0; i < s.satPerThousand; ++i) dn[i * 7] = full;
        // One below Int16 full scale is not counted.
        if (s.type == DType::Int16) dn[500] = 32766;  // not saturated
        p->tab->setBand(BandId(1), Raster(dn).converted(s.type));
        ASSERT_FALSE(p->rho_retrieval_step1(0, 0, stat, NdArray<uint8_t>(Shape{rows, cols}, uint8_t{1}), 0, {}, {}).has_value());
        EXPECT_FLOAT_EQ((*p->_band_saturated)[1], s.want);
        EXPECT_EQ(p->log().contains(LogLevel::Fatal, "no match found for data type of bands"), s.type == DType::Float32);
        EXPECT_TRUE(p->tab->hasBand(BandId(1)));
    }
}

TEST(Step1, RoutesBandsToTheWriterOrTheTemporaryTable) {
    struct R {
        bool step2;
        int64_t terrain, nadj;
        bool final;
    };
    // The writer gets the bands when step2 is off, or with no terrain iteration and _nadj 1; in
    // the other cases they go to the temporary table.
    for (const R r : {R{false, 1, 33, true}, R{true, 1, 33, false}, R{true, 0, 1, true}, R{true, 0, 33, false}}) {
        auto p = plainTile();
        p->cfg->set("rho_retrieval_step2", Value(r.step2));
        p->_iter_terrain = r.terrain;
        p->_nadj = r.nadj;
        ASSERT_FALSE(p->rho_retrieval_step1(0, 0, {}, NdArray<uint8_t>(Shape{6, 6}, uint8_t{1}), 0, {}, {}).has_value());
        EXPECT_EQ(p->tab->tmpBands().empty(), r.final);
        // The writer names the band by position: position 7 is band number 8.
        EXPECT_EQ(p->tab->getDataType(BandId(8)), DType::UInt16);
        if (r.final) {
            EXPECT_NE(p->tab->getBand(BandId(8)).get<uint16_t>()[0], 1000);
        } else {
            EXPECT_EQ(p->tab->tmpBands().count(8), 1u);
        }
    }
}

TEST(Step1, ZeroFluxGivesNanAndCellsWithoutPositiveDnStayZero) {
    auto p = plainTile(6, 6);
    // Two cell columns, 0-2 and 3-5; band 0 has DN 0 throughout the second, so that cell has no
    // positive DN.
    p->_nx_cell = 2;
    p->_xcell = NdArray<int64_t>(Shape{2, 2}, std::vector<int64_t>{0, 2, 3, 5});
    p->cfg->set("rho_retrieval_step2", Value(true));
    // All terms of band position 2 are 0 in the fixture, so its flux is 0 and each retrieved value
    // is NaN.
    p->zeroBand = 2;  // a band the table does not cover
    NdArray<uint16_t> dn(Shape{6, 6}, uint16_t{1000});
    for (int64_t r = 0; r < 6; ++r)
        for (int64_t c = 3; c < 6; ++c) dn(r, c) = 0;
    p->tab->setBand(BandId(0), Raster(dn));
    ASSERT_FALSE(p->rho_retrieval_step1(0, 0, {}, NdArray<uint8_t>(Shape{6, 6}, uint8_t{1}), 0, {}, {}).has_value());
    const NdArray<float>& band0 = p->tab->tmpBands().at(0);
    EXPECT_GT(band0(0, 0), 0.0f);
    EXPECT_EQ(band0(0, 4), 0.0f);  // the cell without a positive DN is skipped
    const NdArray<float>& band2 = p->tab->tmpBands().at(2);
    for (float v : band2) EXPECT_TRUE(std::isnan(v));
    // The writer stores such a band as DN 0.
    p->write_output_file_hx(2, Raster(band2));
    const Raster stored = p->tab->getBand(BandId(2));
    for (uint16_t v : stored.get<uint16_t>()) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace vqr
