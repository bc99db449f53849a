#pragma once
// Writer of the host language's pickle format (protocol 2) for configuration values, so the
// stored configuration reads back with the host's own `pickle.load`.
#include <string>
#include <utility>
#include <vector>

#include "interfaces/value.h"

namespace vqr {

// A pickle of one value: None, booleans, integers, reals, texts and (nested) lists.
std::string pickleValue(const Value& v);
// A pickle of a dict of texts to values, keys in the given order.
std::string pickleDict(const std::vector<std::pair<std::string, Value>>& items);

}  // namespace vqr
