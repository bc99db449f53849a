#pragma once
// In-memory raster table: bands by identifier, handed out as copies.
#include <map>
#include <vector>

#include "interfaces/raster_table.h"

namespace vqr::host {

class MemoryRasterTable : public RasterTable {
public:
    bool acMode() const override { return acMode_; }
    void setAcMode(bool on) override { acMode_ = on; }

    bool hasBand(const BandId& id) override { return bands_.count(id) != 0; }
    Raster getBand(const BandId& id) override;
    Raster getBand(const BandId& id, DType type) override;
    // Rows, columns and the element size in bytes; `tileShape` answers for absent bands.
    std::vector<int64_t> getBandSize(const BandId& id) override;
    DType getDataType(const BandId& id) override;
    void setBand(const BandId& id, const Raster& raster) override { bands_[id] = raster; }

    void setTmpBand(int number, const NdArray<float>& raster) override { tmp_[number] = raster; }
    NdArray<float> getTmpBand(int number, DType type) override;
    void removeAllTmpBands() override { tmp_.clear(); }

    const std::map<BandId, Raster>& bands() const { return bands_; }
    const std::map<int, NdArray<float>>& tmpBands() const { return tmp_; }
    void removeBand(const BandId& id) { bands_.erase(id); }
    // Tile size reported for bands the table does not hold (as a host that knows its tile).
    std::vector<int64_t> tileShape;

private:
    const Raster& find(const BandId& id) const;
    bool acMode_ = false;
    std::map<BandId, Raster> bands_;
    std::map<int, NdArray<float>> tmp_;
};

}  // namespace vqr::host
