/*
 * pystr and pyrepr render a Value as the host's str() and repr() by visiting its variant. Reals
 * use the shortest round-trip digits for repr and 12 significant digits for str, while texts are
 * quoted and escaped for repr only. List items always use repr.
 */
#include "interfaces/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace vqr {
namespace {

std::string nonFinite(double x) {
    if (std::isnan(x)) return "nan";
    return x < 0 ? "-inf" : "inf";
}

// The shortest text that reads back as x, laid out as the host's repr() does:
// positional notation unless the decimal point lies before -4 or after 16 digits.
std::string reprReal(double x) {
    if (!std::isfinite(x)) return nonFinite(x);
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    char buf[64];
    // Scientific output without a precision gives the shortest digits that read back: 1234.5 gives
    // "1.2345e+03", then digits "12345", exp 3 and decpt 4.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    bool neg = false;
    if (s[0] == '-') {
        neg = true;
        s.erase(0, 1);
    }
    const auto epos = s.find('e');
    const int exp = std::stoi(s.substr(epos + 1));
    std::string digits;
    for (char c : s.substr(0, epos))
        if (c != '.') digits += c;
    const int decpt = exp + 1;
    std::string out;
    // With decpt 4 this yields "1234.5". 1e16 has decpt 17 and prints "1e+16", 1e-5 has decpt -4
    // and prints "1e-05", and 0.0001 prints "0.0001".
    if (decpt <= -4 || decpt > 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += e;
    } else if (decpt <= 0) {
        out = "0." + std::string(static_cast<size_t>(-decpt), '0') + digits;
    } else if (static_cast<size_t>(decpt) >= digits.size()) {
        // Whole numbers are padded with zeros and keep ".0": digits "1" with decpt 3 give "100.0".
        out = digits + std::string(static_cast<size_t>(decpt) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<size_t>(decpt)) + "." + digits.substr(static_cast<size_t>(decpt));
    }
    return neg ? "-" + out : out;
}

// str() of a real in the host's language: 12 significant digits, ".0" kept on whole numbers.
std::string strReal(double x) {
    if (!std::isfinite(x)) return nonFinite(x);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12g", x);
    std::string s(buf);
    // "%.12g" of 3.0 gives "3", which becomes "3.0"; "1e+20" already has an 'e' and is left alone.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string reprText(const std::string& s) {
    // Double quotes are used only when the text has a single quote and no double quote, so it's
    // prints as "it's".
    const bool dq = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
    const char q = dq ? '"' : '\'';
    std::string out(1, q);
    for (unsigned char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == static_cast<unsigned char>(q)) out += std::string("\\") + q;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    return out + q;
}

std::string format(const Value& v, bool repr) {
    struct V {
        bool repr;
        std::string operator()(None) const { return "None"; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double x) const { return repr ? reprReal(x) : strReal(x); }
        std::string operator()(const std::string& s) const { return repr ? reprText(s) : s; }
        std::string operator()(const Value::List& l) const {
            std::string out = "[";
            for (size_t i = 0; i < l.size(); ++i) {
                if (i) out += ", ";
                out += format(l[i], true);  // a list shows its items by repr()
            }
            return out + "]";
        }
    };
    return std::visit(V{repr}, v.variant());
}

}  // namespace

std::string pystr(const Value& v) { return format(v, false); }
std::string pyrepr(const Value& v) { return format(v, true); }

}  // namespace vqr
