/*
 * Looks bands up in maps and returns copies. A missing band throws FileError, except in
 * getBandSize, which falls back on tileShape.
 */
#include "memory/memory_raster_table.h"

#include "interfaces/errors.h"

namespace vqr::host {

const Raster& MemoryRasterTable::find(const BandId& id) const {
    auto it = bands_.find(id);
    if (it == bands_.end()) throw FileError(id.str(), "raster table has no band");
    return it->second;
}

Raster MemoryRasterTable::getBand(const BandId& id) { return find(id); }

Raster MemoryRasterTable::getBand(const BandId& id, DType type) { return find(id).converted(type); }

std::vector<int64_t> MemoryRasterTable::getBandSize(const BandId& id) {
    auto it = bands_.find(id);
    if (it == bands_.end()) {
        // tileShape needs at least two entries, otherwise the missing band throws. The third
        // element returned is always 1, here and for held bands.
        if (tileShape.size() >= 2) return {tileShape[0], tileShape[1], 1};
        throw FileError(id.str(), "raster table has no band");
    }
    return {it->second.rows(), it->second.cols(), 1};
}

DType MemoryRasterTable::getDataType(const BandId& id) { return find(id).dtype(); }

NdArray<float> MemoryRasterTable::getTmpBand(int number, DType type) {
    auto it = tmp_.find(number);
    if (it == tmp_.end()) throw FileError(std::to_string(number), "raster table has no temporary band");
    // Any type other than Float32 goes through Raster's conversion before the array is returned as
    // float.
    if (type != DType::Float32) return Raster(it->second).converted(type).as<float>();
    return it->second;
}

}  // namespace vqr::host
