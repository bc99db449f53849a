#pragma once
// Conversions between Python objects and the library's value and array types.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/field_table.h"
#include "interfaces/errors.h"
#include "interfaces/value.h"
#include "numerics/ndarray.h"
#include "numerics/raster.h"

namespace vqr::py {

namespace pb = pybind11;

// The NumPy module, imported once.
pb::module_& numpy();

// NumPy's dtype object for an element type, and the element type of a NumPy dtype
// (bool counts as uint8; wider unsigned integers as int64; half precision as float32).
pb::dtype dtypeObject(DType t);
DType dtypeFrom(const pb::dtype& dt);
// The type object (numpy.uint8, ...) a host passes where it names an element type.
pb::object scalarType(DType t);

// A value of the host (None, numbers, texts, sequences, NumPy arrays and scalars) as a Value.
// Throws TypeError for objects of any other kind.
Value toValue(const pb::handle& obj);
pb::object fromValue(const Value& v);

// NumPy arrays (or anything NumPy turns into one) as library arrays, copied.
Raster toRaster(const pb::handle& obj);
template <class T>
NdArray<T> toArray(const pb::handle& obj) {
    return toRaster(obj).as<T>();
}

template <class T>
pb::array_t<T> fromArray(const NdArray<T>& a) {
    const auto dims = a.shape().dims();
    std::vector<pb::ssize_t> shape(dims.begin(), dims.end());
    pb::array_t<T> out(shape);
    if (a.size() > 0) std::copy(a.data(), a.data() + a.size(), out.mutable_data());
    return out;
}
pb::array fromRaster(const Raster& r);

// Calls f(const T* data, const Shape& shape) on the values of `obj`: a NumPy array whose
// element type and layout already fit (a library element type in native byte order,
// C-contiguous, aligned) is read where it lies; anything else through one converted copy.
template <class T>
bool readableInPlace(const pb::array& a) {
    const int flags = pb::detail::array_proxy(a.ptr())->flags;
    return (flags & pb::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) && (flags & pb::detail::npy_api::NPY_ARRAY_ALIGNED_) &&
           pb::detail::npy_api::get().PyArray_EquivTypes_(a.dtype().ptr(), pb::dtype::of<T>().ptr());
}

template <class F>
decltype(auto) withArrayData(const pb::handle& obj, F&& f) {
    if (pb::isinstance<pb::array>(obj)) {
        const auto a = pb::reinterpret_borrow<pb::array>(obj);
        if (a.ndim() <= kMaxRank) {
            std::vector<int64_t> dims(static_cast<size_t>(a.ndim()));
            for (pb::ssize_t i = 0; i < a.ndim(); ++i) dims[static_cast<size_t>(i)] = a.shape(i);
            const Shape shape(dims);
            auto direct = [&](auto tag) -> bool {
                using T = decltype(tag);
                return readableInPlace<T>(a);
            };
            switch (dtypeFrom(a.dtype())) {
                case DType::UInt8: if (direct(uint8_t{})) return f(static_cast<const uint8_t*>(a.data()), shape); break;
                case DType::Int8: if (direct(int8_t{})) return f(static_cast<const int8_t*>(a.data()), shape); break;
                case DType::Int16: if (direct(int16_t{})) return f(static_cast<const int16_t*>(a.data()), shape); break;
                case DType::UInt16: if (direct(uint16_t{})) return f(static_cast<const uint16_t*>(a.data()), shape); break;
                case DType::Int32: if (direct(int32_t{})) return f(static_cast<const int32_t*>(a.data()), shape); break;
                case DType::Int64: if (direct(int64_t{})) return f(static_cast<const int64_t*>(a.data()), shape); break;
                case DType::Float32: if (direct(float{})) return f(static_cast<const float*>(a.data()), shape); break;
                case DType::Float64: if (direct(double{})) return f(static_cast<const double*>(a.data()), shape); break;
            }
        }
    }
    const Raster r = toRaster(obj);
    return std::visit([&](const auto& x) -> decltype(auto) { return f(x.data(), x.shape()); }, r.variant());
}

// A new NumPy array of `shape`, not initialised: for results written whole into it.
template <class T>
pb::array_t<T> emptyArray(const Shape& shape) {
    const auto dims = shape.dims();
    return pb::array_t<T>(std::vector<pb::ssize_t>(dims.begin(), dims.end()));
}

// A state field's value and back; the field itself converts arrays to its element type.
// `kind` (from the table of fields) tells an empty list of texts from an empty array.
pb::object fromField(const FieldValue& v);
FieldValue toField(const pb::handle& obj, const std::string& kind);

// Argument conversion for the bound functions and methods: the Python value of a parameter
// as the C++ parameter type. Failures are TypeErrors naming the parameter.
template <class T>
struct Arg;

template <class T>
std::decay_t<T> argAs(const pb::handle& obj, const char* name) {
    try {
        return Arg<std::decay_t<T>>::get(obj);
    } catch (const pb::error_already_set&) {
        throw;
    } catch (const pb::cast_error& e) {
        throw TypeError(std::string("argument '") + name + "': " + e.what());
    }
}

template <>
struct Arg<bool> {
    static bool get(const pb::handle& o) { return PyObject_IsTrue(o.ptr()) == 1; }
};
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Arg<T> {
    static T get(const pb::handle& o) {
        const Value v = toValue(o);
        if (v.isInt()) return static_cast<T>(v.asInt());
        if (v.isBool()) return static_cast<T>(v.asBool());
        if (v.isReal()) return static_cast<T>(Raster::convert<int64_t>(v.asReal()));
        throw TypeError("an integer is required");
    }
};
template <class T>
    requires std::is_floating_point_v<T>
struct Arg<T> {
    static T get(const pb::handle& o) {
        const Value v = toValue(o);
        if (!v.isNumber()) throw TypeError("a number is required");
        return static_cast<T>(v.toReal());
    }
};
template <>
struct Arg<std::string> {
    static std::string get(const pb::handle& o) { return o.cast<std::string>(); }
};
template <class T>
struct Arg<NdArray<T>> {
    static NdArray<T> get(const pb::handle& o) { return toArray<T>(o); }
};
template <>
struct Arg<Raster> {
    static Raster get(const pb::handle& o) { return toRaster(o); }
};
template <>
struct Arg<Value> {
    static Value get(const pb::handle& o) { return toValue(o); }
};
template <class T>
struct Arg<std::vector<T>> {
    static std::vector<T> get(const pb::handle& o) {
        if (pb::isinstance<pb::array>(o)) {
            if constexpr (std::is_arithmetic_v<T>) return toArray<T>(o).toVector();
        }
        std::vector<T> out;
        if (!pb::isinstance<pb::sequence>(o) || pb::isinstance<pb::str>(o)) {
            out.push_back(Arg<T>::get(o));  // one value counts as a sequence of one
            return out;
        }
        for (const auto& item : pb::reinterpret_borrow<pb::sequence>(o)) out.push_back(Arg<T>::get(item));
        return out;
    }
};
template <class T, size_t N>
struct Arg<std::array<T, N>> {
    static std::array<T, N> get(const pb::handle& o) {
        const std::vector<T> v = Arg<std::vector<T>>::get(o);
        if (v.size() != N) throw TypeError("a sequence of " + std::to_string(N) + " values is required");
        std::array<T, N> out{};
        std::copy(v.begin(), v.end(), out.begin());
        return out;
    }
};
template <class T>
struct Arg<std::optional<T>> {
    static std::optional<T> get(const pb::handle& o) {
        if (o.is_none()) return std::nullopt;
        return Arg<T>::get(o);
    }
};
template <>
struct Arg<pb::object> {
    static pb::object get(const pb::handle& o) { return pb::reinterpret_borrow<pb::object>(o); }
};

// Results back to Python.
template <class T>
pb::object toPy(const std::vector<T>& v);
template <class T, size_t N>
pb::object toPy(const std::array<T, N>& v);
template <class T>
pb::object toPy(const std::optional<T>& v);
template <class... T>
pb::object toPy(const std::tuple<T...>& t);
template <class A, class B>
pb::object toPy(const std::pair<A, B>& p);
inline pb::object toPy(bool b) { return pb::bool_(b); }
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
pb::object toPy(T v) {
    return pb::int_(static_cast<int64_t>(v));
}
inline pb::object toPy(double v) { return pb::float_(v); }
inline pb::object toPy(float v) { return numpy().attr("float32")(static_cast<double>(v)); }
inline pb::object toPy(const std::string& s) { return pb::str(s); }
inline pb::object toPy(const Value& v) { return fromValue(v); }
inline pb::object toPy(const Raster& r) { return fromRaster(r); }
inline pb::object toPy(const FieldValue& v) { return fromField(v); }
template <class T>
pb::object toPy(const NdArray<T>& a) {
    return fromArray(a);
}
template <class T>
pb::object toPy(const std::vector<T>& v) {
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
        return fromArray(NdArray<T>::fromVector(v));
    } else {
        pb::list out;
        for (const auto& x : v) out.append(toPy(x));
        return out;
    }
}
template <class T, size_t N>
pb::object toPy(const std::array<T, N>& v) {
    return toPy(std::vector<T>(v.begin(), v.end()));
}
template <class T>
pb::object toPy(const std::optional<T>& v) {
    if (!v) return pb::none();
    return toPy(*v);
}
inline pb::object toPy(pb::object o) { return o; }
template <class... T>
pb::object toPy(const std::tuple<T...>& t) {
    return std::apply([](const auto&... x) { return pb::object(pb::make_tuple(toPy(x)...)); }, t);
}
template <class A, class B>
pb::object toPy(const std::pair<A, B>& p) {
    return pb::make_tuple(toPy(p.first), toPy(p.second));
}

}  // namespace vqr::py
