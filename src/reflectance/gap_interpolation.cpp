// Absorption-gap interpolation of the second reflectance pass: the hand-over that saves a
// band or writes the skipped bands of a closing gap, and the routine that ends a skipped band.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/VQR_Retrieval.h"
#include "reflectance/reflectance_support.h"
#include "interfaces/errors.h"
#include "reflectance/step2_pass.h"

namespace vqr {

namespace step2 {

namespace {
thread_local Pass* tActive = nullptr;
}  // namespace

Pass* activePass(const VQR_Retrieval* p) { return tActive && tActive->owner == p ? tActive : nullptr; }

PassScope::PassScope(const VQR_Retrieval* owner, RasterTable& tab) : previous_(tActive), tab_(tab) {
    pass_.owner = owner;
    tActive = &pass_;
}

void PassScope::finish() {
    if (removed_) return;
    removed_ = true;
    tab_.removeAllTmpBands();
}

PassScope::~PassScope() {
    tActive = previous_;
    try {
        finish();
    } catch (...) {
        // Already unwinding from the error that ended the pass; that error is the one to report.
    }
}

}  // namespace step2

namespace {

// w1 · a + w2 · b encoded straight to 16 bits as the output writer encodes a raster, in the
// wider of the two element types, so no floating-point raster of the band is made.
template <class T, class A, class B>
NdArray<uint16_t> encodeMix(const NdArray<A>& a, const NdArray<B>& b, double w1, double w2, const NdArray<uint8_t>& nodata,
                            float dnScale) {
    const T tw1 = static_cast<T>(w1), tw2 = static_cast<T>(w2);
    const T low = static_cast<T>(1.0 / static_cast<double>(dnScale));
    const T scale = static_cast<T>(dnScale);
    NdArray<uint16_t> out(a.shape());
    for (int64_t i = 0; i < a.size(); ++i) out[i] = encodeDn<T>(tw1 * static_cast<T>(a[i]) + tw2 * static_cast<T>(b[i]), nodata[i], low, scale);
    return out;
}

const char* floatName(const Raster& r) {
    return r.holds<float>() ? "float32" : r.holds<double>() ? "float64" : nullptr;
}

}  // namespace

std::pair<int64_t, int64_t> VQR_Retrieval::gap_processing2_hx(int64_t igap, int64_t iflag_interp, int64_t ibns, int64_t nk,
                                                              Raster band, const NdArray<double>&) {
    if (!floatName(band))
        throw TypeError(std::string("reflectance band of type ") + dtypeName(band.dtype()) + ", expected float32 or float64");
    step2::Pass* pass = step2::activePass(this);
    if (igap == 0 && iflag_interp == 0) {
        _refl_w1 = std::move(band);
        _nkl_save = nk;
        _ibns_save = ibns;
        if (pass) {
            pass->saved = true;
            pass->skipped.clear();
        }
        return {igap, iflag_interp};
    }
    if (iflag_interp != 1) return {igap, iflag_interp};

    if (!_wvlsen) throw ConfigError("band parameters are not set up");
    const NdArray<double>& l = *_wvlsen;
    const int64_t s = _nkl_save;
    std::vector<int64_t> positions;
    if (pass) {
        positions = pass->skipped;
        pass->skipped.clear();
    } else {
        for (int64_t m = s + 1; m < nk; ++m) positions.push_back(m);
    }
    if (!positions.empty()) {
        if (!floatName(_refl_w1))
            throw TypeError("no saved band to interpolate from (position " + std::to_string(s) + ")");
        if (!(_refl_w1.shape() == band.shape()))
            throw ShapeError("saved band of shape " + _refl_w1.shape().str() + " does not match " + band.shape().str());
        const NdArray<uint8_t> nodata = getNodataMap();
        if (!(nodata.shape() == band.shape()))
            throw ShapeError("no-data map of shape " + nodata.shape().str() + " does not match the band " + band.shape().str());
        for (int64_t m : positions) {
            if (m < 0 || m >= _band_index.size() || isPlaceholder(_band_index)) {
                get_logger()->fatal("wrong band index: %d", m);
                throw IndexError("band position " + std::to_string(m) + " outside the band set");
            }
            const double ln = l.at(nk), lm = l.at(m), ls = l.at(s);
            double w1 = 0.5, w2 = 0.5;  // one wavelength on both sides: their mean
            if (ln != ls) {
                w1 = (ln - lm) / (ln - ls);
                w2 = (lm - ls) / (ln - ls);
            }
            NdArray<uint16_t> dn = std::visit(
                [&](const auto& a) {
                    return std::visit(
                        [&](const auto& b) -> NdArray<uint16_t> {
                            using A = typename std::decay_t<decltype(a)>::value_type;
                            using B = typename std::decay_t<decltype(b)>::value_type;
                            if constexpr (std::is_floating_point_v<A> && std::is_floating_point_v<B>) {
                                using T = std::conditional_t<(sizeof(A) > sizeof(B)), A, B>;
                                return encodeMix<T>(a, b, w1, w2, nodata, _dnScale);
                            } else {
                                return {};
                            }
                        },
                        band.variant());
                },
                _refl_w1.variant());
            get_tables()->setBand(BandId(_band_index[m]), Raster(std::move(dn)));
        }
    }
    write_output_file_hx(nk, band);
    return {0, 0};
}

void VQR_Retrieval::rho_retrieval_step2_skip1() {
    Logger& log = *get_logger();
    log.info("spectral band processing finished");
    log.info("spectral band processing finished");
    // Inside a pass the bands are removed once when it ends; on its own, now.
    if (_ihaze > 0 || step2::activePass(this)) return;
    get_tables()->removeAllTmpBands();
}

}  // namespace vqr
