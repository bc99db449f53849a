/*
 * Wraps Python host objects as the library's Logger, Config and RasterTable by forwarding each
 * call to an attribute or method of the wrapped object, converting arguments and results through
 * convert.h. Values written into the configuration pass through hostValue, which shapes them after
 * what the attribute already held. hostObject goes the other way and hands back the wrapped Python
 * object, refusing any collaborator that is not one of these wrappers.
 */
#include "adapters.h"

#include "convert.h"
#include "interfaces/errors.h"

namespace vqr::py {

namespace {

// Maps a level to the name of the host logger's method; a value outside the enum falls through to
// "info".
const char* methodOf(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
        case LogLevel::Fatal: return "fatal";
    }
    return "info";
}

// The Value as the host stores it when the attribute held `old` before.
pb::object hostValue(const Value& value, const pb::object& old) {
    // An attribute that already holds a NumPy array keeps its dtype: a uint16 array receiving the
    // list [1, 2] becomes numpy.asarray([1, 2], uint16).
    if (value.isList()) {
        if (pb::isinstance<pb::array>(old)) {
            return numpy().attr("asarray")(fromValue(value), pb::reinterpret_borrow<pb::array>(old).dtype());
        }
        // When the attribute is absent, None or anything but a list, a non-empty list whose every
        // item isReal becomes float64; `reals` starts false for an empty list, so [] and lists
        // holding other kinds stay Python lists, as does anything written over an existing list.
        if (old.is_none() || !pb::isinstance<pb::list>(old)) {
            bool reals = !value.asList().empty();
            for (const Value& item : value.asList()) reals = reals && item.isReal();
            if (reals) return numpy().attr("asarray")(fromValue(value), dtypeObject(DType::Float64));
        }
    }
    return fromValue(value);
}

}  // namespace

// ---- logger

PyLogger::~PyLogger() = default;

// For example, Warning calls obj.warning(text).
void PyLogger::log(LogLevel level, const std::string& text) { obj_.attr(methodOf(level))(text); }

void PyLogger::logFormat(LogLevel level, const std::string& format, const std::vector<LogValue>& values) {
    // The tuple is (format, v1, v2, ...), unpacked into the call so the host receives obj.info("%s
    // at %d", a, b) and formats the line itself.
    pb::tuple args(values.size() + 1);
    args[0] = pb::str(format);
    for (size_t i = 0; i < values.size(); ++i) args[i + 1] = fromValue(values[i]);
    obj_.attr(methodOf(level))(*args);
}

int PyLogger::level() const {
    // The level is read from the host's `level` attribute on every call; a non-integer number goes
    // through Raster::convert<int32_t>, and anything else raises TypeError.
    const Value v = toValue(obj_.attr("level"));
    if (v.isInt()) return static_cast<int>(v.asInt());
    if (v.isNumber()) return static_cast<int>(Raster::convert<int32_t>(v.toReal()));
    throw TypeError("logger level is not a number");
}

// ---- configuration

PyConfig::~PyConfig() = default;

bool PyConfig::has(const std::string& name) const { return pb::hasattr(obj_, name.c_str()); }

Value PyConfig::get(const std::string& name) const {
    // Raises the same text Python uses for a missing attribute, naming the object's type.
    if (!pb::hasattr(obj_, name.c_str())) {
        const std::string type = pb::str(pb::type::of(obj_).attr("__name__")).cast<std::string>();
        throw AttributeError(name, "'" + type + "' object has no attribute '" + name + "'");
    }
    // A value toValue cannot represent becomes a ConfigError naming the attribute.
    try {
        return toValue(obj_.attr(name.c_str()));
    } catch (const TypeError& e) {
        throw ConfigError("configuration attribute '" + name + "': " + e.what());
    }
}

void PyConfig::set(const std::string& name, const Value& value) {
    // The current value is read before writing so hostValue can match its kind; a missing
    // attribute counts as None.
    pb::object old = pb::hasattr(obj_, name.c_str()) ? pb::object(obj_.attr(name.c_str())) : pb::object(pb::none());
    pb::setattr(obj_, name.c_str(), hostValue(value, old));
}

std::vector<std::string> PyConfig::attributeNames() const {
    std::vector<std::string> names;
    // Objects without __dict__ report no names, and the logger attribute is always left out of the
    // list.
    if (!pb::hasattr(obj_, "__dict__")) return names;
    for (const auto& item : pb::dict(obj_.attr("__dict__"))) {
        const std::string key = pb::str(item.first).cast<std::string>();
        if (key != "logger") names.push_back(key);
    }
    return names;
}

double PyConfig::timestamp(const std::string& text) {
    const pb::object r = obj_.attr("timestamp")(text);
    // The host's answer is only kept, never read: anything that is not a number counts as 0.
    if (pb::isinstance<pb::float_>(r) || pb::isinstance<pb::int_>(r) || pb::isinstance(r, numpy().attr("number")))
        return r.cast<double>();
    return 0.0;
}

void PyConfig::createAtmDataFilename() { obj_.attr("createAtmDataFilename")(); }

std::shared_ptr<Logger> PyConfig::logger() const {
    // Each call builds a new PyLogger around the same host object; a missing attribute or None
    // gives nullptr.
    if (!pb::hasattr(obj_, "logger")) return nullptr;
    pb::object l = obj_.attr("logger");
    if (l.is_none()) return nullptr;
    return std::make_shared<PyLogger>(std::move(l));
}

// hostObject turns nullptr into None, which clears the attribute, and throws before anything is
// written when the logger is not a PyLogger.
void PyConfig::setLogger(std::shared_ptr<Logger> logger) { pb::setattr(obj_, "logger", hostObject(logger)); }

std::string PyConfig::pickled() const {
    pb::object pickle = pb::module_::import("pickle");
    // The logger is taken off only when present and not None, and put back on both the success and
    // the exception path, so a failed pickle leaves the object as it was.
    const bool detach = pb::hasattr(obj_, "logger") && !obj_.attr("logger").is_none();
    pb::object saved = detach ? pb::object(obj_.attr("logger")) : pb::object(pb::none());
    if (detach) pb::setattr(obj_, "logger", pb::none());
    pb::bytes data;
    try {
        data = pickle.attr("dumps")(obj_, 2);
    } catch (...) {
        if (detach) pb::setattr(obj_, "logger", saved);
        throw;
    }
    if (detach) pb::setattr(obj_, "logger", saved);
    // The pickle bytes are copied whole into the string, embedded NUL bytes included.
    return std::string(data);
}

// ---- raster table

PyRasterTable::~PyRasterTable() = default;

pb::object PyRasterTable::band(const BandId& id) const {
    // An unknown band name raises from Python's attribute lookup.
    if (id.named()) return obj_.attr(id.name().c_str());
    return pb::int_(id.number());
}

// False when the table has no acMode attribute; otherwise Python truthiness decides.
bool PyRasterTable::acMode() const { return pb::hasattr(obj_, "acMode") && pb::bool_(obj_.attr("acMode")); }

void PyRasterTable::setAcMode(bool on) { pb::setattr(obj_, "acMode", pb::bool_(on)); }

bool PyRasterTable::hasBand(const BandId& id) {
    const pb::object r = obj_.attr("hasBand")(band(id));
    return PyObject_IsTrue(r.ptr()) == 1;
}

Raster PyRasterTable::getBand(const BandId& id) { return toRaster(obj_.attr("getBand")(band(id))); }

Raster PyRasterTable::getBand(const BandId& id, DType type) {
    // The element type is passed as a NumPy scalar type; if the host still returns another dtype,
    // for example float64 when Float32 was asked, the raster is converted, so the result always
    // has `type`.
    Raster r = toRaster(obj_.attr("getBand")(band(id), scalarType(type)));
    return r.dtype() == type ? r : r.converted(type);
}

std::vector<int64_t> PyRasterTable::getBandSize(const BandId& id) {
    const pb::object r = obj_.attr("getBandSize")(band(id));
    std::vector<int64_t> out;
    // Each item is read like an integer argument, so NumPy integers, bools and reals are accepted.
    for (const auto& item : pb::reinterpret_borrow<pb::sequence>(r)) out.push_back(Arg<int64_t>::get(item));
    return out;
}

DType PyRasterTable::getDataType(const BandId& id) {
    const pb::object r = obj_.attr("getDataType")(band(id));
    // dtype::from_args accepts whatever numpy.dtype() would, such as a dtype, a scalar type or a
    // type name.
    return dtypeFrom(pb::dtype::from_args(r));
}

void PyRasterTable::setBand(const BandId& id, const Raster& raster) {
    obj_.attr("setBand")(band(id), fromRaster(raster));
}

void PyRasterTable::setTmpBand(int number, const NdArray<float>& raster) {
    obj_.attr("setTmpBand")(number, fromArray(raster));
}

NdArray<float> PyRasterTable::getTmpBand(int number, DType type) {
    // The host receives `type`, but the answer is always read through toArray<float>.
    return toArray<float>(obj_.attr("getTmpBand")(number, scalarType(type)));
}

void PyRasterTable::removeAllTmpBands() { obj_.attr("removeAllTmpBands")(); }

// ---- host objects

pb::object hostObject(const std::shared_ptr<Config>& c) {
    // Each overload gives None for null, the very object a wrapper was built from, or TypeError
    // for any other implementation.
    if (!c) return pb::none();
    if (auto* p = dynamic_cast<PyConfig*>(c.get())) return p->object();
    throw TypeError("the configuration is not a Python object");
}

pb::object hostObject(const std::shared_ptr<RasterTable>& t) {
    if (!t) return pb::none();
    if (auto* p = dynamic_cast<PyRasterTable*>(t.get())) return p->object();
    throw TypeError("the raster table is not a Python object");
}

pb::object hostObject(const std::shared_ptr<Logger>& l) {
    if (!l) return pb::none();
    if (auto* p = dynamic_cast<PyLogger*>(l.get())) return p->object();
    throw TypeError("the logger is not a Python object");
}

}  // namespace vqr::py
