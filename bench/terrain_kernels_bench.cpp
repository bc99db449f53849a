// Terrain kernels on whole tiles: the sky-view factor (Δaz 10°, Δel 5° over a relief whose
// steepest cell is about 40°), one sky-view shadow scan and one cast-shadow scan.
// Counters: scans, time per scan and per visited cell, peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>

#include "terrain/terrain_kernels.h"

namespace {

using namespace vqr;

// Cell size in metres.
constexpr double kCell = 20.0;

// Egg-crate relief, 2 km period, amplitude 260 m: the steepest cells are close to 40°.
NdArray<float> relief(int64_t n) {
    NdArray<float> dem(Shape{n, n});
    // Phase step per cell: 2π·20/2000 ≈ 0.0628 rad, so one period is 100 cells, or 2 km.
    const double k = 2 * M_PI * kCell / 2000.0;
    for (int64_t r = 0; r < n; ++r)
        for (int64_t c = 0; c < n; ++c)
            dem(r, c) = static_cast<float>(400.0 + 260.0 * std::sin(k * static_cast<double>(c)) * std::sin(k * static_cast<double>(r)));
    return dem;
}

// ru_maxrss in KiB on Linux, divided by 1024 to give MiB; it is the high-water mark of the whole
// process.
double peakResidentMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_SkyView(benchmark::State& state) {
    // The first argument is the tile side. The second is the undersampling factor that scales the
    // gradient cell size and divides the grid counted below.
    const int64_t n = state.range(0), unders = state.range(1);
    const Raster dem(relief(n));
    const NdArray<float> gr = ksv_cellgradient(dem, kCell * static_cast<double>(unders));
    float minz = 1;
    // gr holds three values per cell, and the loop keeps the smallest third value; minz starts at
    // 1.
    for (int64_t i = 0; i < gr.size() / 3; ++i) minz = std::min(minz, gr[3 * i + 2]);
    // The smallest third value is read as a cosine, giving the steepest slope in degrees.
    const double maxslope = std::acos(minz) * 180.0 / M_PI;
    // 36 azimuths times floor(maxslope/5 + 1) elevation steps; 1e-9 keeps an exact multiple of 5
    // from rounding down. Example: a slope of 39° gives 36 × 8 = 288 scans.
    const double scans = 36.0 * std::floor(maxslope / 5.0 + 1.0 + 1e-9);
    for (auto _ : state) benchmark::DoNotOptimize(hvx_skyview(dem, 10, 5, kCell, unders));
    // Cells of the undersampled grid: n = 5490 with factor 3 gives 1830² = 3,348,900.
    const double cells = static_cast<double>((n / unders) * (n / unders));
    state.counters["scans"] = scans;
    state.counters["maxslope_deg"] = maxslope;
    // An iteration-invariant rate multiplies by the iteration count and divides by the time, and
    // kInvert turns that into time per unit. Scaling by 1e-3 makes the result milliseconds per
    // scan.
    state.counters["per_scan_ms"] = benchmark::Counter(scans * 1e-3, benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
    state.counters["per_cell_visit_ns"] = benchmark::Counter(scans * cells * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                                       benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = peakResidentMiB();
}
// Runs a 1830 tile at full resolution, then the 5490 tile undersampled by 3 and at full
// resolution.
BENCHMARK(BM_SkyView)->Args({1830, 1})->Args({5490, 3})->Args({5490, 1})->Unit(benchmark::kSecond)->Iterations(1);

void BM_SkyViewShadowScan(benchmark::State& state) {
    const Raster dem(relief(5490));
    // The gradient is computed once outside the loop and passed into the scan.
    const NdArray<float> gr = ksv_cellgradient(dem, kCell);
    for (auto _ : state) benchmark::DoNotOptimize(doshadeskv(dem, 135, 20, kCell, gr));
    state.counters["peak_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_SkyViewShadowScan)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CastShadowScan(benchmark::State& state) {
    const Raster dem(relief(5490));
    for (auto _ : state) benchmark::DoNotOptimize(ksv_doshade(dem, SunPosition{{135, 20}}, kCell));
    state.counters["peak_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_CastShadowScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
