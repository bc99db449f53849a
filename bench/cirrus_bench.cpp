// The cirrus raster and the cirrus factor on a full 20 m tile (5490 × 5490): vegetation,
// bare soil and water under a cirrus layer that rises across the tile, so the factor runs
// both switch-off tests, the classification and the real two-pass regression.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "cirrus/cirrus_removal.h"
#include "core/VQR_Retrieval.h"
#include "core/band_numbering.h"
#include "memory/default_config.h"

namespace {

using namespace vqr;

// Side of the tile in pixels.
constexpr int64_t kSide = 5490;
constexpr double kPi = 3.14159265358979323846;

// Builds one processor on a shared table and stores synthetic counts for five bands. Each count
// inverts radiance = c0 + c1·DN for a reflectance chosen by column (surface) and row (cirrus).
struct Fixture {
    // A default member initializer, so the table exists before the constructor body passes it to
    // the processor and writes bands into it.
    std::shared_ptr<host::MemoryRasterTable> tables = host::makeDefaultTables(4, 4, 20);
    std::unique_ptr<VQR_Retrieval> r;

    Fixture() {
        auto config = host::makeDefaultConfig(20);
        r = std::make_unique<VQR_Retrieval>(config, tables);
        r->open_input3();
        // These setup calls run before the loop below dereferences _c0, _c1 and _es.
        r->load_sensor_hx_hs();
        r->_n_rows = r->_n_cols = kSide;
        r->_solze = 35.3f;
        r->_liback = {};
        const double d2 = config->getReal("d2");
        // cos(35.3°) ≈ 0.816.
        const double mu = static_cast<double>(cosSolarZenith(35.3f));
        struct Surface {
            int64_t band;
            double vege, soil, water;
        };
        // Reflectances of vegetation, soil and water per band. Band 10 has zeros because its
        // reflectance is the cirrus value alone.
        const Surface surfaces[] = {{1, 0.05, 0.12, 0.06},  {3, 0.03, 0.16, 0.03}, {8, 0.35, 0.25, 0.02},
                                    {10, 0.0, 0.0, 0.0},    {11, 0.18, 0.30, 0.01}};
        for (const Surface& s : surfaces) {
            const int64_t pos = bandPosition(*r, s.band);
            // k turns reflectance into radiance (rho·k), so the count is (rho·k − c0) / c1.
            const double c0 = (*r->_c0)[pos], c1 = (*r->_c1)[pos], k = (*r->_es)[pos] * mu / (kPi * d2);
            NdArray<uint16_t> dn(Shape{kSide, kSide});
            for (int64_t row = 0; row < kSide; ++row) {
                // Cirrus reflectance rises linearly from 0.008 on row 0 to 0.020 on the last row.
                const double cirrus = 0.008 + 0.012 * static_cast<double>(row) / (kSide - 1);
                for (int64_t col = 0; col < kSide; ++col) {
                    // Columns 0..3293 are vegetation, 3294..4940 are soil and 4941 onward is water
                    // (60 % and 90 % of 5490).
                    const double base = col < kSide * 6 / 10 ? s.vege : col < kSide * 9 / 10 ? s.soil : s.water;
                    // Adds 0 to 0.020 in steps of 0.002, following (7·row + 3·col) mod 11.
                    const double texture = 0.002 * static_cast<double>((row * 7 + col * 3) % 11);
                    // Example: band 3, vegetation, row 0, col 0 gives 0.03 + 0 + 0.008 / 0.6 ≈
                    // 0.0433.
                    const double rho = s.band == 10 ? cirrus : base + texture + cirrus / 0.6;
                    dn(row, col) = static_cast<uint16_t>(std::lround((rho * k - c0) / c1));
                }
            }
            tables->setBand(s.band, Raster(std::move(dn)));
        }
    }
};

// Built once on first use and shared by all three benchmarks.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CalcRhoCirApp(benchmark::State& state) {
    VQR_Retrieval& r = *fixture().r;
    for (auto _ : state) {
        r.calc_rho_cir_app();
        benchmark::DoNotOptimize(r._rho_cir_app.data());
    }
}
BENCHMARK(BM_CalcRhoCirApp)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CalcGammaCir(benchmark::State& state) {
    VQR_Retrieval& r = *fixture().r;
    // Computes the cirrus raster outside the timed loop when it is not yet 2-D, for example when
    // this benchmark runs alone.
    if (r._rho_cir_app.rank() != 2) r.calc_rho_cir_app();
    for (auto _ : state) {
        // Set back to 1 before every call. The counter below reports the value the last call left.
        r._icirrus = 1;
        r.calc_gamma_cir();
        benchmark::DoNotOptimize(r._gamma_cir);
    }
    state.counters["gamma"] = r._gamma_cir;
    state.counters["icirrus"] = static_cast<double>(r._icirrus);
}
BENCHMARK(BM_CalcGammaCir)->Iterations(3)->Unit(benchmark::kMillisecond);

// The removal fused into a loop over the whole red raster, as a consumer applies it.
void BM_CirrusRemovalWholeBand(benchmark::State& state) {
    VQR_Retrieval& r = *fixture().r;
    if (r._rho_cir_app.rank() != 2) r.calc_rho_cir_app();
    // Five wavelengths with a constant gamma of 0.6.
    r._wvl_gamma = NdArray<double>{0.4, 1.4, 1.45, 2.0, 2.55};
    r._arr_gamma = NdArray<double>(Shape{5}, 0.6);
    // The red band and the removal object are prepared once, so only apply is timed.
    const Raster red = fixture().tables->getBand(3);
    const CirrusRemoval removal = CirrusRemoval::forBand(r, 3, 35.3f);
    for (auto _ : state) {
        const NdArray<double> dn = removal.apply(red, r._rho_cir_app);
        benchmark::DoNotOptimize(dn.data());
    }
}
BENCHMARK(BM_CirrusRemovalWholeBand)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
