/*
 * Converts between band positions and band numbers through _band_index. Band numbers go through
 * the table, then the four-band NIR case.
 */
#include "core/band_numbering.h"

#include <string>

#include "core/VQR_Retrieval.h"
#include "interfaces/errors.h"

namespace vqr {

int64_t bandNumber(const VQR_Retrieval& p, int64_t position) {
    const auto& idx = p._band_index;
    if (isPlaceholder(idx)) throw IndexError("band list not set up");
    // A negative position is rejected here rather than read from the end of the list.
    if (position < 0 || position >= idx.size())
        throw IndexError("band position " + std::to_string(position) + " outside the band list of " + std::to_string(idx.size()));
    return idx[position];
}

int64_t bandPosition(const VQR_Retrieval& p, int64_t number) {
    const auto& idx = p._band_index;
    // Tested before the set-up check, so a band field at 0 or below gives -1 even before
    // open_input3.
    if (number < 0) return -1;
    if (isPlaceholder(idx)) throw IndexError("band list not set up");
    for (int64_t i = 0; i < idx.size(); ++i)
        if (idx[i] == number) return i;
    // The four-band set asks for _nir_band 4, which its list {…, 7} lacks, so it maps to position
    // 3.
    if (number == p._nir_band && p._n_bands == 4 && idx.size() == 4) return 3;
    return -1;
}

}  // namespace vqr
