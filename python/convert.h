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
            if constexpr (std::is_arithmetic_v<T>) return toArray<T>(o).vec();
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
