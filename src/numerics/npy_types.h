#pragma once
// NumPy's element-type rules as the toolkit needs them: the common type of two arrays,
// the floating type of an element-wise sqrt/log, integer arithmetic that wraps and floors,
// and run-time dispatch over the element types a Raster can hold.
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "numerics/ndarray.h"
#include "numerics/raster.h"

// Applies M to each element type an array can hold, e.g. for explicit instantiations.
#define VQR_FOR_EACH_ELEMENT_TYPE(M) M(uint8_t) M(int8_t) M(int16_t) M(uint16_t) M(int32_t) M(int64_t) M(float) M(double)

namespace vqr::npy {

constexpr bool isFloat(DType t) { return t == DType::Float32 || t == DType::Float64; }
constexpr bool isUnsigned(DType t) { return t == DType::UInt8 || t == DType::UInt16; }
constexpr int sizeOf(DType t) {
    switch (t) {
        case DType::UInt8: case DType::Int8: return 1;
        case DType::Int16: case DType::UInt16: return 2;
        case DType::Int32: case DType::Float32: return 4;
        case DType::Int64: case DType::Float64: return 8;
    }
    return 8;
}

// Common type of two arrays (NumPy's array-with-array promotion).
constexpr DType promote(DType a, DType b) {
    if (a == b) return a;
    if (isFloat(a) && isFloat(b)) return DType::Float64;
    if (isFloat(a) || isFloat(b)) {
        const DType f = isFloat(a) ? a : b, i = isFloat(a) ? b : a;
        return (f == DType::Float32 && sizeOf(i) <= 2) ? DType::Float32 : DType::Float64;
    }
    if (isUnsigned(a) == isUnsigned(b)) return sizeOf(a) >= sizeOf(b) ? a : b;
    const DType u = isUnsigned(a) ? a : b, s = isUnsigned(a) ? b : a;
    if (sizeOf(s) > sizeOf(u)) return s;
    return sizeOf(u) == 1 ? DType::Int16 : DType::Int32;  // uint8 -> int16, uint16 -> int32
}

// Floating type of sqrt, log, exp of an array of type t. NumPy gives half precision for
// 1-byte integers; this library carries no half type and uses float32 there.
constexpr DType floatOf(DType t) {
    if (isFloat(t)) return t;
    return sizeOf(t) <= 2 ? DType::Float32 : DType::Float64;
}

template <DType D> struct TypeOfT;
template <> struct TypeOfT<DType::UInt8> { using type = uint8_t; };
template <> struct TypeOfT<DType::Int8> { using type = int8_t; };
template <> struct TypeOfT<DType::Int16> { using type = int16_t; };
template <> struct TypeOfT<DType::UInt16> { using type = uint16_t; };
template <> struct TypeOfT<DType::Int32> { using type = int32_t; };
template <> struct TypeOfT<DType::Int64> { using type = int64_t; };
template <> struct TypeOfT<DType::Float32> { using type = float; };
template <> struct TypeOfT<DType::Float64> { using type = double; };
template <DType D> using TypeOf = typename TypeOfT<D>::type;

template <class A, class B> using Promote = TypeOf<promote(dtypeOf<A>(), dtypeOf<B>())>;
template <class T> using FloatOf = TypeOf<floatOf(dtypeOf<T>())>;

// Calls f(T{}) with the element type named by t.
template <class F>
decltype(auto) withType(DType t, F&& f) {
    switch (t) {
        case DType::UInt8: return f(uint8_t{});
        case DType::Int8: return f(int8_t{});
        case DType::Int16: return f(int16_t{});
        case DType::UInt16: return f(uint16_t{});
        case DType::Int32: return f(int32_t{});
        case DType::Int64: return f(int64_t{});
        case DType::Float32: return f(float{});
        case DType::Float64: break;
    }
    return f(double{});
}

// Integer arithmetic wraps around as NumPy's does (no undefined overflow).
template <class T>
using WrapT = std::conditional_t<(sizeof(T) < 4), uint32_t, std::make_unsigned_t<T>>;

template <class T>
T add(T a, T b) {
    if constexpr (std::is_integral_v<T>) return static_cast<T>(static_cast<WrapT<T>>(a) + static_cast<WrapT<T>>(b));
    else return a + b;
}
template <class T>
T sub(T a, T b) {
    if constexpr (std::is_integral_v<T>) return static_cast<T>(static_cast<WrapT<T>>(a) - static_cast<WrapT<T>>(b));
    else return a - b;
}
template <class T>
T mul(T a, T b) {
    if constexpr (std::is_integral_v<T>) return static_cast<T>(static_cast<WrapT<T>>(a) * static_cast<WrapT<T>>(b));
    else return a * b;
}
// Python 2 division of arrays: floor division for integers (0 for a zero divisor, as
// NumPy gives), true division for reals.
template <class T>
T div(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        if (b == 0) return 0;
        if constexpr (std::is_signed_v<T>) {
            if (b == -1) return sub<T>(0, a);  // also the wrapped minimum
            T q = static_cast<T>(a / b);
            if (static_cast<T>(a % b) != 0 && ((a < 0) != (b < 0))) q = static_cast<T>(q - 1);
            return q;
        } else {
            return static_cast<T>(a / b);
        }
    } else {
        return a / b;
    }
}

}  // namespace vqr::npy
