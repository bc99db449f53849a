// The whole water-vapour stage (preparation and scene driver) on a full 20 m tile of
// 5490 x 5490 pixels in 18 image cells, with generated summer look-up tables: time, and the
// process's peak resident memory as a counter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "atmosphere/lut_file.h"
#include "core/VQR_Retrieval.h"
#include "core/image_cells.h"
#include "lut_writer.h"
#include "memory/default_config.h"

namespace {

using namespace vqr;

// Side of the square tile in pixels; it is used for every band's shape and passed as both sizes to
// image_cells.
constexpr int64_t kTile = 5490;

// Returns the kernel's VmHWM (peak resident set, reported in kB) in MiB, e.g. "VmHWM: 2097152 kB"
// gives 2048; it returns 0 when the file is unreadable or has no such key.
double peakMiB() {
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            f >> kb;
            return kb / 1024.0;
        }
        // Drops the rest of the line, so the next read starts at the following key.
        std::getline(f, key);
    }
    return 0.0;
}

// Built once per benchmark run: a temporary folder of generated summer tables, a default 20 m
// configuration pointing at one of them, and an in-memory table of synthetic bands.
struct Tile {
    std::filesystem::path dir;
    std::shared_ptr<host::MemoryConfig> config = host::makeDefaultConfig(20);
    std::shared_ptr<host::MemoryRasterTable> tab = std::make_shared<host::MemoryRasterTable>();

    Tile() {
        // The process id keeps concurrent benchmark processes out of each other's folder.
        dir = std::filesystem::temp_directory_path() / ("vqr_wv_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("VQR_RETRIEVAL_LOCK", (dir / "lock").c_str(), 1);
        // The generated tables use the configuration's band centres, so they cover the bands the
        // stage reads.
        const std::vector<double> wvlsen = config->getReals("wvlsen");
        for (const std::string& token : tools::seasonTokens(tools::Season::Summer)) {
            tools::LutSpec spec;
            spec.bandCentres = wvlsen;
            spec.viewCount = 2;
            spec.model.waterVapourCm = tools::tokenWaterVapour(token);
            tools::writeLutFile((dir / ("lut_rura_summer_" + token + ".atm")).string(), spec);
        }
        // Uses the same naming pattern as the files written by the loop above.
        config->setText("atmDataFn", (dir / "lut_rura_summer_wv20.atm").string());

        // Vegetation with a lake and a no-data margin; relief up to 1500 m; window and
        // absorption digital numbers whose ratio drifts smoothly across the tile.
        NdArray<uint8_t> scl(Shape{kTile, kTile}, uint8_t{4});
        // In the no-data margin every digital-number band is 0.
        NdArray<uint16_t> blue(Shape{kTile, kTile}), b8(Shape{kTile, kTile}), b9(Shape{kTile, kTile});
        NdArray<int16_t> dem(Shape{kTile, kTile});
        for (int64_t r = 0; r < kTile; ++r)
            for (int64_t c = 0; c < kTile; ++c) {
                const int64_t p = r * kTile + c;
                const double x = static_cast<double>(c) / kTile, y = static_cast<double>(r) / kTile;
                // The first 40 columns are class 0 (no data). A disc of radius 0.1 tile widths
                // around (0.6, 0.3) is class 6; every other pixel keeps class 4.
                if (c < 40) scl[p] = 0;
                else if ((x - 0.6) * (x - 0.6) + (y - 0.3) * (y - 0.3) < 0.01) scl[p] = 6;
                // Elevation spans 0 to 1500 m: 750 plus 750 times a product of sine and cosine.
                dem[p] = static_cast<int16_t>(750.0 + 750.0 * std::sin(6.0 * x) * std::cos(4.0 * y));
                // Texture in −20..20 repeats along diagonals. b9 scales with (3200 + texture)/3200
                // just as b8 does, so b9/b8 is (1300 + 500xy)/3200: about 0.41 at the corner where
                // x and y are 0, rising to about 0.56 at the opposite one.
                const double texture = static_cast<double>((r * 7 + c * 3) % 41) - 20.0;
                b8[p] = scl[p] == 0 ? 0 : static_cast<uint16_t>(3200.0 + texture);
                b9[p] = scl[p] == 0 ? 0 : static_cast<uint16_t>((1300.0 + 500.0 * x * y) * (1.0 + texture / 3200.0));
                blue[p] = scl[p] == 0 ? 0 : static_cast<uint16_t>(700.0 + texture);
            }
        tab->setBand(BandId::SCL, Raster(std::move(scl)));
        tab->setBand(BandId::B02, Raster(std::move(blue)));
        tab->setBand(BandId::DEM, Raster(std::move(dem)));
        tab->setBand(BandId(8), Raster(std::move(b8)));
        tab->setBand(BandId(9), Raster(std::move(b9)));
        tab->tileShape = {kTile, kTile, 2};
    }
    ~Tile() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Runs a single iteration, reported in seconds.
void BM_WaterVapourStage(benchmark::State& state) {
    Tile tile;
    for (auto _ : state) {
        // The cache is emptied first, so the iteration does not reuse tables loaded by an earlier
        // one.
        clearLutCache();
        VQR_Retrieval r(tile.config, tile.tab);
        r.open_input3();
        r.checkConfiguration();
        // These fields are set directly instead of by running the stages before this one; the cell
        // geometry comes from image_cells with a cell size of 915.
        r._visib = 23.0;
        const ImageCells cells = image_cells(kTile, kTile, 915);
        r._nx_cell = cells.nx_cell;
        r._ny_cell = cells.ny_cell;
        r._xcell = cells.xcell;
        r._ycell = cells.ycell;
        r._cntback = 0;
        r._liback = {};
        // The preparation's outputs go straight into the driver call, so the two must run in this
        // order.
        const WvRetrievalInput in = r.prepare_wv_retrieval();
        r.wv_retrieval_apda1(in.nk1, in.nk2, in.nka, in.dn1w, in.dn2w, in.dnabs, in.dn0w, in.w1, in.w2);
        state.counters["cells"] = static_cast<double>(cells.nx_cell * cells.ny_cell);
        state.counters["wv_av"] = r._wv_av;
    }
    // Read after the loop, so the peak also covers building the fixture.
    state.counters["peak_MiB"] = peakMiB();
}
BENCHMARK(BM_WaterVapourStage)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
