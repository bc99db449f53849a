// Haze removal over land on a full 20 m tile (5490 x 5490, 12 bands, 30 % haze): the
// plausibility decision (band reflectance of green, red and NIR, vegetation test) and the
// haze subtraction by level.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

#include "core/VQR_Retrieval.h"
#include "memory/default_config.h"

namespace {

using namespace vqr;

// Side of the square test tile in pixels.
constexpr int64_t kN = 5490;

// Atmospheric arrays become constants of shape 12 × 126, and ref_pixel_wfov always returns true,
// so neither look-up tables nor the reference search enter the timings.
class Played : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    void altit3_atm() override {
        const Shape s{12, 126};
        _e0th = NdArray<float>(s, 1000.0f);
        _edifth = NdArray<float>(s, 100.0f);
        _tsunh = NdArray<float>(s, 0.8f);
        _lph = NdArray<float>(s, 10.0f);
        _qh = NdArray<float>(s, 0.1f);
        _sphah = NdArray<float>(s, 0.1f);
    }
    bool ref_pixel_wfov(int64_t) override { return true; }
};

// ru_maxrss is the process high-water mark in KiB on Linux. Dividing by 1024 gives MiB, and the
// value also covers memory used by earlier benchmarks in the run.
double peakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct Tile {
    std::shared_ptr<host::MemoryConfig> cfg = host::makeDefaultConfig(20);
    std::shared_ptr<host::MemoryRasterTable> tab = host::makeDefaultTables(kN, kN);
    std::unique_ptr<Played> p = std::make_unique<Played>(cfg, tab);
    NdArray<uint16_t> dn = NdArray<uint16_t>(Shape{kN, kN});

    Tile() {
        p->open_input3();
        p->load_sensor_hx_hs();
        // Counts cycle through 500..1999.
        for (int64_t i = 0; i < dn.size(); ++i) dn[i] = static_cast<uint16_t>(500 + (i * 7919) % 1500);
        // The same raster is stored as bands 0..12.
        for (int64_t b = 0; b < 13; ++b) tab->setBand(b, Raster(dn));
        NdArray<uint8_t> hot(Shape{kN, kN});
        PixelList haze;
        for (int64_t i = 0; i < hot.size(); ++i) {
            // The level depends only on the row: 3 + row % 20, which spans 3..22.
            hot[i] = static_cast<uint8_t>(3 + (i / kN) % 20);
            // Rows with row % 10 < 3 are hazy, which is 30 % of the tile.
            if ((i / kN) % 10 < 3) haze.push_back(i);
        }
        tab->setBand(BandId::HAZ, Raster(hot));
        tab->setBand(BandId::CLS, Raster(NdArray<uint8_t>(Shape{kN, kN}, uint8_t{4})));
        // The count is taken before the move, which leaves haze without its elements.
        p->_np_haze = static_cast<int64_t>(haze.size());
        p->_mlist_haze = std::move(haze);
        p->_cbeta = NdArray<uint8_t>(Shape{kN, kN}, uint8_t{200});
        p->_vsky = NdArray<uint8_t>(Shape{kN, kN}, uint8_t{95});
        p->_eclass = NdArray<uint8_t>(Shape{kN, kN}, uint8_t{3});
        p->_reflter = NdArray<float>(Shape{12}, 0.1f);
        p->_hot_level_cl = 5;
        p->_hot_level_hi = 18;
        p->_ihot_compress = 0;
    }
};

void BM_DecideHazeRemoval(benchmark::State& state) {
    // Each benchmark builds its own tile outside the loop, so construction is untimed and one
    // benchmark's state does not reach another.
    Tile t;
    const Raster band(t.dn);
    // The same raster is passed as both band arguments.
    for (auto _ : state) t.p->decide_haze_removal_wfov(3, 30, band, band);
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_DecideHazeRemoval)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_HazePixel(benchmark::State& state) {
    Tile t;
    for (auto _ : state) benchmark::DoNotOptimize(t.p->haze_pixel_hx());
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_HazePixel)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
