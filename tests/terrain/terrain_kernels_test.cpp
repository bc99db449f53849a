/*
 * Checks the terrain kernels on small synthetic grids whose answers can be worked by hand: normals
 * of planes, normalisation of vector grids, cast-shadow masks, masks weighed against normals, and
 * sky-view percentages. Shadow masks are compared as the set of cells not exactly 1, so each case
 * names only the shaded cells. Each kernel also gets inputs it must refuse.
 */
#include "terrain/terrain_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "interfaces/errors.h"

namespace vqr {
namespace {

using Cells = std::set<std::pair<int64_t, int64_t>>;

// The cells of a mask that are not 1.
Cells dark(const NdArray<double>& m) {
    Cells out;
    for (int64_t r = 0; r < m.rows(); ++r)
        for (int64_t c = 0; c < m.cols(); ++c)
            if (m(r, c) != 1.0) out.insert({r, c});
    return out;
}

NdArray<float> upNormals(int64_t rows, int64_t cols) {
    NdArray<float> gr(Shape{rows, cols, 3}, 0.0f);
    for (int64_t i = 0; i < rows * cols; ++i) gr[3 * i + 2] = 1.0f;
    return gr;
}

TEST(CellGradient, PlanesAndLevelGrids) {
    struct Case { double dx, dy; float nx, ny, nz; };
    // A rise of 10 per cell over a cell size of 10 is a 45 degree slope, so the normal leans away
    // from the rise: -sin 45 on that axis, cos 45 upward.
    const Case cases[] = {
        {0, 0, 0, 0, 1},
        {10, 0, -0.70710677f, 0, 0.70710677f},  // rising along the columns
        {0, 10, 0, -0.70710677f, 0.70710677f},  // rising along the rows
    };
    for (const Case& c : cases) {
        NdArray<int16_t> dem(Shape{4, 5});
        for (int64_t r = 0; r < 4; ++r)
            for (int64_t col = 0; col < 5; ++col) dem(r, col) = static_cast<int16_t>(c.dx * col + c.dy * r + 100);
        const NdArray<float> gr = ksv_cellgradient(Raster(dem), 10.0);
        for (int64_t i = 0; i < 20; ++i) {
            EXPECT_EQ(gr[3 * i], c.nx) << i;
            EXPECT_EQ(gr[3 * i + 1], c.ny) << i;
            EXPECT_EQ(gr[3 * i + 2], c.nz) << i;
        }
    }
}

TEST(CellGradient, RejectsWhatHasNoCell) {
    const NdArray<float> row(Shape{1, 5}, 0.0f);
    // One row has no cell to difference; a zero, negative or non-finite cell size is out of range.
    EXPECT_THROW(ksv_cellgradient(Raster(row), 10.0), ShapeError);
    const NdArray<float> grid(Shape{3, 3}, 0.0f);
    for (double dl : {0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_THROW(ksv_cellgradient(Raster(grid), dl), DomainError) << dl;
}

TEST(UnitVector, ScalesInPlaceAndZeroBecomesNaN) {
    // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8); the zero vector has no direction and
    // becomes NaN.
    NdArray<float> f(Shape{1, 2, 3}, {3, 0, 4, 0, 0, 0});
    NdArray<float>& same = unitmvector(f);
    EXPECT_EQ(&same, &f);
    EXPECT_EQ(f[0], 0.6f);
    EXPECT_EQ(f[2], 0.8f);
    EXPECT_TRUE(std::isnan(f[3]) && std::isnan(f[4]) && std::isnan(f[5]));
    const NdArray<double> d(Shape{1, 1, 3}, {0, 3, 4});
    EXPECT_EQ(unitmvector(Raster(d)), NdArray<float>(Shape{1, 1, 3}, {0, 0.6f, 0.8f}));
    EXPECT_EQ(d[1], 3.0);
}

TEST(CastShadow, SpikeWithAndWithoutSmoothing) {
    NdArray<double> dem(Shape{10, 10}, 0.0);
    dem(3, 5) = 2.5;
    // Azimuth 0 throws shadows toward higher rows; at 45 degrees a 2.5 high spike reaches 2.5
    // cells, covering rows 4 and 5 when the fourth argument is 1000 and nothing under the default.
    const SunPosition sun{{0, 45}};
    EXPECT_EQ(dark(ksv_doshade(Raster(dem), sun, 1.0, 1000)), (Cells{{4, 5}, {5, 5}}));
    EXPECT_EQ(dark(ksv_doshade(Raster(dem), sun, 1.0)), Cells{});
}

TEST(CastShadow, SunOnTheHorizonBehindAWall) {
    NdArray<float> dem(Shape{10, 12}, 0.0f);
    for (int64_t c = 0; c < 12; ++c) dem(2, c) = 10.0f;
    Cells expected;
    for (int64_t r = 3; r < 10; ++r)
        for (int64_t c = 0; c < 12; ++c) expected.insert({r, c});
    EXPECT_EQ(dark(ksv_doshade(Raster(dem), SunPosition{{0, 0}}, 1.0, 1000)), expected);
    // A level grid stays lit with the sun on or above the horizon, and lies dark below it.
    const NdArray<float> level(Shape{6, 7}, 5.0f);
    for (double el : {0.0, 30.0}) EXPECT_EQ(dark(ksv_doshade(Raster(level), SunPosition{{123, el}}, 1.0)), Cells{}) << el;
    EXPECT_EQ(dark(ksv_doshade(Raster(level), SunPosition{{123, -10}}, 1.0)).size(), 42u);
}

TEST(CastShadow, Rejections) {
    const NdArray<float> dem(Shape{4, 4}, 0.0f);
    // Three components give a direction vector; the zero vector, a NaN, four components or a
    // fourth argument of 0.5 are refused.
    EXPECT_THROW(ksv_doshade(Raster(dem), SunPosition{{0, 0, 0}}, 1.0), DomainError);
    EXPECT_THROW(ksv_doshade(Raster(dem), SunPosition{{NAN, 45}}, 1.0), DomainError);
    EXPECT_THROW(ksv_doshade(Raster(dem), SunPosition{{1, 2, 3, 4}}, 1.0), DomainError);
    EXPECT_THROW(ksv_doshade(Raster(dem), SunPosition{{0, 45}}, 1.0, 0.5), DomainError);
    EXPECT_THROW(ksv_doshade(Raster(NdArray<float>(Shape{1, 4}, 0.0f)), SunPosition{{0, 45}}, 1.0), ShapeError);
    // Straight overhead nothing casts a shadow.
    EXPECT_EQ(dark(ksv_doshade(Raster(dem), SunPosition{{0, 0, 2}}, 1.0)), Cells{});
}

TEST(SkyViewShadow, SpikeTowerAndWall) {
    struct Case { const char* name; double az; int64_t rows, cols; std::vector<std::pair<int64_t, int64_t>> high; double h;
                  Cells expected; };
    Cells wallShadow;
    for (int64_t r = 4; r <= 7; ++r)
        for (int64_t c = 0; c < 12; ++c) wallShadow.insert({r, c});
    std::vector<std::pair<int64_t, int64_t>> wall;
    for (int64_t c = 0; c < 12; ++c) wall.push_back({2, c});
    const Case cases[] = {
        {"spike", 0, 10, 10, {{3, 5}}, 3, {{5, 5}}},
        {"tower", 90, 10, 12, {{2, 8}}, 10, {{2, 3}, {2, 4}, {2, 5}, {2, 6}}},
        {"wall", 0, 10, 12, wall, 10, wallShadow},
    };
    for (const Case& c : cases) {
        // float64 heights: the examples sit on exact ties of the float64 height term.
        NdArray<double> dem(Shape{c.rows, c.cols}, 0.0);
        for (auto [r, col] : c.high) dem(r, col) = c.h;
        const NdArray<double> before = dem;
        const NdArray<float> gr = upNormals(c.rows, c.cols);
        EXPECT_EQ(dark(doshadeskv(Raster(dem), c.az, 45, 1.0, gr)), c.expected) << c.name;
        EXPECT_EQ(dem, before);
    }
}

TEST(SkyViewShadow, HorizonSunWithUpNormalsLightsNothing) {
    const NdArray<float> dem(Shape{5, 6}, 0.0f);
    const NdArray<double> lit = doshadeskv(Raster(dem), 30, 0, 1.0, upNormals(5, 6));
    // On the horizon the sun is at right angles to every up normal, so all 30 cells are dark.
    EXPECT_EQ(dark(lit).size(), 30u);
}

TEST(SkyView, FlatGridIsOpenSkyForAnyAzimuthStep) {
    const NdArray<int16_t> flat(Shape{8, 9}, int16_t{50});
    // A step of 7 does not divide 360, yet a level grid still sees all the sky, coded 100.
    for (double daz : {45.0, 30.0, 7.0})
        EXPECT_EQ(hvx_skyview(Raster(flat), daz, 5, 10), NdArray<uint8_t>(Shape{8, 9}, uint8_t{100})) << daz;
    EXPECT_EQ(hvx_skyview(Raster(flat), 45, 5, 10, 2).shape(), Shape({8, 9}));
}

TEST(SkyView, ValleyFloorSeesLessSkyThanTheRim) {
    NdArray<float> dem(Shape{21, 21});
    for (int64_t r = 0; r < 21; ++r)
        for (int64_t c = 0; c < 21; ++c) dem(r, c) = static_cast<float>(std::abs(c - 10) * 8.0);
    const NdArray<uint8_t> sv = hvx_skyview(Raster(dem), 30, 5, 10);
    EXPECT_LT(sv(10, 10), sv(10, 2));
    EXPECT_LT(sv(10, 10), 100);
}

TEST(SkyView, Rejections) {
    const NdArray<float> flat(Shape{6, 6}, 1.0f);
    EXPECT_THROW(hvx_skyview(Raster(flat), 0, 5, 10), DomainError);
    EXPECT_THROW(hvx_skyview(Raster(flat), 10, -5, 10), DomainError);
    EXPECT_THROW(hvx_skyview(Raster(flat), 10, 5, 10, 0), DomainError);
    // A fifth argument of 4 on a 6 × 6 grid leaves a 1 × 1 working grid, a shape error, while the
    // other bad numbers are domain errors.
    EXPECT_THROW(hvx_skyview(Raster(flat), 10, 5, 10, 4), ShapeError);  // a 1 × 1 working grid
    NdArray<float> holey = flat;
    holey(2, 2) = NAN;
    EXPECT_THROW(hvx_skyview(Raster(holey), 10, 5, 10), DomainError);
}

}  // namespace
}  // namespace vqr
