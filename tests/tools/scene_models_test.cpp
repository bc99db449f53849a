#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lut_writer.h"
#include "scene_models.h"
#include "scene_writer.h"

namespace vqr::tools {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The retrieval's forward equation for a uniform surface: the flux-equation reflectance r1
// that its spherical-albedo correction r1 (1 - (r1 - 0.15) s) turns into rho (found here by
// bisection), then lp + r1 (e0t cos(sza) + edift) / pi with the file's values.
double forwardEquation(double lp, double e0t, double edift, double spha, double rho, double sza) {
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (mid * (1.0 - (mid - 0.15) * spha) < rho ? lo : hi) = mid;
    }
    return lp + 0.5 * (lo + hi) * (e0t * std::cos(sza * kPi / 180.0) + edift) / kPi;
}

// At a node of the table (23 km, sun zenith 30, 1.0 km, view zenith 10, relative azimuth 60)
// the scene's radiance of a uniform flat Lambertian surface is the retrieval's forward equation
// with the tabulated values, in every band: the table and the scene share one atmosphere.
TEST(SceneModels, UniformSurfaceAtANodeMatchesTheForwardEquationWithTheTable) {
    const int bands[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
    LutSpec spec;
    for (int b : bands) spec.bandCentres.push_back(kBandWavelength[b]);
    spec.model.waterVapourCm = 2.0;  // the file lut_rura_summer_wv20.atm of the scenes
    const std::vector<float> file = lutValues(spec);
    const int v = 4, s = 3, a = 2, j = 1, k = 2;  // node indices
    const double sza = 30.0, z = 1.0;
    const SceneModels models = closedFormModels();
    // The scene's pixel: its column above the ground, sun azimuth 60 degrees from the view azimuth.
    const PixelState pixel{23.0, z, 2.0 * std::exp(-z / 2.0), {sza, 160.0, 10.0, 100.0}};
    for (size_t t = 0; t < std::size(bands); ++t) {
        const int64_t block = ((static_cast<int64_t>(t) * 8 + v) * 8 + s) * lutRecordLength(spec.viewCount) + 2 +
                              a * lutBlockLength(spec.viewCount);
        auto at = [&](int64_t p) { return static_cast<double>(file[static_cast<size_t>(block + p)]); };
        const int64_t off = 6 + 11 * (j - 1);
        const double edift = at(off), e0t = at(off + 1), lp = at(off + 4 + k), spha = at(5);
        const BandAtmosphere atm = models.atmosphere(bands[t], pixel);
        const double mu = std::cos(sza * kPi / 180.0);
        for (double rho : {0.02, 0.15, 0.45}) {
            // The scene's own path: the reflectance field of a uniform 5 x 5 tile, then the pixel radiance.
            const NdArray<float> field(Shape{5, 5}, static_cast<float>(rho));
            const std::vector<float> q(25, static_cast<float>(atm.q)), sp(25, static_cast<float>(atm.spha));
            const double rho1 = fluxReflectanceField(field, q, sp, {}, 3, false)[12];
            const double scene = topOfAtmosphereRadiance(atm, rho1, mu, true, 1.0, 0.0, mu, 1.0);
            const double want = forwardEquation(lp, e0t, edift, spha, static_cast<float>(rho), sza);
            EXPECT_NEAR(scene, want, 1e-5 * want) << "band " << bands[t] << " rho " << rho;
        }
    }
}

// The adjacency weight of a band inside an absorption window is the straight line between the
// anchor bands, as the retrieval bridges it; elsewhere it is tdif / tdir.
TEST(SceneModels, AdjacencyWeightAndSunPathTransmittance) {
    const SceneModels models = closedFormModels();
    const PixelState pixel{15.0, 0.4, 1.2, {40.0, 150.0, 5.0, 100.0}};
    const BandAtmosphere red = models.atmosphere(3, pixel);
    EXPECT_DOUBLE_EQ(red.q, red.tdif / red.tdir);
    EXPECT_NEAR(red.tsun, std::pow(red.tdir, 1.0 / std::cos(40.0 * kPi / 180.0)), 1e-12);
    const BandAtmosphere lo = models.atmosphere(6, pixel), hi = models.atmosphere(10, pixel), wv = models.atmosphere(9, pixel);
    const double t = (0.945 - 0.783) / (1.375 - 0.783);
    EXPECT_NEAR(wv.q, lo.q + (hi.q - lo.q) * t, 1e-12);
}

}  // namespace
}  // namespace vqr::tools
