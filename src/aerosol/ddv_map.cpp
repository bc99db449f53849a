// Debug raster of the reference pixels over a reduced classification.
#include "aerosol/aerosol_support.h"
#include "core/VQR_Retrieval.h"

namespace vqr {

void VQR_Retrieval::write_ddv_map() {
    NdArray<uint8_t> cm = getClassificationMap();
    _background = _bareSoils;
    const uint8_t background = static_cast<uint8_t>(_bareSoils);
    // The classes in this order, each recoded over the map as the previous ones left it.
    const int64_t classes[] = {_saturatedDefective, _cloudShadows, _vegetation, _bareSoils, _lowProbaClouds,
                               _medProbaClouds, _highProbaClouds, _thinCirrus, _snowIce};
    uint8_t lut[256];
    for (int v = 0; v < 256; ++v) {
        int64_t code = v;
        for (int64_t c : classes)
            if (code == c) code = _bareSoils;
        lut[v] = static_cast<uint8_t>(code == _bareSoils ? background : code);
    }
    for (uint8_t& v : cm) v = lut[v];
    // A count of 0 marks the placeholder list or no reference pixel, and a classification
    // without pixels has nothing to paint on.
    if (_npref > 0 && !cm.empty())
        for (int64_t i : _mlistref) cm.at(i) = static_cast<uint8_t>(_vegetation);
    aerosol::tab(*this).setBand(BandId::DDV, cm);
}

}  // namespace vqr
