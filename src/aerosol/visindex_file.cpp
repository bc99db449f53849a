// The visibility-index raster VIS and the aerosol-optical-thickness raster AOT.
#include <cmath>
#include <string>

#include "aerosol/aerosol_support.h"
#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"
#include "numerics/filters.h"
#include "numerics/interpolation.h"

namespace vqr {

// Pixels with classification 0 are set to index 0 before the range check, so their incoming value
// never raises. Every remaining index must address a row of the tau table, which has one row per
// entry of _visext.
void VQR_Retrieval::write_visindex_file_hx(const NdArray<uint8_t>& bandvis_in) {
    RasterTable& t = aerosol::tab(*this);
    NdArray<uint8_t> bandvis = bandvis_in;  // the caller's map stays as it was

    // The classification stays as it is through this stage: read once.
    const NdArray<uint8_t> scl = getClassificationMap();
    if (!(scl.shape() == bandvis.shape()))
        throw ShapeError("visibility-index map of shape " + bandvis.shape().str() + " does not match the classification of shape " +
                         scl.shape().str());
    for (int64_t i = 0; i < scl.size(); ++i) {
        if (scl[i] == 0) bandvis[i] = 0;
        if (bandvis[i] >= _visext.size())
            throw DomainError("visibility index " + std::to_string(bandvis[i]) + " outside the fine visibility table");
    }
    t.setBand(BandId::VIS, bandvis);
    const std::vector<int64_t> size = t.getBandSize(BandId::VIS);
    // The VIS band must report three sizes. The first two become the tile rows and columns behind
    // every flat index r * cols + j below.
    if (size.size() != 3) throw ShapeError("getBandSize(VIS) gave " + std::to_string(size.size()) + " values instead of 3");
    _n_rows = size[0];
    _n_cols = size[1];
    aerosol::requireTileShape(*this, bandvis.shape(), "visibility-index map");
    aerosol::requireTileShape(*this, _eclass.shape(), "_eclass");
    const int64_t rows = _n_rows, cols = _n_cols;

    // τ of every fine index at every altitude level: coefficients interpolated over the
    // nodes, continued beyond the last node.
    const int64_t nl = _n_alti;
    NdArray<double> levels(Shape{nl});
    for (int64_t k = 0; k < nl; ++k) levels[k] = static_cast<double>(k);
    const NdArray<double> nodes = _h_grid_aot.astype<double>();
    const NdArray<double> a_aot = interpol(_a_aot_fit, nodes, levels);
    const NdArray<double> b_aot = interpol(_b_aot_fit, nodes, levels);
    const int64_t nv = _visext.size();
    NdArray<double> tau(Shape{nv, nl});
    for (int64_t i = 0; i < nv; ++i)
        for (int64_t k = 0; k < nl; ++k) tau(i, k) = std::exp(a_aot[k] + b_aot[k] * std::log(std::max(_visext[i], 1.0)));

    const int64_t nf = aerosol::aotWindowWidth(aerosol::cfg(*this).getReal("pixelsize"), rows, cols);

    // Clear pixels for the scene mean; lists of one entry are not applied.
    NdArray<uint8_t> clear(Shape{rows, cols}, 1);
    auto unflag = [&](const PixelList& list) {
        if (list.size() > 1)
            for (int64_t i : list) clear.at(i) = 0;
    };
    unflag(_mlist_cloud);
    // The shadow list is held in the field only while it is applied, then reset to kZeroList.
    _mlist_shadow_all = read_hcw_file_get_shadow();
    unflag(_mlist_shadow_all);
    _mlist_shadow_all = kZeroList;
    unflag(_liback);
    aerosol::requireTileShape(*this, scl.shape(), "classification map");
    const aerosol::LevelReader level(_eclass, nl);
    auto code = NdArray<uint16_t>::uninit(Shape{rows, cols});  // every row is consumed
    double clearSum = 0.0, allSum = 0.0, codeSum = 0.0;
    int64_t clearCount = 0, dataCount = 0;
    // The first callback fills row r with the unsmoothed tau of each pixel's index and altitude
    // level. The second receives each row back from smoothRows as floats, after filtering with
    // width nf.
    smoothRows<double>(
        rows, cols, static_cast<double>(nf), true,
        [&](int64_t r, double* row) {
            for (int64_t j = 0; j < cols; ++j) {
                const int64_t i = r * cols + j;
                row[j] = tau(bandvis[i], level(i));
            }
        },
        [&](int64_t r, const float* aot) {
            for (int64_t j = 0; j < cols; ++j) {
                const int64_t i = r * cols + j;
                allSum += aot[j];
                if (clear[i]) {
                    clearSum += aot[j];
                    ++clearCount;
                }
                // Scaled by 1000 and rounded half up. For example, aot 0.2345 gives v = 235.0 and
                // code 235. NaN or negative values give 0, and anything from 65.5345 up saturates
                // at 65535.
                const float v = 1000.0f * aot[j] + 0.5f;
                uint16_t u = 0;
                if (v >= 65535.0f) u = 65535;
                else if (v > 0.0f) u = static_cast<uint16_t>(v);
                // Background pixels get code 0 and are left out of the code mean, but allSum still
                // includes them.
                if (scl[i] == 0) u = 0;
                code[i] = u;
                if (scl[i] != 0) {
                    codeSum += u;
                    ++dataCount;
                }
            }
        });

    // More than one clear pixel is needed for the clear mean. Otherwise allSum is divided by the
    // non-background count: 10 x 10 pixels with _cntback = 20 gives 80, and a count of zero or
    // less gives 0.
    if (clearCount > 1) {
        _scene_av_aot = static_cast<float>(clearSum / static_cast<double>(clearCount));
    } else {
        const int64_t denom = rows * cols - _cntback;
        _scene_av_aot = denom > 0 ? static_cast<float>(allSum / static_cast<double>(denom)) : 0.0f;
    }
    t.setBand(BandId::AOT, code);
    // This mean is in code units (1000 x AOT) over non-background pixels, and 0 when there are
    // none.
    const double meanCode = dataCount > 0 ? codeSum / static_cast<double>(dataCount) : 0.0;
    aerosol::log(*this).info("mean AOT value is: %f", meanCode);
}

}  // namespace vqr
