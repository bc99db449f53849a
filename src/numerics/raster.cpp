/*
 * Names each element type as NumPy does and converts a Raster to an element type chosen at run
 * time; each conversion goes through the templated as<T>().
 */
#include "numerics/raster.h"

namespace vqr {

const char* dtypeName(DType t) {
    switch (t) {
        case DType::UInt8: return "uint8";
        case DType::Int8: return "int8";
        case DType::Int16: return "int16";
        case DType::UInt16: return "uint16";
        case DType::Int32: return "int32";
        case DType::Int64: return "int64";
        case DType::Float32: return "float32";
        case DType::Float64: return "float64";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

Raster Raster::converted(DType t) && {
    // A raster already holding t is moved out whole; any other type converts element by element
    // through the const overload.
    if (t == dtype()) return std::move(*this);
    return static_cast<const Raster&>(*this).converted(t);
}

Raster Raster::converted(DType t) const& {
    switch (t) {
        case DType::UInt8: return as<uint8_t>();
        case DType::Int8: return as<int8_t>();
        case DType::Int16: return as<int16_t>();
        case DType::UInt16: return as<uint16_t>();
        case DType::Int32: return as<int32_t>();
        case DType::Int64: return as<int64_t>();
        case DType::Float32: return as<float>();
        case DType::Float64: return as<double>();
    }
    // A t that is none of the enumerators gives an unchanged copy.
    return *this;
}

}  // namespace vqr
