#pragma once
// A processor for the aerosol checks whose atmosphere is known per visibility: altit3_atm and
// altit3v_atm are played by the test and record the visibility of every call, so pass
// sequences are exact. Flat terrain at level 0, sky view 100, full illumination, no background,
// c0 0 and c1 1/16 in every band, d2 1.
#include <functional>
#include <memory>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "memory/default_config.h"

namespace vqr::testing {

class ChecksProcessor : public VQR_Retrieval {
public:
    ChecksProcessor(std::shared_ptr<host::MemoryConfig> c, std::shared_ptr<host::MemoryRasterTable> t)
        : VQR_Retrieval(c, t), cfg(std::move(c)), tab(std::move(t)) {}

    std::shared_ptr<host::MemoryConfig> cfg;
    std::shared_ptr<host::MemoryRasterTable> tab;

    // Scene-visibility atmosphere: path radiance of band position `pos` at visibility v; the
    // direct term E0, diffuse term Ed, sun transmittance 0 and adjacency weight q are common.
    std::function<float(int64_t pos, double v)> lp = [](int64_t, double) { return 0.0f; };
    float e0 = 1000.0f, ed = 100.0f, q = 0.0f;
    std::vector<double> atmCalls;  // _visib at each altit3_atm

    // All-visibility atmosphere of the rescaling: path radiance per band position, E0, Ed, q.
    std::function<float(int64_t pos)> lpx = [](int64_t) { return 10.0f; };
    float e0x = 0.0f, edx = 0.0f, qx = 0.0f;
    int altit3vCalls = 0;
    bool forwardScale = true;  // run the real rescaling from the visibility-index map
    std::vector<int64_t> meanviAtScale;
    std::vector<NdArray<uint8_t>> maps;  // maps handed to write_visindex_file_hx

    void altit3_atm() override {
        atmCalls.push_back(_visib);
        const Shape s{12, 126};
        _lph = NdArray<float>(s);
        for (int64_t b = 0; b < 12; ++b)
            for (int64_t k = 0; k < 126; ++k) _lph(b, k) = lp(b, _visib);
        _e0th = NdArray<float>(s, e0);
        _edifth = NdArray<float>(s, ed);
        _tsunh = NdArray<float>(s, 0.0f);
        _qh = NdArray<float>(s, q);
    }
    void altit3v_atm() override {
        ++altit3vCalls;
        const Shape s{12, 183, 126};
        _lph = NdArray<float>(s);
        for (int64_t b = 0; b < 12; ++b)
            for (int64_t i = 0; i < 183 * 126; ++i) _lph[b * 183 * 126 + i] = lpx(b);
        _e0th = NdArray<float>(s, e0x);
        _edifth = NdArray<float>(s, edx);
        _qh = NdArray<float>(s, qx);
    }
    void scale_path_radiance_wfov() override {
        meanviAtScale.push_back(_meanvi);
        if (forwardScale) VQR_Retrieval::scale_path_radiance_wfov();
    }
    void write_visindex_file_hx(const NdArray<uint8_t>& map) override { maps.push_back(map); }
    host::RecordingLogger& logs() { return *host::recordingLogger(*cfg); }

    // Sets a band's raster (band number) to DNs.
    void setBand(int64_t number, const NdArray<uint16_t>& dn) { tab->setBand(BandId(number), Raster(dn)); }
};

inline std::unique_ptr<ChecksProcessor> makeChecksProcessor(int64_t rows, int64_t cols) {
    auto cfg = host::makeDefaultConfig(20);
    auto tab = host::makeDefaultTables(rows, cols, 20);
    auto p = std::make_unique<ChecksProcessor>(cfg, tab);
    p->open_input3();
    p->checkConfiguration();
    p->_c0 = NdArray<double>(Shape{12}, 0.0);
    p->_c1 = NdArray<double>(Shape{12}, 0.0625);
    p->_iav_ele = 0;
    p->_iav_ele_ref = 0;
    p->_eclass = NdArray<uint8_t>(Shape{rows, cols}, uint8_t{0});
    p->_vsky = NdArray<uint8_t>(Shape{rows, cols}, uint8_t{100});
    p->_cbeta = NdArray<uint8_t>(Shape{rows, cols}, 255);
    p->_liback = PixelList{};
    p->_cntback = 0;
    p->_mlist_cloud = kZeroList;
    p->_np_cloud = 0;
    p->_mlist_water = kZeroList;
    p->_np_water = 0;
    p->_icirrus = 0;
    p->_itilt = 0;
    p->_nadj = 33;
    p->_mlistref = kZeroList;
    return p;
}

}  // namespace vqr::testing
