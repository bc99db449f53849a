#pragma once
// A 2-D array whose element type is known at run time: what crosses the raster table.
#include <cmath>
#include <limits>
#include <variant>

#include "numerics/ndarray.h"

namespace vqr {

class Raster {
public:
    using Variant = std::variant<NdArray<uint8_t>, NdArray<int8_t>, NdArray<int16_t>, NdArray<uint16_t>,
                                 NdArray<int32_t>, NdArray<int64_t>, NdArray<float>, NdArray<double>>;

    Raster() = default;
    template <class T>
    Raster(NdArray<T> a) : v_(std::move(a)) {}

    DType dtype() const { return static_cast<DType>(v_.index()); }
    const Shape& shape() const {
        return std::visit([](const auto& a) -> const Shape& { return a.shape(); }, v_);
    }
    int64_t rows() const { return shape()[0]; }
    int64_t cols() const { return shape()[1]; }

    template <class T>
    bool holds() const { return std::holds_alternative<NdArray<T>>(v_); }
    template <class T>
    const NdArray<T>& get() const { return std::get<NdArray<T>>(v_); }
    template <class T>
    NdArray<T>& get() { return std::get<NdArray<T>>(v_); }

    // The raster in element type T, converted as NumPy's astype would where that is
    // defined; reals without an integer value of T (NaN, infinities, out of range) become 0.
    template <class T>
    NdArray<T> as() && {
        // A raster about to be dropped that holds T already gives its elements away.
        if (auto* a = std::get_if<NdArray<T>>(&v_)) return std::move(*a);
        return static_cast<const Raster&>(*this).as<T>();
    }
    template <class T>
    NdArray<T> as() const& {
        return std::visit([](const auto& a) -> NdArray<T> {
            using S = typename std::decay_t<decltype(a)>::value_type;
            if constexpr (std::is_same_v<S, T>) {
                return a;
            } else {
                NdArray<T> out(a.shape(), kUninit);
                for (int64_t i = 0; i < a.size(); ++i) out[i] = convert<T>(a[i]);
                return out;
            }
        }, v_);
    }
    Raster converted(DType t) const&;
    // The same, giving the elements away when the raster holds type t already.
    Raster converted(DType t) &&;

    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }

    template <class T, class S>
    static T convert(S s) {
        if constexpr (std::is_floating_point_v<S> && std::is_integral_v<T>) {
            if (!std::isfinite(s)) return T{0};
            const double d = std::trunc(static_cast<double>(s));
            if (d < static_cast<double>(std::numeric_limits<T>::lowest()) ||
                d > static_cast<double>(std::numeric_limits<T>::max()))
                return T{0};
            return static_cast<T>(d);
        } else {
            return static_cast<T>(s);  // integer wrap-around as NumPy's astype
        }
    }

private:
    Variant v_;
};

}  // namespace vqr
