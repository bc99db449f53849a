// The terrain stage and the classification step on a full 20 m tile (5490 × 5490) held in
// memory: dtm_array on a relief with a no-data border, dtm_flat, and masking_hx (whose
// reference-pixel search and water-vapour stages are the library's stand-ins or switched off).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "core/VQR_Retrieval.h"
#include "memory/default_config.h"

namespace {

using namespace vqr;
// Side of the tile in pixels.
constexpr int64_t kSide = 5490;

// The lambda runs once on first call. Every processor from processor() then shares this one table.
std::shared_ptr<host::MemoryRasterTable> table() {
    static const std::shared_ptr<host::MemoryRasterTable> t = [] {
        auto tab = std::make_shared<host::MemoryRasterTable>();
        const Shape s{kSide, kSide};
        NdArray<uint8_t> scl(s), slp(s), sdw(s);
        NdArray<int16_t> asp(s), dem(s);
        NdArray<uint16_t> dn(s);
        for (int64_t r = 0; r < kSide; ++r)
            for (int64_t c = 0; c < kSide; ++c) {
                const int64_t i = r * kSide + c;
                const double x = static_cast<double>(c) / 300.0, y = static_cast<double>(r) / 400.0;
                // Elevation varies between 400 and 2200 from a sine–cosine relief.
                const double h = 400.0 + 900.0 * (1.0 + std::sin(x) * std::cos(y));
                // The first 200 columns get class 0 and count 0, forming the no-data border;
                // elsewhere the class cycles through 1..11.
                scl[i] = c < 200 ? 0 : static_cast<uint8_t>(1 + (i * 7 + r) % 11);
                dem[i] = static_cast<int16_t>(h);
                // Slope runs from 0 to 35 along the same relief.
                slp[i] = static_cast<uint8_t>(std::fabs(std::cos(x) * std::cos(y)) * 35.0);
                // Aspect cycles through 0..359 along diagonals.
                asp[i] = static_cast<int16_t>((c + r) % 360);
                // Values span 20..220.
                sdw[i] = static_cast<uint8_t>(120.0 + 100.0 * std::sin(x + y));
                dn[i] = static_cast<uint16_t>(c < 200 ? 0 : 300 + (i % 997));
            }
        tab->setBand(BandId::SCL, scl);
        tab->setBand(BandId::SLP, slp);
        tab->setBand(BandId::ASP, asp);
        tab->setBand(BandId::SDW, sdw);
        tab->setBand(BandId::DEM, dem);
        // Bands 1, 3 and 8 hold the same counts.
        for (int band : {1, 3, 8}) tab->setBand(BandId(band), dn);
        return tab;
    }();
    return t;
}

// Each benchmark gets a fresh processor over the shared table, with the first row and column set
// to 1.
std::unique_ptr<VQR_Retrieval> processor() {
    auto p = std::make_unique<VQR_Retrieval>(host::makeDefaultConfig(20), table());
    p->_n_rows = kSide;
    p->_n_cols = kSide;
    p->_first_row = 1;
    p->_first_col = 1;
    return p;
}

void BM_DtmArray(benchmark::State& state) {
    auto p = processor();
    for (auto _ : state) benchmark::DoNotOptimize(p->dtm_array());
    // Items are pixels, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DtmArray)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DtmFlat(benchmark::State& state) {
    auto p = processor();
    for (auto _ : state) p->dtm_flat();
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DtmFlat)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MaskingHx(benchmark::State& state) {
    auto p = processor();
    for (auto _ : state) p->masking_hx();
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_MaskingHx)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
