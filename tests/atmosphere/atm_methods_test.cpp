// The processor's look-up-table readers and fine-grid methods on generated table files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "atmosphere/lut_file.h"
#include "atmosphere/lut_test_support.h"
#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "interfaces/resampler.h"
#include "memory/default_config.h"
#include "numerics/interpolation.h"

namespace vqr {
namespace {

using testing::TempDir;
using tools::evaluate;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// A 20 m processor with the geometry on table nodes: sun at 30 degrees, view at 10 degrees,
// relative azimuth 60 degrees, scene visibility 23 km.
struct Scene {
    TempDir dir;
    std::shared_ptr<host::MemoryConfig> config = host::makeDefaultConfig(20);
    std::vector<double> wvlsen = config->getReals("wvlsen");
    tools::LutSpec spec = testing::lutSpec(wvlsen, 5);
    std::string path = dir.file("lut_rura_summer_wv20.atm");
    std::unique_ptr<VQR_Retrieval> r;

    Scene() {
        clearLutCache();
        tools::writeLutFile(path, spec);
        r = std::make_unique<VQR_Retrieval>(config, host::makeDefaultTables(4, 4, 20));
        r->_atmDataFn = path;
        r->_wvlsen = NdArray<double>::fromVector(wvlsen);
        r->_solze = 30.0f;
        r->_solaz = 150.0f;
        r->_phiv = 90.0f;
        r->_thv = 10.0f;
        r->_visib = 23.0;
    }
    // The closed-form value at a node of the scene's geometry.
    double node(int64_t b, double vis, double km) const {
        return evaluate(spec.model, wvlsen[static_cast<size_t>(b)], vis, km, tools::Geometry{30, 10, 60}).lp;
    }
};

TEST(AtmMethods, SceneVisibilityTables) {
    Scene s;
    VQR_Retrieval& r = *s.r;
    r.read_atm_hyper_hx();
    ASSERT_EQ(r._lp.shape(), (Shape{12, 6}));
    EXPECT_EQ(r._relazi, 60.0);
    EXPECT_EQ(r._nwvl5, 12);
    EXPECT_EQ(r._nnodes5, 32);
    EXPECT_EQ(r._lut_lp5.shape(), (Shape{5, 6, 8, 8, 7 * 12}));
    for (int64_t b = 0; b < 12; ++b) {
        for (int64_t a = 0; a < 5; ++a) EXPECT_EQ(r._lp(b, a), static_cast<float>(s.node(b, 23, 0.5 * static_cast<double>(a)))) << b;
        // The last column is evaluated at 2.4999 km, a hair short of the 2.5 km node.
        const double t = 0.9998002052307129, lo = static_cast<float>(s.node(b, 23, 2.0)), hi = static_cast<float>(s.node(b, 23, 2.5));
        EXPECT_NEAR(r._lp(b, 5), (1 - t) * lo + t * hi, 1e-5 * hi);
    }
    // The member interpolation reads the tables the read left.
    std::array<double, 5> point{60, 23, 30, 1.0, 10};
    const NdArray<float> at = r.interpol_lut5(point);
    for (int64_t b = 0; b < 12; ++b) EXPECT_EQ(at(b, 0), r._lp(b, 2));
    // The caller's point holds the cell fractions afterwards: a point on nodes gives zeros.
    EXPECT_EQ(point, (std::array<double, 5>{0, 0, 0, 0, 0}));
    std::array<double, 5> inside{45, 19, 35, 1.25, 15};
    r.interpol_lut5(inside);
    EXPECT_EQ(inside, (std::array<double, 5>{0.5, 0.5, 0.5, 0.5, 0.5}));
    // 0.945 um lies on the line between 0.865 and 1.375 um (narrow anchor margin).
    const auto& wl = s.wvlsen;
    for (int64_t a = 0; a < 6; ++a) {
        const double x0 = wl[7], x1 = wl[9];
        EXPECT_EQ(r._q(8, a), static_cast<float>((wl[8] - x0) * (double{r._q(9, a)} - r._q(7, a)) / (x1 - x0) + r._q(7, a)));
        EXPECT_EQ(r._q(0, a), r._tdif(0, a) / std::max(r._tdir(0, a), 0.01f));
    }
    // Visibilities outside the table are clamped: 3 km reads as 5 km.
    r._visib = 3.0;
    r.read_atm_hyper_hx();
    EXPECT_EQ(r._lp(3, 1), static_cast<float>(s.node(3, 5, 0.5)));
}

TEST(AtmMethods, TableLoadReplacesTheTwoTablesOnly) {
    Scene s;
    VQR_Retrieval& r = *s.r;
    for (bool openFirst : {true, false}) {
        clearLutCache();
        EXPECT_EQ(r.read_lut5(openFirst), (std::pair<int64_t, int64_t>{12, 5}));
        ASSERT_EQ(r._lut_lp5.shape(), (Shape{5, 6, 8, 8, 7 * 12}));
        ASSERT_EQ(r._lut_rt5.shape(), (Shape{5, 6, 8, 8, 12 * 5}));
        EXPECT_TRUE(isPlaceholder(r._lp));
        EXPECT_FALSE(r._nnodes5);
    }
    const NdArray<float> lp5 = r._lut_lp5, rt5 = r._lut_rt5;
    // The load and the reader agree; a failed load keeps the tables and frees the lock.
    r.read_atm_hyper_hx();
    EXPECT_EQ(r._lut_lp5, lp5);
    EXPECT_EQ(r._lut_rt5, rt5);
    r._atmDataFn = s.dir.file("missing.atm");
    EXPECT_THROW(r.read_lut5(false), FileError);
    EXPECT_EQ(r._lut_lp5, lp5);
    EXPECT_EQ(r._lut_rt5, rt5);
    EXPECT_TRUE(testing::processLockFree());
}

TEST(AtmMethods, TableVisibilityTables) {
    Scene s;
    VQR_Retrieval& r = *s.r;
    r.read3v_atm_hyper_hx();
    ASSERT_EQ(r._lp.shape(), (Shape{12, 8, 6}));
    for (int64_t b = 0; b < 12; ++b) {
        EXPECT_EQ(r._lp(b, 0, 0), static_cast<float>(s.node(b, 5, 0)));  // 5 km exactly
        EXPECT_EQ(r._lp(b, 4, 2), static_cast<float>(s.node(b, 23, 1.0)));
        // 120 km is evaluated at 119.999 km: close to the node, weighted toward it.
        EXPECT_NEAR(r._lp(b, 7, 0), s.node(b, 120, 0), 1e-4 * s.node(b, 120, 0) + 1e-7);
    }
    // Wide anchor margin: 0.945 um between 0.783 and 1.375 um.
    const auto& wl = s.wvlsen;
    EXPECT_EQ(r._q(8, 3, 1), static_cast<float>((wl[8] - wl[6]) * (double{r._q(9, 3, 1)} - r._q(6, 3, 1)) / (wl[9] - wl[6]) +
                                                 r._q(6, 3, 1)));
    const double c = std::cos(30 * kDeg);
    for (int64_t i = 0; i < r._tdir.size(); ++i)
        EXPECT_FLOAT_EQ(r._tsun[i], static_cast<float>(std::pow(std::max(r._tdir[i], 0.01f), 1.0 / c)));
}

TEST(AtmMethods, FineAltitudeGridAtTheSceneVisibility) {
    Scene s;
    VQR_Retrieval& r = *s.r;
    for (int64_t levels : {126, 151, 176}) {
        r._n_alti = levels;
        r.altit3_atm();
        ASSERT_EQ(r._lph.shape(), (Shape{12, levels}));
        for (int64_t b = 0; b < 12; ++b) {
            for (int64_t j = 0; j < 6; ++j) EXPECT_EQ(r._lph(b, 25 * j), r._lp(b, j));
            const double a = r._q(b, 4), hi = r._q(b, 5);
            if (levels >= 151) {
                EXPECT_FLOAT_EQ(r._qh(b, 126), static_cast<float>(hi + (hi - a) * 0.04));
                EXPECT_FLOAT_EQ(r._qh(b, 150), static_cast<float>(2 * hi - a));
            }
            if (levels == 176) {
                EXPECT_FLOAT_EQ(r._qh(b, 175), static_cast<float>(3 * hi - 2 * a));
            }
            EXPECT_LE(std::min(r._lp(b, 0), r._lp(b, 1)), r._lph(b, 12));
            EXPECT_GE(std::max(r._lp(b, 0), r._lp(b, 1)), r._lph(b, 12));
        }
        for (int64_t i = 0; i < r._tdirh.size(); ++i)
            EXPECT_FLOAT_EQ(r._tsunh[i], static_cast<float>(std::pow(std::max(r._tdirh[i], 0.01f), 1.0 / std::cos(30 * kDeg))));
        // The sun-path transmittance comes from the direct transmittance as the resampling and
        // the extension give it in double, not from its float32 copy.
        std::vector<double> x, y;
        for (int64_t b = 0; b < 12; ++b) x.push_back(static_cast<double>(b));
        for (int64_t k = 0; k < 126; ++k) y.push_back(static_cast<double>(static_cast<float>(k) * 0.04f));
        const NdArray<double> tdir = rectBivariateSpline(x, y, r._tdir.astype<double>());
        for (int64_t b = 0; b < 12; ++b)
            for (int64_t k = 0; k < levels; ++k) {
                const double lo = r._tdir(b, 4), hi = r._tdir(b, 5);
                const double v = k < 126 ? tdir(b, k) : hi + (hi - lo) * (static_cast<double>(k - 125) * 0.02 / 0.5);
                ASSERT_EQ(r._tsunh(b, k), static_cast<float>(std::exp(std::log(std::max(v, 0.01)) / std::cos(30 * kDeg)))) << b << " " << k;
            }
    }
}

TEST(AtmMethods, FineAltitudeAndVisibilityGrids) {
    Scene s;
    VQR_Retrieval& r = *s.r;
    r.altit3v_atm();
    ASSERT_EQ(r._lpx.shape(), (Shape{12, 8, 126}));
    ASSERT_EQ(r._lph.shape(), (Shape{12, 183, 126}));
    EXPECT_TRUE(isPlaceholder(r._sphax));
    const NdArray<float> base = r._lph;
    const auto& d = r._depth;
    for (int64_t b = 0; b < 12; ++b) {
        for (int64_t j = 0; j < 8; ++j)
            for (int64_t n = 0; n < 6; ++n) EXPECT_FLOAT_EQ(r._lpx(b, j, 25 * n), r._lp(b, j, n));
        for (int64_t k : {0, 40, 125}) {
            // Fine index 0 continues the 120-80 km segment; index 182 stops short of 5 km.
            const double v120 = r._lpx(b, 7, k), v80 = r._lpx(b, 6, k), v7 = r._lpx(b, 1, k), v5 = r._lpx(b, 0, k);
            EXPECT_FLOAT_EQ(r._lph(b, 0, k), static_cast<float>(v120 + (0.182f - d[0]) * (v80 - v120) / (d[1] - d[0])));
            EXPECT_FLOAT_EQ(r._lph(b, 182, k), static_cast<float>(v7 + (1.3116f - d[6]) * (v5 - v7) / (d[7] - d[6])));
        }
    }
    for (int64_t i = 0; i < r._tdirh.size(); ++i)
        EXPECT_FLOAT_EQ(r._tsunh[i], static_cast<float>(std::pow(std::max(r._tdirh[i], 0.01f), 1.0 / std::cos(30 * kDeg))));

    // Terrain above 2500 and 3000 m: the altitude axis is continued on the 2.0-2.5 km line.
    for (auto [elmax, levels] : {std::pair<int64_t, int64_t>{2501, 151}, {3001, 176}}) {
        r._elmax = elmax;
        r._n_alti = levels;
        r.altit3v_atm();
        ASSERT_EQ(r._lph.shape(), (Shape{12, 183, levels}));
        for (int64_t b = 0; b < 12; ++b)
            for (int64_t j = 0; j < 8; ++j) {
                const float y4 = r._tdir(b, j, 4), y5 = r._tdir(b, j, 5);
                const float y6 = (y5 + y5) - y4;
                EXPECT_FLOAT_EQ(r._tdirx(b, j, 150), y6);
                if (levels == 176) {
                    EXPECT_FLOAT_EQ(r._tdirx(b, j, 175), (y6 + y6) - y5);
                }
                for (int64_t k : {0, 37, 125}) EXPECT_EQ(r._lph(b, 3 * j, k), base(b, 3 * j, k));
            }
    }
}

TEST(AtmMethods, LayoutsFollowTheLastCall) {
    Scene s;
    VQR_Retrieval& r = *s.r;
    r.altit3v_atm();
    r.altit3_atm();
    EXPECT_EQ(r._lph.rank(), 2);
    EXPECT_EQ(r._lp.rank(), 2);
    r.altit3v_atm();
    EXPECT_EQ(r._lph.rank(), 3);
    // Another file name takes effect at the next call.
    const NdArray<float> rural = r._lpx;
    const std::string maritime = s.dir.file("lut_mari_summer_wv20.atm");
    tools::writeLutFile(maritime, testing::lutSpec(s.wvlsen, 5, tools::AerosolType::Maritime));
    r._atmDataFn = maritime;
    r.altit3v_atm();
    EXPECT_NE(r._lpx, rural);
}

// The resamplings are the toolkit's: the window bridging is interpol between the two anchors,
// layout C is interpol1d of the (extended) altitude profile, layout B interpol over optical
// depth of the reversed table visibilities. Element for element, in every array.
TEST(AtmMethods, ResamplingsAreTheToolkitFunctions) {
    Scene s;
    VQR_Retrieval& r = *s.r;
    const auto& wl = s.wvlsen;
    auto bridged = [&](const NdArray<float>& q, int64_t lo, int64_t hi, int64_t i, int64_t col) {
        const int64_t n = q.size() / q.dim(0);
        const NdArray<float> v{q[lo * n + col], q[hi * n + col]};
        const Raster u = interpol(Raster(v), Raster(NdArray<double>{wl[lo], wl[hi]}), Raster(NdArray<double>{wl[i]}));
        return static_cast<float>(u.as<double>()[0]);
    };
    r.read_atm_hyper_hx();  // 0.945 um between 0.865 and 1.375 um
    for (int64_t a = 0; a < 6; ++a) EXPECT_EQ(r._q(8, a), bridged(r._q, 7, 9, 8, a)) << a;
    r.read3v_atm_hyper_hx();  // 0.945 um between 0.783 and 1.375 um
    for (int64_t c = 0; c < 48; ++c) EXPECT_EQ(r._q[8 * 48 + c], bridged(r._q, 6, 9, 8, c)) << c;

    for (auto [elmax, levels] : {std::pair<int64_t, int64_t>{2500, 126}, {2501, 151}, {3001, 176}}) {
        SCOPED_TRACE(levels);
        r._elmax = elmax;
        r._n_alti = levels;
        r.altit3v_atm();
        const std::pair<const NdArray<float>*, const NdArray<float>*> c[] = {
            {&r._lp, &r._lpx}, {&r._edift, &r._ediftx}, {&r._e0t, &r._e0tx}, {&r._tdir, &r._tdirx},
            {&r._tdif, &r._tdifx}, {&r._q, &r._qx}, {&r._tsun, &r._tsunx}};
        for (const auto& [table, fine] : c)
            for (int64_t b = 0; b < 12; ++b)
                for (int64_t j = 0; j < 8; ++j) {
                    NdArray<float> y(Shape{6});
                    for (int64_t a = 0; a < 6; ++a) y[a] = (*table)(b, j, a);
                    if (elmax > 2500) y = extrapl(y);
                    if (elmax > 3000) y = extrapl(y);
                    const NdArray<float> expected = interpol1d(Raster(y), levels);
                    for (int64_t k = 0; k < levels; ++k) ASSERT_EQ((*fine)(b, j, k), expected[k]) << b << " " << j << " " << k;
                }
        const std::pair<const NdArray<float>*, const NdArray<float>*> bc[] = {
            {&r._lpx, &r._lph}, {&r._ediftx, &r._edifth}, {&r._e0tx, &r._e0th}, {&r._tdirx, &r._tdirh},
            {&r._tdifx, &r._tdifh}, {&r._qx, &r._qh}};
        for (const auto& [coarse, fine] : bc)
            for (int64_t b = 0; b < 12; ++b)
                for (int64_t k = 0; k < levels; k += 5) {
                    NdArray<float> v(Shape{8});
                    for (int64_t j = 0; j < 8; ++j) v[j] = (*coarse)(b, j, k);
                    const NdArray<double> expected = interpol(Raster(reverse(v)), Raster(r._depth), Raster(r._depthx)).as<double>();
                    for (int64_t i = 0; i < 183; ++i)
                        ASSERT_EQ((*fine)(b, i, k), static_cast<float>(expected[i])) << b << " " << i << " " << k;
                }
    }
}

// A failing call leaves every field as it was; the lock is free afterwards.
TEST(AtmMethods, FailuresLeaveTheFieldsUnchanged) {
    Scene s;
    VQR_Retrieval& r = *s.r;
    r.altit3v_atm();
    const NdArray<float> lp = r._lp, lph = r._lph, lpx = r._lpx, tsun = r._tsun, lut = r._lut_lp5, xnodes = r._xnodes5;
    const double relazi = r._relazi;
    auto unchanged = [&] {
        EXPECT_EQ(r._lp, lp);
        EXPECT_EQ(r._lph, lph);
        EXPECT_EQ(r._lpx, lpx);
        EXPECT_EQ(r._tsun, tsun);
        EXPECT_EQ(r._lut_lp5, lut);
        EXPECT_EQ(r._xnodes5, xnodes);
        EXPECT_EQ(r._relazi, relazi);
        EXPECT_TRUE(testing::processLockFree());
    };
    const std::function<void()> calls[] = {[&] { r.read_atm_hyper_hx(); }, [&] { r.read3v_atm_hyper_hx(); }, [&] { r.altit3_atm(); },
                                           [&] { r.altit3v_atm(); }};
    r._atmDataFn = s.dir.file("missing.atm");
    for (const auto& call : calls) EXPECT_THROW(call(), FileError);
    unchanged();
    // A truncated file.
    const std::string cut = s.dir.file("cut.atm");
    std::filesystem::copy_file(s.path, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 100);
    r._atmDataFn = cut;
    for (const auto& call : calls) EXPECT_THROW(call(), FileError);
    unchanged();
    r._atmDataFn = s.path;
    // The sun at or below the horizon: no sun-path transmittance.
    r._solze = 90.0f;
    for (int i = 1; i < 4; ++i) EXPECT_THROW(calls[i](), DomainError);
    unchanged();
    r._solze = 30.0f;
    // A geometry that is not a number cannot be located in the table.
    r._solaz = std::numeric_limits<float>::quiet_NaN();
    for (const auto& call : calls) EXPECT_THROW(call(), DomainError);
    unchanged();
    r._solaz = 150.0f;
    // No band below 2.6 um.
    r._wvlsen = NdArray<double>::fromVector(std::vector<double>(12, 2.7));
    for (const auto& call : calls) EXPECT_THROW(call(), DomainError);
    unchanged();
}

}  // namespace
}  // namespace vqr
