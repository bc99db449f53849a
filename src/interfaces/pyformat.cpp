/*
 * Printf-style % formatting. pyformat scans the text, parses each directive into a Spec, and hands
 * values out strictly in order. formatOne then routes by conversion character to text, integer,
 * real or character formatting, and each builds a signed body before pad applies the width. Bad
 * directives or values throw TypeError, oversize widths or precisions throw DomainError, and
 * leftover values are an error at the end.
 */
#include "interfaces/pyformat.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "interfaces/errors.h"

namespace vqr {
namespace {

// A width or precision of -1 means none was given; type is the conversion character.
struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    int prec = -1;
    char type = 0;
};

// Type names used in error texts; any kind not tested falls through to list.
std::string kindName(const Value& v) {
    if (v.isNone()) return "NoneType";
    if (v.isBool()) return "bool";
    if (v.isInt()) return "int";
    if (v.isReal()) return "float";
    if (v.isText()) return "str";
    return "list";
}

// Pads `body` (sign already in it) to the width: blanks left or right, or zeros after the sign.
std::string pad(std::string body, const Spec& s, bool numeric) {
    // Without a width, or when the body already fills it, the text is returned whole and never
    // truncated.
    if (s.width < 0 || static_cast<int>(body.size()) >= s.width) return body;
    const size_t n = static_cast<size_t>(s.width) - body.size();
    if (s.left) return body + std::string(n, ' ');
    // Left alignment wins over the zero flag. Zeros go after the sign and any 0x prefix: "-0x1f"
    // at width 8 becomes "-0x0001f".
    if (numeric && s.zero) {
        size_t at = 0;
        if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) at = 1;
        if (body.size() >= at + 2 && body[at] == '0' && (body[at + 1] == 'x' || body[at + 1] == 'X')) at += 2;
        return body.insert(at, n, '0');
    }
    return std::string(n, ' ') + body;
}

// A minus sign takes precedence, then the plus flag, then the space flag.
std::string signed_(bool negative, std::string digits, const Spec& s) {
    if (negative) return "-" + digits;
    if (s.plus) return "+" + digits;
    if (s.space) return " " + digits;
    return digits;
}

// Reals are truncated toward zero; the 9.2e18 bound keeps the cast within int64.
int64_t toInteger(const Value& v, char type) {
    if (v.isInt()) return v.asInt();
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isReal()) {
        const double x = v.asReal();
        if (std::isnan(x)) throw TypeError("cannot convert float NaN to integer");
        if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) throw TypeError("cannot convert float infinity to integer");
        return static_cast<int64_t>(std::trunc(x));
    }
    throw TypeError(std::string("%") + type + " format: a number is required, not " + kindName(v));
}

std::string formatInteger(const Value& v, const Spec& s) {
    const int64_t i = toInteger(v, s.type);
    const bool neg = i < 0;
    // The magnitude is taken in unsigned arithmetic so the most negative int64 negates without
    // overflow.
    const uint64_t mag = neg ? static_cast<uint64_t>(0) - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
    char buf[40];
    std::string digits;
    switch (s.type) {
        case 'o': std::snprintf(buf, sizeof buf, "%llo", static_cast<unsigned long long>(mag)); digits = buf; if (s.alt) digits = "0" + digits; break;
        case 'x': std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(mag)); digits = buf; if (s.alt) digits = "0x" + digits; break;
        case 'X': std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(mag)); digits = buf; if (s.alt) digits = "0X" + digits; break;
        // d, i and u all print decimal digits; the sign is added separately, so u shows a minus
        // too.
        default: digits = std::to_string(mag);
    }
    // For example, %.5d of 42 gives "00042".
    if (s.prec > 0 && static_cast<int>(digits.size()) < s.prec) digits.insert(0, static_cast<size_t>(s.prec) - digits.size(), '0');
    return pad(signed_(neg, digits, s), s, true);
}

// Booleans and integers are accepted as reals. Infinities keep their sign, NaN never shows one.
std::string formatReal(const Value& v, const Spec& s) {
    double x;
    if (v.isNumber()) x = v.toReal();
    else throw TypeError("float argument required, not " + kindName(v));
    const bool upper = s.type == 'E' || s.type == 'F' || s.type == 'G';
    if (!std::isfinite(x)) {
        std::string t = std::isnan(x) ? "nan" : "inf";
        if (upper) t = std::isnan(x) ? "NAN" : "INF";
        return pad(signed_(std::signbit(x) && !std::isnan(x), t, s), s, true);
    }
    // The host flags are rebuilt as a C format on the absolute value, with a default precision of
    // 6. signed_ then adds the sign, so the plus and space flags act as for integers, and -0.0
    // prints as "-0.000000".
    std::string fmt = "%";
    if (s.alt) fmt += '#';
    fmt += '.';
    fmt += std::to_string(s.prec < 0 ? 6 : s.prec);
    fmt += s.type;
    // Sized to the text: a large value at a long precision is never cut short.
    std::string buf(static_cast<size_t>(std::snprintf(nullptr, 0, fmt.c_str(), std::fabs(x))), '\0');
    // Passing size + 1 lets snprintf write its terminator into the string's own trailing null.
    std::snprintf(buf.data(), buf.size() + 1, fmt.c_str(), std::fabs(x));
    return pad(signed_(std::signbit(x), buf, s), s, true);
}

// For s and r a precision truncates the text; c takes a one-character text or an integer from 0 to
// 255.
std::string formatOne(const Value& v, const Spec& s) {
    switch (s.type) {
        case 's':
        case 'r': {
            std::string t = s.type == 's' ? pystr(v) : pyrepr(v);
            if (s.prec >= 0 && static_cast<int>(t.size()) > s.prec) t.resize(static_cast<size_t>(s.prec));
            return pad(t, s, false);
        }
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            return formatInteger(v, s);
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            return formatReal(v, s);
        case 'c': {
            std::string t;
            if (v.isText()) {
                if (v.asText().size() != 1) throw TypeError("%c requires int or char");
                t = v.asText();
            } else {
                const int64_t i = toInteger(v, 'c');
                if (i < 0 || i > 255) throw TypeError("%c arg not in range(256)");
                t = std::string(1, static_cast<char>(i));
            }
            return pad(t, s, false);
        }
        default:
            throw TypeError(std::string("unsupported format character '") + s.type + "'");
    }
}

}  // namespace

std::string pyformat(const std::string& format, const std::vector<Value>& values) {
    std::string out;
    size_t next = 0;
    auto take = [&]() -> const Value& {
        if (next >= values.size()) throw TypeError("not enough arguments for format string");
        return values[next++];
    };
    // take throws once the values run out, so the count is checked as each directive is met.
    const size_t n = format.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A lone '%' at the end of the format is incomplete.
        if (++i >= n) throw TypeError("incomplete format");
        Spec s;
        // Flags may come in any order and may repeat.
        for (; i < n; ++i) {
            const char f = format[i];
            if (f == '-') s.left = true;
            else if (f == '+') s.plus = true;
            else if (f == ' ') s.space = true;
            else if (f == '#') s.alt = true;
            else if (f == '0') s.zero = true;
            else break;
        }
        // A width or precision that does not fit an int is refused, as the host's ValueError.
        auto number = [&](int& target, const char* tooBig) {
            // '*' takes the next value, which must be an int or bool; reals are refused.
            if (i < n && format[i] == '*') {
                const Value& w = take();
                if (!w.isInt() && !w.isBool()) throw TypeError("* wants int");
                const int64_t v = w.isInt() ? w.asInt() : w.asBool();
                if (v <= -std::numeric_limits<int>::max() || v > std::numeric_limits<int>::max()) throw DomainError(tooBig);
                target = static_cast<int>(v);
                ++i;
                return;
            }
            if (i < n && std::isdigit(static_cast<unsigned char>(format[i]))) {
                target = 0;
                while (i < n && std::isdigit(static_cast<unsigned char>(format[i]))) {
                    const int d = format[i++] - '0';
                    // Overflow is checked before each step, so a long digit string stops at
                    // DomainError rather than wrapping.
                    if (target > (std::numeric_limits<int>::max() - d) / 10) throw DomainError(tooBig);
                    target = target * 10 + d;
                }
            }
        };
        number(s.width, "width too big");
        // Example: a '*' value of -5 becomes left alignment in width 5.
        if (s.width < 0 && s.width != -1) {  // a negative * width means left alignment
            s.left = true;
            s.width = -s.width;
        }
        if (i < n && format[i] == '.') {
            ++i;
            // A '.' with no digits after it means precision 0, so "%.f" of 3.7 gives "4".
            s.prec = 0;
            number(s.prec, "prec too big");
        }
        while (i < n && (format[i] == 'h' || format[i] == 'l' || format[i] == 'L')) ++i;
        if (i >= n) throw TypeError("incomplete format");
        s.type = format[i];
        // "%%" writes one percent sign and consumes no value.
        if (s.type == '%') {
            out += '%';
            continue;
        }
        out += formatOne(take(), s);
    }
    // Values left unconsumed are refused, like too few.
    if (next < values.size()) throw TypeError("not all arguments converted during string formatting");
    return out;
}

}  // namespace vqr
