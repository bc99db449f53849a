#pragma once
// The host's raster table as the library sees it.
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/raster.h"

namespace vqr {

// A band of the table: a named identifier (SCL, DEM, ...) or an integer band number
// (the instrument's 13 bands counted from 0).
class BandId {
public:
    BandId(int number) : number_(number) {}
    BandId(int64_t number) : number_(static_cast<int>(number)) {}
    BandId(std::string name) : name_(std::move(name)) {}
    BandId(const char* name) : name_(name) {}

    bool named() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    int number() const { return number_; }
    std::string str() const { return named() ? name_ : std::to_string(number_); }
    bool operator==(const BandId& o) const { return name_ == o.name_ && number_ == o.number_; }
    bool operator<(const BandId& o) const { return name_ != o.name_ ? name_ < o.name_ : number_ < o.number_; }

    static const BandId SCL, DEM, SLP, ASP, SDW, VIS, AOT, WVP, HAZ, CLS, DDV, HCW, B02;

private:
    std::string name_;
    int number_ = -1;
};

class RasterTable {
public:
    virtual ~RasterTable() = default;

    virtual bool acMode() const = 0;
    virtual void setAcMode(bool on) = 0;

    virtual bool hasBand(const BandId& id) = 0;
    // The caller owns the returned raster: changing it leaves the stored band as it was.
    virtual Raster getBand(const BandId& id) = 0;
    virtual Raster getBand(const BandId& id, DType type) = 0;
    // The host answers with rows, columns and a third value; callers insist on three.
    virtual std::vector<int64_t> getBandSize(const BandId& id) = 0;
    virtual DType getDataType(const BandId& id) = 0;
    virtual void setBand(const BandId& id, const Raster& raster) = 0;

    virtual void setTmpBand(int number, const NdArray<float>& raster) = 0;
    virtual NdArray<float> getTmpBand(int number, DType type) = 0;
    virtual void removeAllTmpBands() = 0;
};

}  // namespace vqr
