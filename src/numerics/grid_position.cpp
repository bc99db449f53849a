/*
 * Locates a value on an ascending one-dimensional grid as a fractional index, and formats a
 * duration in seconds as hours, minutes and seconds. The templated and dynamic get_grid_pos both
 * run through gridPos. gridPos also reports whether the position came from an integer quotient, so
 * the dynamic form can return an int. Both time_string overloads split with floor division, so a
 * negative duration still prints minutes and seconds in 0–59.
 */
#include "numerics/grid_position.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "numerics/npy_types.h"

namespace vqr {
namespace {

// Result of gridPos. `integer` is set only on the interpolated path where grid and value are both
// integers, never for the clamped ends.
struct GridPos {
    double value;
    bool integer;  // NumPy would give an integer
};

template <class T, class V>
GridPos gridPos(const NdArray<T>& vector, V val) {
    if (vector.rank() != 1) throw ShapeError("get_grid_pos: the grid must be one-dimensional");
    const int64_t n = vector.size();
    if (n == 0) throw DomainError("get_grid_pos: the grid is empty");
    // The grid compares in its own type when it is real (the value is a scalar to NumPy).
    using Cmp = std::conditional_t<std::is_floating_point_v<T>, T,
                                   std::conditional_t<std::is_floating_point_v<V>, double, int64_t>>;
    const Cmp v = static_cast<Cmp>(val);
    // Linear scan for the first node strictly above the value. A NaN value compares above nothing,
    // so the scan runs to the end and the result is n − 1.
    int64_t i = 0;
    while (i < n && !(static_cast<Cmp>(vector[i]) > v)) ++i;
    if (i == n) return {static_cast<double>(n - 1), false};
    if (i == 0) return {0.0, false};
    if constexpr (std::is_integral_v<T> && std::is_integral_v<V>) {
        const int64_t lo = vector[i - 1], hi = vector[i];
        // Floor division of integers: grid {0, 10, 20} with 15 gives i = 2, q = 5 / 10 = 0,
        // position 1. The real value 15.0 gives 1.5 instead.
        const int64_t q = npy::div(npy::sub(static_cast<int64_t>(val), lo), npy::sub(hi, lo));
        return {static_cast<double>(q + i - 1), true};
    } else {
        using A = std::conditional_t<std::is_same_v<T, float> && std::is_same_v<V, float>, float, double>;
        // The arithmetic stays in float only when grid and value are both float, otherwise it is
        // double.
        const A lo = static_cast<A>(vector[i - 1]), hi = static_cast<A>(vector[i]);
        const A f = (static_cast<A>(val) - lo) / (hi - lo);
        return {static_cast<double>(f + static_cast<A>(i) - A{1}), false};
    }
}

}  // namespace

template <class T, class V>
double get_grid_pos(const NdArray<T>& vector, V val) {
    return gridPos(vector, val).value;
}

Value get_grid_pos(const Raster& vector, const Value& val) {
    if (!val.isNumber()) throw TypeError("get_grid_pos: the value must be a number");
    return std::visit([&](const auto& v) -> Value {
        // A bool value counts as the integer 0 or 1.
        const GridPos p = val.isReal() ? gridPos(v, val.asReal())
                                       : gridPos(v, val.isInt() ? val.asInt() : int64_t{val.asBool()});
        if (p.integer) return Value(static_cast<int64_t>(p.value));
        return Value(p.value);
    }, vector.variant());
}

#define VQR_INSTANTIATE(T)                                              \
    template double get_grid_pos<T, double>(const NdArray<T>&, double); \
    template double get_grid_pos<T, float>(const NdArray<T>&, float);   \
    template double get_grid_pos<T, int64_t>(const NdArray<T>&, int64_t); \
    template double get_grid_pos<T, int>(const NdArray<T>&, int);
VQR_FOR_EACH_ELEMENT_TYPE(VQR_INSTANTIATE)
#undef VQR_INSTANTIATE

namespace {

std::string wholeNumber(double v) {
    // Below 9e18 the value fits int64, and the cast truncates toward zero. Larger magnitudes are
    // printed digit by digit with %.0f.
    if (std::fabs(v) < 9.0e18) return std::to_string(static_cast<int64_t>(v));
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", std::trunc(v));  // exact digits, as a big integer prints
    return buf;
}

std::string twoDigits(int64_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(v));
    return buf;
}

// Python's divmod of reals: the remainder takes the sign of the divisor.
void pyDivmod(double a, double b, double& q, double& r) {
    r = std::fmod(a, b);
    // For a = −61, b = 60: fmod gives −1 and div −1. The signs of r and b differ, so r becomes 59
    // and div −2.
    double div = (a - r) / b;
    if (r != 0.0) {
        if ((b < 0) != (r < 0)) {
            r += b;
            div -= 1.0;
        }
    } else {
        r = std::copysign(0.0, b);
    }
    if (div != 0.0) {
        q = std::floor(div);
        // Rounds a quotient that floating error left just below a whole number up to that number.
        if (div - q > 0.5) q += 1.0;
    } else {
        // A zero quotient keeps the sign of a / b.
        q = std::copysign(0.0, a / b);
    }
}

}  // namespace

std::string time_string(double time_sec) {
    if (!std::isfinite(time_sec)) throw DomainError("time_string: the duration is not a finite number");
    double m, s, h;
    // Seconds come first, then hours and minutes from the minutes. −61.0 gives m −2 and s 59, then
    // h −1 and m 58, printed "-1:58:59".
    pyDivmod(time_sec, 60.0, m, s);
    pyDivmod(m, 60.0, h, m);
    // The casts drop fractions of a second. With the divisor 60, m and s stay in [0, 60).
    return wholeNumber(h) + ":" + twoDigits(static_cast<int64_t>(m)) + ":" + twoDigits(static_cast<int64_t>(s));
}

std::string time_string(int64_t time_sec) {
    // The same split with integer floor division: −61 gives m0 −2, s 59, h −1, m 58.
    const int64_t m0 = npy::div<int64_t>(time_sec, 60);
    const int64_t s = time_sec - 60 * m0;
    const int64_t h = npy::div<int64_t>(m0, 60);
    const int64_t m = m0 - 60 * h;
    return std::to_string(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
}

}  // namespace vqr
