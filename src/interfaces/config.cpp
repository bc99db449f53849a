/*
 * Typed getters over the virtual get: each fetches the value once, checks its kind and converts
 * it, throwing ConfigError that names the attribute when the kind does not fit. Lists are checked
 * item by item, and the error names the list rather than the item.
 */
#include "interfaces/config.h"

#include <cmath>

#include "interfaces/errors.h"

namespace vqr {
namespace {

// Declared noreturn so intOf may end on this call without a return.
[[noreturn]] void wrongKind(const std::string& name, const char* expected) {
    throw ConfigError("configuration attribute '" + name + "' is not " + expected);
}

double realOf(const Value& v, const std::string& name) {
    if (!v.isNumber()) wrongKind(name, "a number");
    return v.toReal();
}

int64_t intOf(const Value& v, const std::string& name) {
    if (v.isInt()) return v.asInt();
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isReal()) {
        const double x = v.asReal();
        // A real counts as an integer only if it is finite and whole and stays below 9.2e18, which
        // keeps the cast inside int64 range; 3.0 gives 3, while 3.5 fails.
        if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9.2e18) return static_cast<int64_t>(x);
    }
    wrongKind(name, "an integer");
}

const Value::List& listOf(const Value& v, const std::string& name) {
    if (!v.isList()) wrongKind(name, "a list");
    return v.asList();
}

}  // namespace

int64_t Config::getInt(const std::string& name) const { return intOf(get(name), name); }

double Config::getReal(const std::string& name) const { return realOf(get(name), name); }

bool Config::isIntAttr(const std::string& name) const {
    // Booleans count as integers here, matching intOf.
    const Value v = get(name);
    return v.isInt() || v.isBool();
}

std::string Config::getText(const std::string& name) const {
    const Value v = get(name);
    if (!v.isText()) wrongKind(name, "a text");
    return v.asText();
}

std::vector<double> Config::getReals(const std::string& name) const {
    // The value is held locally because listOf returns a reference into it, and the loop below
    // reads that list.
    const Value v = get(name);
    std::vector<double> out;
    for (const Value& item : listOf(v, name)) out.push_back(realOf(item, name));
    return out;
}

std::vector<int64_t> Config::getInts(const std::string& name) const {
    const Value v = get(name);
    std::vector<int64_t> out;
    for (const Value& item : listOf(v, name)) out.push_back(intOf(item, name));
    return out;
}

std::vector<std::string> Config::getTexts(const std::string& name) const {
    const Value v = get(name);
    std::vector<std::string> out;
    for (const Value& item : listOf(v, name)) {
        if (!item.isText()) wrongKind(name, "a list of texts");
        out.push_back(item.asText());
    }
    return out;
}

NdArray<double> Config::getGrid(const std::string& name) const {
    // Every row must match the first row's length. An empty list gives a 0 x 0 grid.
    const Value v = get(name);
    const auto& rows = listOf(v, name);
    const int64_t nr = static_cast<int64_t>(rows.size());
    int64_t nc = 0;
    std::vector<double> data;
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto& row = listOf(rows[r], name);
        if (r == 0) nc = static_cast<int64_t>(row.size());
        else if (static_cast<int64_t>(row.size()) != nc) wrongKind(name, "a grid with rows of equal length");
        for (const Value& item : row) data.push_back(realOf(item, name));
    }
    return NdArray<double>(Shape{nr, nc}, std::move(data));
}

}  // namespace vqr
