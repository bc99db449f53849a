// Box and median filters on a full 20 m tile (5490 × 5490, float32; uint16 for the water-vapour map).
#include <benchmark/benchmark.h>

#include <random>

#include "numerics/filters.h"

namespace {

const vqr::NdArray<float>& tile() {
    static const vqr::NdArray<float> t = [] {
        vqr::NdArray<float> a(vqr::Shape{5490, 5490});
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> d(0.0f, 0.6f);
        for (float& v : a) v = d(gen);
        return a;
    }();
    return t;
}

void BM_Smooth(benchmark::State& state) {
    const auto& a = tile();
    const double width = static_cast<double>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(vqr::smooth(a, width));
    state.SetItemsProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_Smooth)->Arg(3)->Arg(51)->Unit(benchmark::kMillisecond);

// The water-vapour map of a tile at the swath's edge: uint16 codes, no data beyond a diagonal
// (half the tile) or data everywhere (second argument 0). Old: the gaps set to 0 and smoothed;
// masked: the mean over the pixels with data. Both include the copy of the map they consume.
struct WvTile {
    vqr::NdArray<uint16_t> wv;
    vqr::NdArray<uint8_t> edge, full;
};
const WvTile& wvTile() {
    static const WvTile t = [] {
        const int64_t n = 5490;
        WvTile w{vqr::NdArray<uint16_t>(vqr::Shape{n, n}), vqr::NdArray<uint8_t>(vqr::Shape{n, n}, uint8_t{1}),
                 vqr::NdArray<uint8_t>(vqr::Shape{n, n}, uint8_t{1})};
        std::mt19937 gen(2);
        std::uniform_int_distribution<int> d(800, 2500);
        for (uint16_t& v : w.wv) v = static_cast<uint16_t>(d(gen));
        for (int64_t r = 0; r < n; ++r)
            for (int64_t c = 0; c < n; ++c)
                if (r + c >= n) w.edge(r, c) = 0;
        return w;
    }();
    return t;
}

void BM_SmoothZeroedGaps(benchmark::State& state) {
    const auto& t = wvTile();
    const auto& mask = state.range(1) ? t.edge : t.full;
    for (auto _ : state) {
        vqr::NdArray<uint16_t> a = t.wv;
        for (int64_t i = 0; i < a.size(); ++i)
            if (mask[i] == 0) a[i] = 0;
        benchmark::DoNotOptimize(vqr::smooth(a, static_cast<double>(state.range(0))));
    }
    state.SetItemsProcessed(state.iterations() * t.wv.size());
}
BENCHMARK(BM_SmoothZeroedGaps)->Args({5, 0})->Args({5, 1})->Args({51, 1})->Unit(benchmark::kMillisecond);

void BM_SmoothMasked(benchmark::State& state) {
    const auto& t = wvTile();
    const auto& mask = state.range(1) ? t.edge : t.full;
    for (auto _ : state) benchmark::DoNotOptimize(vqr::smoothMasked(t.wv, mask, static_cast<double>(state.range(0))));
    state.SetItemsProcessed(state.iterations() * t.wv.size());
}
BENCHMARK(BM_SmoothMasked)->Args({5, 0})->Args({5, 1})->Args({51, 1})->Unit(benchmark::kMillisecond);

void BM_MedianFilter2d(benchmark::State& state) {
    const auto& a = tile();
    for (auto _ : state) benchmark::DoNotOptimize(vqr::median_filter_2d(a, state.range(0)));
    state.SetItemsProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_MedianFilter2d)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
