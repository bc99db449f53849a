// The % formatter: a format text and a list of values, both from the input. Each either
// formats or fails with TypeError (or DomainError), as the host's operator raises.
#include <fuzzer/FuzzedDataProvider.h>

#include "interfaces/errors.h"
#include "interfaces/pyformat.h"

using namespace vqr;

namespace {

// Widths up to the int limit are valid and would pad to gigabytes: keep them modest here
// (refusal beyond the limit is a unit test).
bool hugeWidth(const std::string& format) {
    int run = 0;
    for (char c : format) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 6) return true;
    }
    return false;
}

Value makeValue(FuzzedDataProvider& in, int depth, bool star) {
    switch (in.ConsumeIntegralInRange<int>(0, depth < 2 ? 5 : 4)) {
        case 0: return Value(None{});
        case 1: return Value(in.ConsumeBool());
        case 2: return Value(star ? in.ConsumeIntegralInRange<int64_t>(-100000, 100000) : in.ConsumeIntegral<int64_t>());
        case 3: return Value(in.ConsumeFloatingPoint<double>());
        case 4: return Value(in.ConsumeRandomLengthString(32));
        default: {
            Value::List items;
            const int n = in.ConsumeIntegralInRange<int>(0, 3);
            for (int i = 0; i < n; ++i) items.push_back(makeValue(in, depth + 1, star));
            return Value(std::move(items));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string format = in.ConsumeRandomLengthString(256);
    if (hugeWidth(format)) return 0;
    const bool star = format.find('*') != std::string::npos;
    std::vector<Value> values;
    const int n = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < n; ++i) values.push_back(makeValue(in, 0, star));
    try {
        (void)pyformat(format, values);
    } catch (const TypeError&) {
    } catch (const DomainError&) {
    }
    for (const Value& v : values) {
        (void)pystr(v);
        (void)pyrepr(v);
    }
    return 0;
}
