// The writer of final surface-reflectance bands: reflectance fractions to 16-bit DN.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "reflectance/reflectance_support.h"
#include "reflectance/step2_pass.h"

namespace vqr {

namespace {

typedef int32_t I32x4 __attribute__((vector_size(16)));
typedef int32_t I32x2 __attribute__((vector_size(8)));

// DN = value · scale + 0.5 in the raster's own type, truncated; DN 0 stands for no data, so
// a value without a number gives 0 and one beyond the 16-bit range the largest DN.
template <class T>
NdArray<uint16_t> encode(const NdArray<T>& band, const NdArray<uint8_t>& nodata, float dnScale) {
    const T low = static_cast<T>(1.0 / static_cast<double>(dnScale));
    const T scale = static_cast<T>(dnScale);
    NdArray<uint16_t> out = NdArray<uint16_t>::uninit(band.shape());  // written in full
    const int64_t n = band.size();
    // encodeDn a vector register at a time: the same comparisons and the same two roundings; a
    // value in [0, 65535) truncates alike through 32-bit integers.
    constexpr int64_t W = 16 / sizeof(T);
    typedef T V __attribute__((vector_size(16)));
    using I = std::conditional_t<W == 4, I32x4, I32x2>;
    const T* src = band.data();
    const uint8_t* ok = nodata.data();
    uint16_t* dst = out.data();
    int64_t i = 0;
    for (; i + W <= n; i += W) {
        V v;
        std::memcpy(&v, src + i, sizeof v);
        V valid;
        for (int64_t k = 0; k < W; ++k) valid[k] = ok[i + k] != 0 ? T(1) : T(0);
        v = v < low ? low : v;
        v = valid == T(0) ? T(0) : v;
        V x = v * scale;
        x = x + T(0.5);
        const V inRange = (x >= T(0) && x < T(65535)) ? x : T(0);
        const I t = __builtin_convertvector(inRange, I);
        for (int64_t k = 0; k < W; ++k) dst[i + k] = x[k] >= T(65535) ? uint16_t{65535} : static_cast<uint16_t>(t[k]);
    }
    for (; i < n; ++i) out[i] = encodeDn<T>(band[i], nodata[i], low, scale);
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
