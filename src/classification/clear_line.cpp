/*
 * Fits band 3 against band 1 over the clear pixels. valuesAt gathers one band's values at the
 * listed flat indices and passes each one through T (float for code 4, double for the others).
 * clear_line hands both gathered vectors to regress.
 */
#include "classification/clear_line.h"

#include <string>
#include <variant>

#include "interfaces/errors.h"
#include "numerics/regression.h"

namespace vqr {
namespace {

// The band's values at the listed pixels, converted to T and widened for the fit.
template <class T>
NdArray<double> valuesAt(const Raster& band, const NdArray<int64_t>& li, int64_t limit, const char* name) {
    NdArray<double> out(Shape{li.size()});
    std::visit([&](const auto& a) {
        using S = typename std::decay_t<decltype(a)>::value_type;
        for (int64_t k = 0; k < li.size(); ++k) {
            const int64_t i = li[k];
            // The index must lie within both bandm1x's pixel count and this band's own size, so a
            // smaller bandm3x also throws.
            if (i < 0 || i >= limit || i >= a.size())
                throw IndexError("clear pixel index " + std::to_string(i) + " outside " + name + " of shape " +
                                 a.shape().str());
            // For datyp 4 each value is rounded to float32 before it is widened, so the fit sees
            // single-precision inputs.
            out[k] = static_cast<double>(Raster::convert<T, S>(a[i]));
        }
    }, band.variant());
    return out;
}

}  // namespace

NdArray<double> clear_line(int64_t datyp, const Raster& bandm1x, const Raster& bandm3x, const NdArray<int64_t>& li_clear) {
    if (bandm1x.shape().rank() != 2) throw ShapeError("bandm1x must be a 2-D raster, got shape " + bandm1x.shape().str());
    const int64_t pixels = bandm1x.rows() * bandm1x.cols();
    const bool single = datyp == 4;
    // The rank check comes first, so a raster that is not 2-D throws ShapeError even when the code
    // is also invalid.
    if (!(datyp == 1 || datyp == 2 || datyp == 12 || datyp == 3 || single)) throw Error("no match found for expression");
    if (single)
        return regress(valuesAt<float>(bandm1x, li_clear, pixels, "bandm1x"), valuesAt<float>(bandm3x, li_clear, pixels, "bandm3x"));
    return regress(valuesAt<double>(bandm1x, li_clear, pixels, "bandm1x"), valuesAt<double>(bandm3x, li_clear, pixels, "bandm3x"));
}

}  // namespace vqr
