// Per-cell visibility inversion on a full 20 m tile (5490 x 5490, 18 image cells, 5 % reference
// pixels) and the VIS/AOT rasters of the same tile. The atmospheric refresh is played by
// constant table arrays, so the figures are the stage's own work.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/VQR_Retrieval.h"
#include "core/image_cells.h"
#include "memory/default_config.h"

namespace {

using namespace vqr;

// Side of the square test tile in pixels; 5490 × 5490 gives 30,140,100 pixels per band.
constexpr int64_t kN = 5490;

// Replaces the stages the aerosol benchmark does not measure: shadow and cirrus lists come back
// empty, the classification map is read from the in-memory table, and altit3v_atm fills constant
// arrays instead of reading a look-up table.
class BenchProcessor : public VQR_Retrieval {
public:
    using VQR_Retrieval::VQR_Retrieval;
    // Null until Tile assigns it, so getClassificationMap must not run before Tile's constructor
    // has set the table.
    std::shared_ptr<host::MemoryRasterTable> big;
    PixelList read_hcw_file_get_shadow() override { return PixelList{}; }
    PixelList read_hcw_file_get_cirrus(int64_t) override { return {}; }
    NdArray<uint8_t> getClassificationMap() override { return big->getBand(BandId::SCL).as<uint8_t>(); }
    // Every array has shape 12 × 8 × 126 and holds one constant value, apart from the
    // path-radiance entries patched below.
    void altit3v_atm() override {
        const Shape s{12, 8, 126};
        _lpx = NdArray<float>(s, 2.0f);
        _e0tx = NdArray<float>(s, 120.0f);
        _ediftx = NdArray<float>(s, 20.0f);
        _qx = NdArray<float>(s, 0.3f);
        _tsunx = NdArray<float>(s, 0.5f);
        // The only variation: entry (3, j, 0) of _lpx falls with j, from 3.0 at j = 0 to 0.9 at j
        // = 7.
        for (int64_t j = 0; j < 8; ++j) _lpx(3, j, 0) = 3.0f - 0.3f * static_cast<float>(j);
    }
};

struct Tile {
    std::unique_ptr<BenchProcessor> p;
    PixelList refs;
    NdArray<float> refl;

    Tile() {
        auto cfg = host::makeDefaultConfig(20);
        p = std::make_unique<BenchProcessor>(cfg, host::makeDefaultTables(4, 4, 20));
        p->open_input3();
        p->checkConfiguration();
        p->big = std::make_shared<host::MemoryRasterTable>();
        NdArray<uint16_t> red(Shape{kN, kN});
        NdArray<uint8_t> scl(Shape{kN, kN}, 4);
        // Red counts cycle through 300..499; for example i = 1 gives 300 + 7919 % 200 = 419.
        for (int64_t i = 0; i < red.size(); ++i) red[i] = static_cast<uint16_t>(300 + (i * 7919) % 200);
        // The first row of SCL is set to 0 and every other pixel keeps 4; the same row is listed
        // in _liback below.
        for (int64_t c = 0; c < kN; ++c) scl(0, c) = 0;
        p->big->setBand(BandId(3), Raster(red));
        p->big->setBand(BandId::SCL, Raster(scl));
        p->set_tables(p->big);
        p->_n_rows = kN;
        p->_n_cols = kN;
        p->_itarget = 1;
        p->_iter_terrain = 0;
        p->_iav_ele = 0;
        p->_eclass = NdArray<uint8_t>(Shape{kN, kN}, 0);
        p->_vsky = NdArray<uint8_t>(Shape{kN, kN}, 100);
        p->_cbeta = NdArray<uint8_t>(Shape{kN, kN}, 208);
        p->_liback.clear();
        // Lists indices 0..kN−1, the pixels of the first row, and _cntback is set to the same
        // count.
        for (int64_t c = 0; c < kN; ++c) p->_liback.push_back(c);
        p->_cntback = kN;
        p->_mlist_cloud = {};
        p->_solze = 35.3f;
        // The cell grid comes from image_cells with 915 as its argument; the "cells" counter later
        // reports nx_cell × ny_cell.
        ImageCells cells = image_cells(kN, kN, 915);
        p->_nx_cell = cells.nx_cell;
        p->_ny_cell = cells.ny_cell;
        p->_xcell = cells.xcell;
        p->_ycell = cells.ycell;
        // Takes every 20th pixel from index kN onward, which skips the first row: ceil(30,134,610
        // / 20) = 1,506,731 reference pixels, or 5 %.
        for (int64_t i = kN; i < kN * kN; i += 20) refs.push_back(i);
        // One reflectance per reference pixel, all 1.5.
        refl = NdArray<float>(Shape{static_cast<int64_t>(refs.size())}, 1.5f);
    }
};

// The function-local static builds the tile once, on first use, and both benchmarks share it.
Tile& tile() {
    static Tile t;
    return t;
}

void BM_ref_pixel_wfov_18_cells(benchmark::State& state) {
    Tile& t = tile();
    for (auto _ : state) {
        // The reference list, its count and its reflectances are assigned anew before each call,
        // so every iteration starts from the same inputs.
        t.p->_mlistref = t.refs;
        t.p->_npref = static_cast<int64_t>(t.refs.size());
        t.p->_reflref_vect = t.refl;
        benchmark::DoNotOptimize(t.p->ref_pixel_wfov(0));
    }
    state.counters["cells"] = static_cast<double>(t.p->_nx_cell * t.p->_ny_cell);
    state.counters["refs"] = static_cast<double>(t.refs.size());
}
BENCHMARK(BM_ref_pixel_wfov_18_cells)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_write_visindex_file_hx(benchmark::State& state) {
    Tile& t = tile();
    NdArray<uint8_t> map(Shape{kN, kN});
    // The value depends only on the row: 20 + row % 60, which spans 20..79.
    for (int64_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(20 + (i / kN) % 60);
    // The map is built before the loop, so only the write is timed.
    for (auto _ : state) t.p->write_visindex_file_hx(map);
}
BENCHMARK(BM_write_visindex_file_hx)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
