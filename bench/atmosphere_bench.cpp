// Atmospheric functions on the fine grids from a 12-band look-up table with five view zeniths,
// with the decoded file served from the cache (the normal case within a run) and read afresh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "atmosphere/lut_file.h"
#include "core/VQR_Retrieval.h"
#include "lut_writer.h"
#include "memory/default_config.h"

namespace {

using namespace vqr;

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<VQR_Retrieval> r;

    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("vqr_atm_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("VQR_RETRIEVAL_LOCK", (dir / "lock").c_str(), 1);
        auto config = host::makeDefaultConfig(20);
        const std::vector<double> wvlsen = config->getReals("wvlsen");
        tools::LutSpec spec;
        spec.bandCentres = wvlsen;
        spec.viewCount = 5;
        const std::string path = (dir / "lut_rura_summer_wv20.atm").string();
        tools::writeLutFile(path, spec);
        r = std::make_unique<VQR_Retrieval>(config, host::makeDefaultTables(4, 4, 20));
        r->_atmDataFn = path;
        r->_wvlsen = NdArray<double>::fromVector(wvlsen);
        r->_solze = 35.3f;
        r->_solaz = 150.7f;
        r->_phiv = 103.0f;
        r->_thv = 4.7f;
        r->_visib = 40.0;
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void setLevels(VQR_Retrieval& r, int64_t levels) {
    r._n_alti = levels;
    r._elmax = levels == 126 ? 2400 : levels == 151 ? 2900 : 3400;
}

// One evaluation per iteration; the file is read anew each time unless the second argument is 1.
void runEvaluation(benchmark::State& state, void (VQR_Retrieval::*evaluate)()) {
    VQR_Retrieval& r = *fixture().r;
    setLevels(r, state.range(0));
    const bool cached = state.range(1) != 0;
    clearLutCache();
    for (auto _ : state) {
        if (!cached) clearLutCache();
        (r.*evaluate)();
        benchmark::DoNotOptimize(r._lph.data());
    }
}

void BM_altit3_atm(benchmark::State& state) { runEvaluation(state, &VQR_Retrieval::altit3_atm); }

void BM_altit3v_atm(benchmark::State& state) { runEvaluation(state, &VQR_Retrieval::altit3v_atm); }

}  // namespace

// Arguments: fine levels, cache (1) or a fresh read every call (0).
BENCHMARK(BM_altit3_atm)->ArgsProduct({{126, 176}, {1, 0}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_altit3v_atm)->ArgsProduct({{126, 176}, {1, 0}})->Unit(benchmark::kMicrosecond);
