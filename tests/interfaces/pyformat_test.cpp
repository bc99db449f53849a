#include "interfaces/pyformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "interfaces/errors.h"

namespace vqr {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Case {
    const char* format;
    std::vector<Value> values;
    const char* expected;
};

// Expected strings come from the host language's own `format % values`, printed once with
// /usr/bin/python3 (Python 3.11); its % operator agrees with Python 2.7 for all of these.
TEST(PyFormat, MatchesThePercentOperator) {
    const std::vector<Case> cases = {
        {"%d", {3.7}, "3"},
        {"%d", {-3.7}, "-3"},
        {"%5d|", {42}, "   42|"},
        {"%-5d|", {42}, "42   |"},
        {"%05d", {-42}, "-0042"},
        {"%+d", {5}, "+5"},
        {"% d", {5}, " 5"},
        {"%.3d", {5}, "005"},
        {"%d", {true}, "1"},
        {"%x %X %o", {255, 255, 8}, "ff FF 10"},
        {"%#x", {255}, "0xff"},
        {"%f", {1.5}, "1.500000"},
        {"%.2f", {2.675}, "2.67"},
        {"%8.3f|", {-3.14159}, "  -3.142|"},
        {"%e", {12345.678}, "1.234568e+04"},
        {"%.3E", {0.000123}, "1.230E-04"},
        {"%g", {1e-5}, "1e-05"},
        {"%g", {123456789.0}, "1.23457e+08"},
        {"%G", {1e-10}, "1E-10"},
        {"%f", {3}, "3.000000"},
        {"%f", {kNan}, "nan"},
        {"%5.1f", {kNan}, "  nan"},
        {"%05.1f", {kInf}, "00inf"},
        {"%-6f|", {kInf}, "inf   |"},
        {"%+f", {kInf}, "+inf"},
        {"%f", {-kInf}, "-inf"},
        {"%e", {kNan}, "nan"},
        {"%s", {"abc"}, "abc"},
        {"%5s|", {"ab"}, "   ab|"},
        {"%-5s|", {"ab"}, "ab   |"},
        {"%03s", {"a"}, "  a"},
        {"%.2s", {"abcdef"}, "ab"},
        {"%s", {7}, "7"},
        {"%s", {true}, "True"},
        {"%s", {None{}}, "None"},
        {"%r", {"it's"}, "\"it's\""},
        {"%r", {"ab"}, "'ab'"},
        {"100%%", {}, "100%"},
        {"%s and %s", {"a", 2}, "a and 2"},
        {"%c", {65}, "A"},
        {"%c", {"z"}, "z"},
        {"%s", {Value(Value::List{1, 2.5, "x"})}, "[1, 2.5, 'x']"},
    };
    for (const auto& c : cases) EXPECT_EQ(pyformat(c.format, c.values), c.expected) << c.format;
}

// str() of a real in Python 2.7 has 12 significant digits and keeps ".0" on whole numbers:
// '%.12g' of Python 3, plus ".0" where that prints no point or exponent.
TEST(PyFormat, RealsThroughPercentSUseTwelveDigits) {
    const std::vector<Case> cases = {
        {"%s", {0.1}, "0.1"},
        {"%s", {1.0}, "1.0"},
        {"%s", {1.0 / 3.0}, "0.333333333333"},
        {"%s", {123456789012345.0}, "1.23456789012e+14"},
        {"%s", {1e16}, "1e+16"},
        {"%s", {-2.5}, "-2.5"},
        {"%s", {kNan}, "nan"},
        {"%s", {-kInf}, "-inf"},
        {"%6s|", {kInf}, "   inf|"},
    };
    for (const auto& c : cases) EXPECT_EQ(pyformat(c.format, c.values), c.expected) << c.format;
}

// Conversions of the processing report, as Python 2.7 prints them (3.x differs on the NaN
// zero fill and on str() of 700 * 0.001, which 3.x prints as 0.7000000000000001).
TEST(PyFormat, ReportConversionsOfPython27) {
    const std::vector<Case> cases = {
        {"%05.1f", {kNan}, "00nan"},
        {"%6.3f", {kNan}, "   nan"},
        {"%03s", {600 * 0.001}, "0.6"},
        {"%03s", {700 * 0.001}, "0.7"},
        {"%03s", {1.0}, "1.0"},
        {"%4s", {3.0}, " 3.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(pyformat(c.format, c.values), c.expected) << c.format;
}

// repr() of reals: Python's shortest round-trip text (Python 3.11 and 2.7 agree).
TEST(PyFormat, ReprOfReals) {
    EXPECT_EQ(pyrepr(0.1), "0.1");
    EXPECT_EQ(pyrepr(1e16), "1e+16");
    EXPECT_EQ(pyrepr(1e15), "1000000000000000.0");
    EXPECT_EQ(pyrepr(0.0001), "0.0001");
    EXPECT_EQ(pyrepr(0.00001), "1e-05");
    EXPECT_EQ(pyrepr(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(pyrepr(-0.0), "-0.0");
    EXPECT_EQ(pyrepr(Value(Value::List{0.1, 2})), "[0.1, 2]");
}

TEST(PyFormat, ArgumentCountAndKindErrors) {
    EXPECT_THROW(pyformat("%d %d", {1}), TypeError);
    EXPECT_THROW(pyformat("%d", {1, 2}), TypeError);
    EXPECT_THROW(pyformat("%d", {"a"}), TypeError);
    EXPECT_THROW(pyformat("%f", {"a"}), TypeError);
    EXPECT_THROW(pyformat("%d", {kNan}), TypeError);
    EXPECT_THROW(pyformat("%", {}), TypeError);
    EXPECT_THROW(pyformat("%y", {1}), TypeError);
}

// Inputs the fuzzer found: widths that overflow an int, and long real texts.
TEST(PyFormat, WidthsOutOfRangeAndLongReals) {
    EXPECT_THROW(pyformat("%99999999999d", {1}), DomainError);
    EXPECT_THROW(pyformat("%.99999999999f", {1.0}), DomainError);
    EXPECT_THROW(pyformat("%*d", {int64_t{1} << 40, 1}), DomainError);
    EXPECT_THROW(pyformat("%*d", {std::numeric_limits<int64_t>::min(), 1}), DomainError);
    EXPECT_EQ(pyformat("%*d|", {-4, 7}), "7   |");
    // The host prints all 702 characters of this one.
    const std::string t = pyformat("%.400f", {1e300});
    EXPECT_EQ(t.size(), 702u);
    EXPECT_EQ(t.substr(0, 5), "10000");
    EXPECT_EQ(t.substr(t.size() - 3), "000");
}

}  // namespace
}  // namespace vqr
