// The writer of final surface-reflectance bands: reflectance fractions to 16-bit DN.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "reflectance/reflectance_support.h"
#include "reflectance/step2_pass.h"

namespace vqr {

namespace {

// DN = value · scale + 0.5 in the raster's own type, truncated; DN 0 stands for no data, so
// a value without a number gives 0 and one beyond the 16-bit range the largest DN.
template <class T>
NdArray<uint16_t> encode(const NdArray<T>& band, const NdArray<uint8_t>& nodata, float dnScale) {
    const T low = static_cast<T>(1.0 / static_cast<double>(dnScale));
    const T scale = static_cast<T>(dnScale);
    NdArray<uint16_t> out = NdArray<uint16_t>::uninit(band.shape());  // written in full
    const int64_t n = band.size();
    for (int64_t i = 0; i < n; ++i) out[i] = encodeDn<T>(band[i], nodata[i], low, scale);
    return out;
}

}  // namespace

void VQR_Retrieval::write_output_file_hx(int64_t count, const Raster& band) {
    Logger& log = *get_logger();
    if (count < 0 || count >= _band_index.size() || isPlaceholder(_band_index)) {
        log.fatal("wrong band index: %d", count);
        throw IndexError("band position " + std::to_string(count) + " outside the band set");
    }
    if (band.dtype() != DType::Float32 && band.dtype() != DType::Float64)
        throw TypeError(std::string("reflectance band of type ") + dtypeName(band.dtype()) + ", expected float32 or float64");
    if (band.shape().rank() != 2) throw ShapeError("reflectance band of shape " + band.shape().str() + " is not 2-D");
    // The class map does not change while a pass writes its bands: one no-data map serves them all.
    NdArray<uint8_t> own;
    step2::Pass* pass = step2::activePass(this);
    if (pass && !pass->nodata) pass->nodata = getNodataMap();
    if (!pass) own = getNodataMap();
    const NdArray<uint8_t>& nodata = pass ? *pass->nodata : own;
    if (!(nodata.shape() == band.shape()))
        throw ShapeError("no-data map of shape " + nodata.shape().str() + " does not match the band " + band.shape().str());
    const int64_t number = _band_index[count];
    NdArray<uint16_t> dn = band.holds<float>() ? encode(band.get<float>(), nodata, _dnScale)
                                               : encode(band.get<double>(), nodata, _dnScale);
    get_tables()->setBand(BandId(number), Raster(std::move(dn)));
}

}  // namespace vqr
