// Box and median filters on a full 20 m tile (5490 × 5490, float32).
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

void BM_MedianFilter2d(benchmark::State& state) {
    const auto& a = tile();
    for (auto _ : state) benchmark::DoNotOptimize(vqr::median_filter_2d(a, state.range(0)));
    state.SetItemsProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_MedianFilter2d)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
