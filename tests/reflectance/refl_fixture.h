#pragma once
// A processor on a small 20 m tile whose atmospheric functions are known closed forms, with the
// fields that the terrain, classification, cirrus, aerosol and water-vapour stages leave set
// by the test.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "memory/default_config.h"

namespace vqr::testing {

class ReflProcessor : public VQR_Retrieval {
public:
    ReflProcessor(std::shared_ptr<host::MemoryConfig> config, std::shared_ptr<host::MemoryRasterTable> tables)
        : VQR_Retrieval(config, tables), cfg(std::move(config)), tab(std::move(tables)) {}

    static std::unique_ptr<ReflProcessor> make(int64_t rows, int64_t cols, double resolution = 20) {
        auto cfg = host::makeDefaultConfig(resolution);
        auto tab = std::make_shared<host::MemoryRasterTable>();
        auto p = std::make_unique<ReflProcessor>(cfg, tab);
        p->setUp(rows, cols, resolution);
        return p;
    }

    std::shared_ptr<host::MemoryConfig> cfg;
    std::shared_ptr<host::MemoryRasterTable> tab;
    int altit3vCalls = 0;
    int altit3Calls = 0;
    std::vector<float> solzeSeen;  // _solze at each altit3v_atm call
    std::vector<std::array<float, 4>> anglesSeen;
    double visibSeen = 0.0;        // _visib at the last altit3_atm call
    NdArray<uint8_t> nodata;       // what getNodataMap returns; all 1 when empty
    PixelList cirrusList;
    int64_t zeroBand = -1;  // a band position whose terms are all 0 (not covered by the table)

    host::RecordingLogger& log() { return *std::dynamic_pointer_cast<host::RecordingLogger>(get_logger()); }

    // Known terms: smooth in band, visibility index and level, with an offset per call so
    // every cell gets its own functions (cell [jy, jx] is call jx * _ny_cell + jy).
    static float lp(int64_t k, int64_t v, int64_t e, int call) {
        return static_cast<float>(1.0 + 0.1 * k + 0.01 * v + 0.002 * e + 0.05 * call);
    }
    static float e0(int64_t k, int64_t v, int64_t e, int call) {
        return static_cast<float>(120.0 + 5 * k - 0.2 * v - 0.05 * e + 0.5 * call);
    }
    static float ed(int64_t k, int64_t v, int64_t e, int call) {
        return static_cast<float>(20.0 + k + 0.05 * v + 0.01 * e + 0.1 * call);
    }
    static float ts(int64_t k, int64_t v, int64_t e, int call) {
        return static_cast<float>(0.8 - 0.001 * v + 0.0005 * e - 0.01 * k - 0.002 * call);
    }

    void altit3v_atm() override {
        const int call = altit3vCalls++;
        solzeSeen.push_back(*_solze);
        anglesSeen.push_back({*_solze, *_solaz, *_thv, *_phiv});
        const int64_t nb = _n_refl.value_or(_n_bands);
        const Shape s{nb, 183, _n_alti};
        _lph = NdArray<float>(s);
        _e0th = NdArray<float>(s);
        _edifth = NdArray<float>(s);
        _tsunh = NdArray<float>(s);
        _sphah = NdArray<float>(s, 0.1f);
        _qh = NdArray<float>(s, 0.2f);
        for (int64_t k = 0; k < nb; ++k)
            for (int64_t v = 0; v < 183; ++v)
                for (int64_t e = 0; e < _n_alti; ++e) {
                    const int64_t i = (k * 183 + v) * _n_alti + e;
                    if (k == zeroBand) {
                        _lph[i] = _e0th[i] = _edifth[i] = _tsunh[i] = 0.0f;
                        continue;
                    }
                    _lph[i] = lp(k, v, e, call);
                    _e0th[i] = e0(k, v, e, call);
                    _edifth[i] = ed(k, v, e, call);
                    _tsunh[i] = ts(k, v, e, call);
                }
    }
    // Scene-visibility layout at the index of _visib (nearest of _visext).
    void altit3_atm() override {
        ++altit3Calls;
        visibSeen = _visib;
        int64_t vi = 0;
        for (int64_t i = 0; i < 183; ++i)
            if (std::fabs(_visext[i] - _visib) < std::fabs(_visext[vi] - _visib)) vi = i;
        const int64_t nb = _n_refl.value_or(_n_bands);
        const Shape s{nb, _n_alti};
        _lph = NdArray<float>(s);
        _e0th = NdArray<float>(s);
        _edifth = NdArray<float>(s);
        _tsunh = NdArray<float>(s);
        for (int64_t k = 0; k < nb; ++k)
            for (int64_t e = 0; e < _n_alti; ++e) {
                _lph(k, e) = lp(k, vi, e, 0);
                _e0th(k, e) = e0(k, vi, e, 0);
                _edifth(k, e) = ed(k, vi, e, 0);
                _tsunh(k, e) = ts(k, vi, e, 0);
            }
    }
    void apda1_lut_constvis_hx(std::optional<int64_t>) override {}
    NdArray<uint8_t> getNodataMap() override {
        return nodata.size() == _n_rows * _n_cols && nodata.rank() == 2 ? nodata
                                                                        : NdArray<uint8_t>(Shape{_n_rows, _n_cols}, uint8_t{1});
    }
    PixelList read_hcw_file_get_cirrus(int64_t) override { return cirrusList; }

private:
    void setUp(int64_t rows, int64_t cols, double resolution) {
        _n_rows = rows;
        _n_cols = cols;
        const bool ten = resolution == 10;
        const std::vector<int64_t> bands = ten ? std::vector<int64_t>{1, 2, 3, 7}
                                               : std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
        _band_index = NdArray<int64_t>::fromVector(bands);
        _n_bands = _n_bands_all = static_cast<int64_t>(bands.size());
        _n_refl = _n_bands;
        if (ten) {
            _blue_band = 1;
            _red_band = 3;
            _nir_band = 4;
        }
        _wvlsen = NdArray<double>::fromVector(cfg->getReals("wvlsen"));
        _c0 = NdArray<double>::fromVector(cfg->getReals("c0"));
        _c1 = NdArray<double>::fromVector(cfg->getReals("c1"));
        _es = NdArray<double>::fromVector(cfg->getReals("e0"));
        _reflter = NdArray<float>(Shape{_n_bands}, 0.1f);
        _band_index_wvdepend = NdArray<double>::zeros(Shape{_n_bands});
        _band_saturated = NdArray<float>::zeros(Shape{_n_bands});
        // One cell unless a test sets more.
        _nx_cell = _ny_cell = 1;
        _xcell = NdArray<int64_t>(Shape{1, 2}, std::vector<int64_t>{0, cols - 1});
        _ycell = NdArray<int64_t>(Shape{1, 2}, std::vector<int64_t>{0, rows - 1});
        // Flat terrain as the terrain stage leaves it, until a test sets more.
        _cbeta = NdArray<uint8_t>(Shape{rows, cols}, uint8_t{209});
        _vsky = NdArray<uint8_t>(Shape{rows, cols}, uint8_t{100});
        _eclass = NdArray<uint8_t>(Shape{rows, cols}, uint8_t{0});
        _iter_terrain = 0;
        _ibrdf = 0;
        _meanvi = 20;
        _visib = 40.0;
        _solze = 35.0f;
        _solaz = 150.0f;
        _thv = 5.0f;
        _phiv = 100.0f;
        cfg->set("iwaterwv", Value(int64_t{0}));
        setGrid("solze_arr", 35.0, 35.0, 35.0, 35.0);
    }

public:
    void setGrid(const char* key, double a, double b, double c, double d) {
        cfg->set(key, Value(Value::List{Value(std::vector<double>{a, b}), Value(std::vector<double>{c, d})}));
    }
};

// Pixel flat indices of a window [r0..r1] x [c0..c1] of a tile with `cols` columns.
inline std::vector<int64_t> windowIndices(int64_t cols, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    std::vector<int64_t> out;
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c) out.push_back(r * cols + c);
    return out;
}

}  // namespace vqr::testing
