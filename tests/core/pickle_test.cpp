/*
 * Checks the pickle writer by having Python read its output back. pythonAccepts writes the pickle
 * and a check script to temporary files named with the process id, runs /usr/bin/python3 on them,
 * deletes both, and reports the exit status. The script produced by check compares the loaded
 * value with an expected Python literal, and any mismatch makes it exit with status 1. The last
 * test checks the protocol 2 framing bytes directly.
 */
#include "core/pickle.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace vqr {
namespace {

// Runs /usr/bin/python3 on `script` with the pickle file as argv[1]; true on exit status 0.
bool pythonAccepts(const std::string& pickle, const std::string& script) {
    const std::string base = ::testing::TempDir() + "vqr_pickle_" + std::to_string(::getpid());
    {
        std::ofstream(base + ".p", std::ios::binary) << pickle;
        std::ofstream(base + ".py") << script;
    }
    const std::string cmd = "/usr/bin/python3 " + base + ".py " + base + ".p";
    const int rc = std::system(cmd.c_str());
    std::remove((base + ".p").c_str());
    std::remove((base + ".py").c_str());
    return rc == 0;
}

// The types must match exactly, so True does not pass for 1 and 20 does not pass for 20.0; NaN
// counts as equal to NaN, and lists and dicts are compared element by element.
const char* kCheck = R"(import pickle, sys, math
with open(sys.argv[1], 'rb') as f:
    got = pickle.load(f)
want = %s
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b
if not same(got, want):
    print('python read', repr(got), 'expected', repr(want))
    sys.exit(1)
)";

std::string check(const std::string& expected) {
    std::string s = kCheck;
    // Only the first %s is replaced, which is the want = line of the script.
    return s.replace(s.find("%s"), 2, expected);
}

TEST(Pickle, PythonReadsBackADictOfEveryValueKind) {
    // The integers sit at the edges of 1-, 2-, 4- and 8-byte encodings, so each width the writer
    // may choose is read back as the same Python int.
    const std::vector<std::pair<std::string, Value>> items = {
        {"small", Value(7)},
        {"zero", Value(0)},
        {"byte_edge", Value(255)},
        {"two_bytes", Value(65535)},
        {"four_bytes", Value(65536)},
        {"negative", Value(-1)},
        {"int32_min", Value(int64_t{std::numeric_limits<int32_t>::min()})},
        {"int32_over", Value(int64_t{std::numeric_limits<int32_t>::max()} + 1)},
        {"int64_max", Value(std::numeric_limits<int64_t>::max())},
        {"int64_min", Value(std::numeric_limits<int64_t>::min())},
        {"real", Value(0.1)},
        {"real_whole", Value(20.0)},
        {"real_negative", Value(-1.5e-300)},
        {"infinity", Value(std::numeric_limits<double>::infinity())},
        {"nan", Value(std::numeric_limits<double>::quiet_NaN())},
        {"text", Value("RURAL")},
        {"empty_text", Value("")},
        {"non_ascii", Value("Gr\xc3\xb6\xc3\x9f" "e \xc2\xb5m \xe2\x86\x92 \xf0\x9f\x8c\x8d")},
        {"none", Value(None{})},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"empty_list", Value(Value::List{})},
        {"grid", Value(Value::List{Value(Value::List{30.5, 32.0}), Value(Value::List{34, Value(Value::List{})})})},
        {"mixed", Value(Value::List{1, "a", None{}, true, 2.5})},
    };
    const std::string want = R"({
        'small': 7, 'zero': 0, 'byte_edge': 255, 'two_bytes': 65535, 'four_bytes': 65536,
        'negative': -1, 'int32_min': -2**31, 'int32_over': 2**31, 'int64_max': 2**63 - 1,
        'int64_min': -2**63, 'real': 0.1, 'real_whole': 20.0, 'real_negative': -1.5e-300,
        'infinity': float('inf'), 'nan': float('nan'), 'text': 'RURAL', 'empty_text': '',
        'non_ascii': 'Gr\u00f6\u00dfe \u00b5m \u2192 \U0001f30d', 'none': None, 'yes': True, 'no': False,
        'empty_list': [], 'grid': [[30.5, 32.0], [34, []]], 'mixed': [1, 'a', None, True, 2.5]})";
    EXPECT_TRUE(pythonAccepts(pickleDict(items), check(want)));
}

TEST(Pickle, PythonReadsBackSingleValuesAndAnEmptyDict) {
    // An empty dict, an empty list, a negative integer, None and a list nested three deep also
    // load back correctly when pickled on their own.
    EXPECT_TRUE(pythonAccepts(pickleDict({}), check("{}")));
    EXPECT_TRUE(pythonAccepts(pickleValue(Value(Value::List{})), check("[]")));
    EXPECT_TRUE(pythonAccepts(pickleValue(Value(-300)), check("-300")));
    EXPECT_TRUE(pythonAccepts(pickleValue(Value(None{})), check("None")));
    EXPECT_TRUE(pythonAccepts(pickleValue(Value(Value::List{Value(Value::List{Value(Value::List{1})})})), check("[[[1]]]")));
}

TEST(Pickle, ProtocolTwoHeader) {
    const std::string p = pickleValue(Value(1));
    // A pickle starts with the PROTO opcode 0x80 followed by protocol number 2, and it ends with
    // the STOP opcode '.'.
    EXPECT_EQ(p.substr(0, 2), "\x80\x02");
    EXPECT_EQ(p.back(), '.');
}

}  // namespace
}  // namespace vqr
