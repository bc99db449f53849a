#pragma once
// A dynamically typed value as the host holds it: what a configuration attribute can be
// and what a log record carries. The kind of a number is kept (an integer stays an integer)
// because results depend on it the way they do in the host's language.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vqr {

struct None {
    bool operator==(const None&) const = default;
};

class Value {
public:
    using List = std::vector<Value>;
    using Variant = std::variant<None, bool, int64_t, double, std::string, List>;

    Value() = default;
    Value(None) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(int64_t{i}) {}
    Value(long i) : v_(int64_t{i}) {}
    Value(long long i) : v_(int64_t{i}) {}
    Value(unsigned i) : v_(int64_t{i}) {}
    Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
    Value(float x) : v_(double{x}) {}
    Value(double x) : v_(x) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(List l) : v_(std::move(l)) {}
    template <class T>
    Value(const std::vector<T>& items) : v_(List(items.begin(), items.end())) {}

    bool isNone() const { return std::holds_alternative<None>(v_); }
    bool isBool() const { return std::holds_alternative<bool>(v_); }
    bool isInt() const { return std::holds_alternative<int64_t>(v_); }
    bool isReal() const { return std::holds_alternative<double>(v_); }
    // A number in the host's sense: booleans count as integers there.
    bool isNumber() const { return isBool() || isInt() || isReal(); }
    bool isText() const { return std::holds_alternative<std::string>(v_); }
    bool isList() const { return std::holds_alternative<List>(v_); }

    bool asBool() const { return std::get<bool>(v_); }
    int64_t asInt() const { return std::get<int64_t>(v_); }
    double asReal() const { return std::get<double>(v_); }
    const std::string& asText() const { return std::get<std::string>(v_); }
    const List& asList() const { return std::get<List>(v_); }
    List& asList() { return std::get<List>(v_); }

    // Numeric value of a bool, integer or real; throws std::bad_variant_access otherwise.
    double toReal() const {
        if (isReal()) return asReal();
        if (isInt()) return static_cast<double>(asInt());
        return asBool() ? 1.0 : 0.0;
    }

    const Variant& variant() const { return v_; }
    bool operator==(const Value& o) const = default;

private:
    Variant v_;
};

using LogValue = Value;

// The host's str() and repr() of a value (Python 2.7 rules: reals in str() with 12
// significant digits, in repr() with the shortest text that reads back).
std::string pystr(const Value& v);
std::string pyrepr(const Value& v);

}  // namespace vqr
