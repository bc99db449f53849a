/*
 * Finds which row of a table of [upper, lower] visibility bounds holds a visibility, with the
 * first and last indices open-ended; the Raster overload dispatches on the table's element type.
 */
#include "numerics/visibility_index.h"
#include "numerics/npy_types.h"

#include <string>

namespace vqr {

template <class T>
int64_t indexvis(double visi1, int64_t nvisx, const NdArray<T>& vis_reg) {
    if (vis_reg.rank() != 2 || vis_reg.cols() < 2) throw ShapeError("indexvis: the interval table must be [rows, 2]");
    if (nvisx < 2) throw DomainError("indexvis: at least two visibility indices are needed");
    if (vis_reg.rows() < nvisx - 1)
        throw IndexError("indexvis: the interval table has " + std::to_string(vis_reg.rows()) + " rows, fewer than " +
                         std::to_string(nvisx - 1));
    const auto upper = [&](int64_t j) { return static_cast<double>(vis_reg(j, 0)); };
    const auto lower = [&](int64_t j) { return static_cast<double>(vis_reg(j, 1)); };
    int64_t result = -1;
    // Both ends are checked before the rows between, and when both hold the last index wins.
    // Example with nvisx = 3 and rows [100, 40], [40, 20]: 50 gives 0, 10 gives 2, 30 and 40 give
    // 1, and NaN gives −1.
    if (visi1 > lower(0)) result = 0;
    if (visi1 <= lower(nvisx - 2)) result = nvisx - 1;
    if (result >= 0) return result;
    for (int64_t j = 1; j <= nvisx - 2; ++j)
        if (lower(j) <= visi1 && visi1 <= upper(j)) return j;
    return -1;
}

int64_t indexvis(double visi1, int64_t nvisx, const Raster& vis_reg) {
    return std::visit([&](const auto& t) { return indexvis(visi1, nvisx, t); }, vis_reg.variant());
}

#define VQR_INSTANTIATE(T) template int64_t indexvis<T>(double, int64_t, const NdArray<T>&);
VQR_FOR_EACH_ELEMENT_TYPE(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE

}  // namespace vqr
