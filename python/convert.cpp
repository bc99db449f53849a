/*
 * Converts between Python objects and the library's Value, Raster, NdArray and FieldValue types.
 * Every array path asks dtypeFrom for the element type before choosing a typed copy, and arrays
 * are copied in both directions here. toValue narrows Python and NumPy scalars, sequences and
 * arrays to plain Values; toField chooses among a text list, a raster and a scalar for state
 * fields.
 */
#include "convert.h"

#include <cstring>

namespace vqr::py {

// Allocated and never freed, so no reference is released during static destruction, when the
// interpreter may already be finalised.
pb::module_& numpy() {
    // Kept for the life of the process, as the module is.
    static pb::module_* np = new pb::module_(pb::module_::import("numpy"));
    return *np;
}

namespace {

template <class T>
Raster rasterFromArray(const pb::array& a) {
    // ensure returns a C-contiguous array of T, casting when needed; null means NumPy raised, and
    // that pending Python error is rethrown.
    auto c = pb::array_t<T, pb::array::c_style | pb::array::forcecast>::ensure(a);
    if (!c) throw pb::error_already_set();
    std::vector<int64_t> dims(static_cast<size_t>(c.ndim()));
    for (pb::ssize_t i = 0; i < c.ndim(); ++i) dims[static_cast<size_t>(i)] = c.shape(i);
    // Copied straight from NumPy's storage, without filling the buffer first.
    const Shape shape(dims);
    const T* first = c.data();
    // shape.size() elements are copied out of NumPy's buffer.
    return Raster(NdArray<T>(shape, std::vector<T>(first, first + shape.size())));
}

}  // namespace

pb::dtype dtypeObject(DType t) { return pb::dtype(dtypeName(t)); }

pb::object scalarType(DType t) { return numpy().attr(dtypeName(t)); }

// For example, bool gives UInt8, uint32 and uint64 give Int64, float16 gives Float32, and complex
// or object arrays raise TypeError.
DType dtypeFrom(const pb::dtype& dt) {
    const char kind = dt.kind();
    const auto size = dt.itemsize();
    if (kind == 'b') return DType::UInt8;
    if (kind == 'u') {
        if (size == 1) return DType::UInt8;
        if (size == 2) return DType::UInt16;
        return DType::Int64;
    }
    if (kind == 'i') {
        if (size == 1) return DType::Int8;
        if (size == 2) return DType::Int16;
        if (size == 4) return DType::Int32;
        return DType::Int64;
    }
    if (kind == 'f') return size <= 4 ? DType::Float32 : DType::Float64;
    throw TypeError("unsupported array element type '" + std::string(pb::str(static_cast<const pb::handle&>(dt))) + "'");
}

// bool is tested before the integer checks because Python's bool is an int subclass; True would
// otherwise become 1.
Value toValue(const pb::handle& obj) {
    if (obj.is_none()) return Value();
    if (pb::isinstance<pb::bool_>(obj)) return Value(obj.cast<bool>());
    if (pb::isinstance<pb::str>(obj)) return Value(obj.cast<std::string>());
    if (pb::isinstance<pb::bytes>(obj)) return Value(std::string(obj.cast<pb::bytes>()));
    if (pb::isinstance<pb::array>(obj)) {
        auto a = pb::reinterpret_borrow<pb::array>(obj);
        // A 0-d array becomes its scalar; any other array becomes nested lists through tolist.
        if (a.ndim() == 0) return toValue(a.attr("item")());
        return toValue(a.attr("tolist")());
    }
    // NumPy scalars: bool_, integers and floats answer item().
    if (pb::isinstance(obj, numpy().attr("generic"))) return toValue(obj.attr("item")());
    if (PyLong_Check(obj.ptr())) {
        // Integers beyond long long become reals, so 2**70 arrives as about 1.18e21.
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
        if (overflow != 0) return Value(PyLong_AsDouble(obj.ptr()));
        return Value(static_cast<int64_t>(v));
    }
    if (PyFloat_Check(obj.ptr())) return Value(PyFloat_AsDouble(obj.ptr()));
    // Lists and tuples both become Value lists, converted item by item; dicts, sets and other
    // objects fall through to TypeError.
    if (pb::isinstance<pb::list>(obj) || pb::isinstance<pb::tuple>(obj)) {
        Value::List items;
        for (const auto& item : pb::reinterpret_borrow<pb::sequence>(obj)) items.push_back(toValue(item));
        return Value(std::move(items));
    }
    throw TypeError("unsupported value of type '" + pb::str(obj.get_type().attr("__name__")).cast<std::string>() + "'");
}

// Value lists come back as Python lists, never tuples.
pb::object fromValue(const Value& v) {
    return std::visit([](const auto& x) -> pb::object {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, None>) return pb::none();
        else if constexpr (std::is_same_v<X, bool>) return pb::bool_(x);
        else if constexpr (std::is_same_v<X, int64_t>) return pb::int_(x);
        else if constexpr (std::is_same_v<X, double>) return pb::float_(x);
        else if constexpr (std::is_same_v<X, std::string>) return pb::str(x);
        else {
            pb::list out;
            for (const Value& item : x) out.append(fromValue(item));
            return out;
        }
    }, v.variant());
}

Raster toRaster(const pb::handle& obj) {
    // Non-arrays go through numpy.asarray first, and the rank is checked before anything is
    // copied.
    pb::array a = pb::isinstance<pb::array>(obj) ? pb::reinterpret_borrow<pb::array>(obj)
                                                  : pb::array(numpy().attr("asarray")(obj));
    if (a.ndim() > kMaxRank) throw ShapeError("array rank above 5");
    // The dtype chooses the copy's element type, so a uint32 array is cast into an Int64 raster.
    switch (dtypeFrom(a.dtype())) {
        case DType::UInt8: return rasterFromArray<uint8_t>(a);
        case DType::Int8: return rasterFromArray<int8_t>(a);
        case DType::Int16: return rasterFromArray<int16_t>(a);
        case DType::UInt16: return rasterFromArray<uint16_t>(a);
        case DType::Int32: return rasterFromArray<int32_t>(a);
        case DType::Int64: return rasterFromArray<int64_t>(a);
        case DType::Float32: return rasterFromArray<float>(a);
        case DType::Float64: return rasterFromArray<double>(a);
    }
    throw TypeError("unsupported array element type");
}

pb::array fromRaster(const Raster& r) {
    return std::visit([](const auto& a) -> pb::array { return fromArray(a); }, r.variant());
}

// Scalars go through fromValue, text lists become lists of str, and rasters become NumPy arrays.
pb::object fromField(const FieldValue& v) {
    return std::visit([](const auto& x) -> pb::object {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, None> || std::is_same_v<X, bool> || std::is_same_v<X, int64_t> ||
                      std::is_same_v<X, double> || std::is_same_v<X, std::string>)
            return fromValue(Value(x));
        else if constexpr (std::is_same_v<X, std::vector<std::string>>) {
            pb::list out;
            for (const auto& s : x) out.append(pb::str(s));
            return out;
        } else {
            return fromRaster(x);
        }
    }, v);
}

FieldValue toField(const pb::handle& obj, const std::string& kind) {
    // A 0-d array is unwrapped to its item and classified again.
    if (obj.is_none()) return None{};
    if (pb::isinstance<pb::array>(obj) && pb::reinterpret_borrow<pb::array>(obj).ndim() == 0)
        return toField(obj.attr("item")(), kind);
    if (pb::isinstance<pb::array>(obj)) return toRaster(obj);
    // A sequence other than str or bytes is a text list when every item is str; an empty one
    // counts as a text list only when `kind` starts with "text list", so [] otherwise becomes an
    // empty raster.
    if (pb::isinstance<pb::sequence>(obj) && !pb::isinstance<pb::str>(obj) && !pb::isinstance<pb::bytes>(obj)) {
        const auto seq = pb::reinterpret_borrow<pb::sequence>(obj);
        bool texts = pb::len(seq) > 0 || kind.rfind("text list", 0) == 0;
        for (const auto& item : seq) texts = texts && pb::isinstance<pb::str>(item);
        if (texts) {
            std::vector<std::string> out;
            for (const auto& item : seq) out.push_back(item.cast<std::string>());
            return out;
        }
        return toRaster(obj);
    }
    // Plain and NumPy scalars keep their kind through toValue.
    const Value v = toValue(obj);
    if (v.isBool()) return v.asBool();
    if (v.isInt()) return v.asInt();
    if (v.isReal()) return v.asReal();
    if (v.isText()) return v.asText();
    throw TypeError("unsupported value for a state field");
}

}  // namespace vqr::py
