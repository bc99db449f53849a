#pragma once
// A processor on a small in-memory tile whose neighbouring stages (classification readers,
// atmospheric refresh, negative-reflectance checks) are played by the test, with flat
// terrain and the image cells laid out.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "core/image_cells.h"
#include "memory/default_config.h"

namespace vqr::testing {

class AerosolProcessor : public VQR_Retrieval {
public:
    AerosolProcessor(std::shared_ptr<host::MemoryConfig> c, std::shared_ptr<host::MemoryRasterTable> t)
        : VQR_Retrieval(c, t), cfg(std::move(c)), tab(std::move(t)) {}

    std::shared_ptr<host::MemoryConfig> cfg;
    std::shared_ptr<host::MemoryRasterTable> tab;
    std::optional<PixelList> shadow = PixelList{};  // classes 2 and 3
    PixelList cirrusList;                           // class 10
    std::function<void(AerosolProcessor&)> atm;     // fills the table arrays on a refresh
    std::vector<std::array<float, 4>> atmCalls;     // solze, solaz, thv, phiv at each refresh
    // Plays the inversion when set; sees the per-cell fields.
    std::function<NdArray<uint8_t>(AerosolProcessor&, const NdArray<float>&, int64_t)> interp;
    std::vector<int64_t> checks;                    // bands of the negative-reflectance checks
    std::vector<double> visibAtCheck;

    PixelList read_hcw_file_get_shadow() override { return shadow.value_or(PixelList{}); }
    PixelList read_hcw_file_get_cirrus(int64_t) override { return cirrusList; }
    NdArray<uint8_t> getClassificationMap() override { return tab->getBand(BandId::SCL, DType::UInt8).as<uint8_t>(); }
    void altit3v_atm() override {
        atmCalls.push_back({*_solze, *_solaz, *_thv, *_phiv});
        if (atm) atm(*this);
    }
    NdArray<uint8_t> interp1_hx(const NdArray<float>& refl0, int64_t n) override {
        return interp ? interp(*this, refl0, n) : VQR_Retrieval::interp1_hx(refl0, n);
    }
    void check_negative_refl_wfov(int64_t band) override {
        checks.push_back(band);
        visibAtCheck.push_back(_visib);
    }
    host::RecordingLogger& logs() { return *host::recordingLogger(*cfg); }
};

// A processor set up for a rows x cols tile at 20 m: default configuration and bands, the input
// set-up and configuration check done, flat terrain at `level` (sky view 100, illumination
// 255), no background, no clouds, cells of 915 x 1830 pixels.
inline std::unique_ptr<AerosolProcessor> makeProcessor(int64_t rows, int64_t cols, int64_t level = 0) {
    auto cfg = host::makeDefaultConfig(20);
    auto tab = host::makeDefaultTables(rows, cols, 20);
    auto p = std::make_unique<AerosolProcessor>(cfg, tab);
    p->open_input3();
    p->checkConfiguration();
    p->_itarget = 1;
    p->_iter_terrain = 0;
    p->_iav_ele = level;
    p->_iav_ele_ref = level;
    p->_eclass = NdArray<uint8_t>(Shape{rows, cols}, static_cast<uint8_t>(level));
    p->_vsky = NdArray<uint8_t>(Shape{rows, cols}, 100);
    p->_cbeta = NdArray<uint8_t>(Shape{rows, cols}, 255);
    p->_liback = PixelList{};
    p->_cntback = 0;
    p->_mlist_cloud = PixelList{};
    p->_np_cloud = 0;
    p->_mlist_clshad = PixelList{};
    p->_np_clshad = 0;
    p->_solze = 35.3f;
    p->_solaz = 0.0f;
    p->_thv = 0.0f;
    p->_phiv = 0.0f;
    ImageCells cells = image_cells(rows, cols, 915);
    p->_ny_cell = cells.ny_cell;
    p->_nx_cell = cells.nx_cell;
    p->_ycell = std::move(cells.ycell);
    p->_xcell = std::move(cells.xcell);
    return p;
}

// Table arrays [12, 8, levels] of a simple atmosphere: path radiance falling and direct
// term rising with visibility, no circumsolar part (Ts 0), so that with a sky view of 1 the
// ground term is E · cb + Ed and a pixel's reflectance at each table visibility is known.
struct SimpleAtm {
    int64_t levels = 126;
    float q = 0.0f;
    float eScale = 1.0f;  // a geometry-dependent factor, if the test wants one
    float lpScale = 1.0f;
    float lp(int64_t j, int64_t k) const { return (10.0f - static_cast<float>(j) + 0.01f * static_cast<float>(k)) * lpScale; }
    float e(int64_t j) const { return (100.0f + 10.0f * static_cast<float>(j)) * eScale; }
    float ed() const { return 20.0f; }
    void fill(VQR_Retrieval& p) const {
        const Shape s{12, 8, levels};
        p._lpx = NdArray<float>(s);
        p._e0tx = NdArray<float>(s);
        p._ediftx = NdArray<float>(s, ed());
        p._qx = NdArray<float>(s, q);
        p._tsunx = NdArray<float>(s, 0.0f);
        for (int64_t b = 0; b < 12; ++b)
            for (int64_t j = 0; j < 8; ++j)
                for (int64_t k = 0; k < levels; ++k) {
                    p._lpx(b, j, k) = lp(j, k);
                    p._e0tx(b, j, k) = e(j);
                }
    }
    // The DN (c0 0, d2 1) whose reflectance in percent at table visibility j and level k is
    // `rho`, for a pixel with illumination factor cb, sky view 1 and no adjacency effect.
    double dn(double rho, int64_t j, int64_t k, double c1, double cb = 1.0) const {
        const double g = static_cast<double>(e(j)) * cb + static_cast<double>(ed());
        return (static_cast<double>(lp(j, k)) + rho * g / (100.0 * M_PI)) / c1;
    }
};

// A classification raster of one code.
inline void setScl(AerosolProcessor& p, uint8_t code) {
    p.tab->setBand(BandId::SCL, Raster(NdArray<uint8_t>(Shape{p._n_rows, p._n_cols}, code)));
}

}  // namespace vqr::testing
