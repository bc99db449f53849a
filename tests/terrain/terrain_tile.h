#pragma once
// A small tile with its terrain rasters in an in-memory table, and a processor on it.
#include <memory>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "memory/default_config.h"

namespace vqr::testing {

template <class T>
NdArray<T> grid(int64_t rows, int64_t cols, std::vector<T> values) {
    return NdArray<T>(Shape{rows, cols}, std::move(values));
}

struct TerrainTile {
    TerrainTile(int64_t rows, int64_t cols) : rows(rows), cols(cols) {
        tab->setBand(BandId::SCL, NdArray<uint8_t>(Shape{rows, cols}, uint8_t{4}));
    }
    // The processor, made on first use so configuration changes before it count.
    VQR_Retrieval& proc() {
        if (!p) {
            p = std::make_unique<VQR_Retrieval>(cfg, tab);
            p->_n_rows = rows;
            p->_n_cols = cols;
        }
        return *p;
    }
    host::RecordingLogger& log() { return *host::recordingLogger(*cfg); }
    template <class T>
    void set(const BandId& id, std::vector<T> values) { tab->setBand(id, grid<T>(rows, cols, std::move(values))); }
    template <class T>
    NdArray<T> band(const BandId& id) { return tab->bands().at(id).get<T>(); }
    // Terrain rasters of one value each: flat ground at `metres`, lit at `sdw`.
    void flatTerrain(int16_t metres, uint8_t sdw = 200) {
        const int64_t n = rows * cols;
        set(BandId::SLP, std::vector<uint8_t>(static_cast<size_t>(n), 0));
        set(BandId::ASP, std::vector<int16_t>(static_cast<size_t>(n), 100));
        set(BandId::SDW, std::vector<uint8_t>(static_cast<size_t>(n), sdw));
        set(BandId::DEM, std::vector<int16_t>(static_cast<size_t>(n), metres));
    }

    int64_t rows, cols;
    std::shared_ptr<host::MemoryConfig> cfg = host::makeDefaultConfig(20);
    std::shared_ptr<host::MemoryRasterTable> tab = std::make_shared<host::MemoryRasterTable>();
    std::unique_ptr<VQR_Retrieval> p;
};

}  // namespace vqr::testing
