#pragma once
// The host's `format % values` operator (Python 2.7 semantics), so that log records whose
// logger formats them read exactly as they did.
#include <string>
#include <vector>

#include "interfaces/value.h"

namespace vqr {

// Formats `format` with `values` by the rules of the % operator. Throws TypeError where
// the host would (too few or too many values, a value of the wrong kind, a bad directive).
std::string pyformat(const std::string& format, const std::vector<Value>& values);

}  // namespace vqr
