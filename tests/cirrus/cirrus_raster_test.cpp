// Apparent cirrus reflectance raster: conversion, rounding by +0.5 and truncation, 3 × 3 median.
#include <gtest/gtest.h>

#include <cmath>

#include "cirrus/cirrus_removal.h"
#include "core/VQR_Retrieval.h"
#include "memory/default_config.h"

namespace vqr {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kCirrusPos = 9;  // band 10

struct Tile {
    std::shared_ptr<host::MemoryConfig> cfg = host::makeDefaultConfig(20);
    std::shared_ptr<host::MemoryRasterTable> tab;
    std::unique_ptr<VQR_Retrieval> p;
    Tile(int64_t rows, int64_t cols) : tab(host::makeDefaultTables(rows, cols)) {
        cfg->setReal("d2", 0.97);
        p = std::make_unique<VQR_Retrieval>(cfg, tab);
        p->open_input3();
        p->load_sensor_hx_hs();
        p->_solze = 35.3f;
    }
    // Calibration such that DN gives the apparent reflectance offset + per_dn · DN.
    void calibrate(double offset, double per_dn) {
        const double k = (*p->_es)[kCirrusPos] * static_cast<double>(cosSolarZenith(*p->_solze)) / (kPi * 0.97);
        (*p->_c0)[kCirrusPos] = offset * k;
        (*p->_c1)[kCirrusPos] = per_dn * k;
    }
    void cirrus(const NdArray<uint16_t>& dn) { tab->setBand(10, Raster(dn)); }
};

TEST(CalcRhoCirApp, UniformBandRoundsToTheNearestUnitInside) {
    struct Case {
        double rho;
        int16_t expect;
    };
    const Case cases[] = {
        {0.01238, 124}, {0.01232, 123}, {-0.00027, -2}, {-0.00007, 0}, {0.0, 0},
        {3.2766, 32766}, {3.2768, 32767}, {5.0, 32767},  // saturates, never wraps
        {-3.2767, -32766}, {-3.2770, -32768}, {-5.0, -32768},
    };
    for (const Case& c : cases) {
        Tile t(6, 7);
        t.calibrate(0.0, c.rho / 1000.0);
        t.cirrus(NdArray<uint16_t>(Shape{6, 7}, uint16_t{1000}));
        t.p->calc_rho_cir_app();
        const NdArray<int16_t>& r = t.p->_rho_cir_app;
        ASSERT_EQ(r.shape(), (Shape{6, 7}));
        for (int64_t y = 1; y < 5; ++y)
            for (int64_t x = 1; x < 6; ++x) EXPECT_EQ(r(y, x), c.expect) << c.rho << " at " << y << "," << x;
    }
}

TEST(CalcRhoCirApp, MedianRemovesASpikeAndBordersKeepTheirValue) {
    Tile t(6, 8);
    t.calibrate(0.0, 1e-5);  // DN 1000 -> 100 (v = 100.5)
    NdArray<uint16_t> dn(Shape{6, 8}, uint16_t{1000});
    dn(3, 4) = 9000;                   // spike inside
    dn(0, 0) = 3000;                   // border pixels: unfiltered values stay
    dn(5, 7) = 0;                      // no-data pixel: not masked, v = 0.5
    dn(2, 0) = 2000;
    t.cirrus(dn);
    t.p->calc_rho_cir_app();
    const NdArray<int16_t>& r = t.p->_rho_cir_app;
    EXPECT_EQ(r(3, 4), 100);
    EXPECT_EQ(r(0, 0), 300);
    EXPECT_EQ(r(5, 7), 0);
    EXPECT_EQ(r(2, 0), 200);
    EXPECT_EQ(r(1, 1), 100);  // 3000 at a corner of its window is outvoted

    // A median that is not one of the constant values: 3 × 3 of 1 … 9 gives 5.
    Tile u(5, 5);
    u.calibrate(0.0, 1e-4);  // DN n -> n/1 (v = n + 0.5)
    NdArray<uint16_t> g(Shape{5, 5}, uint16_t{0});
    for (int64_t i = 0; i < 9; ++i) g(1 + i / 3, 1 + i % 3) = static_cast<uint16_t>(1 + (i * 4) % 9);
    u.cirrus(g);
    u.p->calc_rho_cir_app();
    EXPECT_EQ(u.p->_rho_cir_app(2, 2), 5);
}

TEST(CalcRhoCirApp, ReadsTheCirrusBandOnceAndKeepsItsShape) {
    Tile t(4, 3);
    t.calibrate(0.001, 0.0);  // offset only: 10 everywhere, DN 0 included
    t.cirrus(NdArray<uint16_t>(Shape{4, 3}, uint16_t{0}));
    t.p->calc_rho_cir_app();
    EXPECT_EQ(t.p->_rho_cir_app, NdArray<int16_t>(Shape{4, 3}, int16_t{10}));
}

}  // namespace
}  // namespace vqr
