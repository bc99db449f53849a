/*
 * Turns ordered key/value pairs into YAML text, one "key: value" line each, and writes it to a
 * file. yamlValue maps each Value kind to flow text and recurses into lists; yamlDocument joins
 * the lines in the given order; writeYaml truncates the file and writes them.
 */
#include "scene_yaml.h"

#include <cmath>
#include <fstream>

#include "interfaces/errors.h"

namespace vqr::tools {

std::string yamlValue(const Value& v) {
    if (v.isNone()) return "null";
    if (v.isBool()) return v.asBool() ? "true" : "false";
    if (v.isInt()) return std::to_string(v.asInt());
    if (v.isReal()) {
        const double x = v.asReal();
        if (std::isnan(x)) return ".nan";
        if (std::isinf(x)) return x > 0 ? ".inf" : "-.inf";
        std::string s = pyrepr(v);  // shortest text that reads back, always with a point or exponent
        // A whole real such as 2.0 must not read back as the integer 2, so text lacking a point or
        // exponent gets ".0".
        if (s.find_first_of(".eE") == std::string::npos) s += ".0";
        return s;
    }
    if (v.isText()) {
        std::string out = "\"";
        for (char c : v.asText()) {
            // Only quotes and backslashes are escaped; every other character is copied as it is.
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }
    // Any value that is not none, bool, int, real or text is written as a list; an empty list
    // gives "[]".
    std::string out = "[";
    bool first = true;
    for (const Value& item : v.asList()) {
        if (!first) out += ", ";
        first = false;
        out += yamlValue(item);
    }
    return out + "]";
}

std::string yamlDocument(const std::vector<std::pair<std::string, Value>>& items) {
    std::string out;
    for (const auto& [k, v] : items) out += k + ": " + yamlValue(v) + "\n";
    return out;
}

void writeYaml(const std::string& path, const std::vector<std::pair<std::string, Value>>& items) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << yamlDocument(items);
    out.close();
    // The stream is checked after close, so a failure while flushing also throws.
    if (!out) throw FileError(path, "cannot write the configuration file");
}

}  // namespace vqr::tools
