/*
 * Serves attributes from the map and throws AttributeError for an unknown name. timestamp records
 * texts against a counter clock. createAtmDataFilename derives atmDataFn unless the hook replaces
 * it. pickled serialises the map in key order.
 */
#include "memory/memory_config.h"

#include <algorithm>
#include <cctype>

#include "core/pickle.h"
#include "interfaces/errors.h"

namespace vqr::host {

Value MemoryConfig::get(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) throw AttributeError(name, "'VQR_Config' object has no attribute '" + name + "'");
    return it->second;
}

std::vector<std::string> MemoryConfig::attributeNames() const {
    std::vector<std::string> names;
    for (const auto& [k, v] : values_) names.push_back(k);
    return names;
}

// The clock advances by one per call, so the first call returns 1.0, the second 2.0, regardless of
// real time.
double MemoryConfig::timestamp(const std::string& text) {
    timestamps_.push_back(text);
    clock_ += 1.0;
    return clock_;
}

void MemoryConfig::createAtmDataFilename() {
    if (atmDataFilenameHook) {
        atmDataFilenameHook(*this);
        return;
    }
    std::string aerosol = has("aerosolType") ? get("aerosolType").asText() : "RURAL";
    std::string season = has("midLatitude") ? get("midLatitude").asText() : "SUMMER";
    std::transform(aerosol.begin(), aerosol.end(), aerosol.begin(), [](unsigned char c) { return std::tolower(c); });
    // Only the first four lower-case letters are kept: "MARITIME" becomes "mari", and a shorter
    // name stays whole.
    const std::string word = aerosol.substr(0, 4);
    // Any season other than exactly "WINTER" counts as summer and gets "20".
    const std::string wv = season == "WINTER" ? "04" : "20";
    const std::string dir = has("libDir") ? get("libDir").asText() : ".";
    const std::string seasonWord = season == "WINTER" ? "winter" : "summer";
    set("atmDataFn", Value(dir + "/lut_" + word + "_" + seasonWord + "_wv" + wv + ".atm"));
}

std::string MemoryConfig::pickled() const {
    std::vector<std::pair<std::string, Value>> items(values_.begin(), values_.end());
    return pickleDict(items);
}

}  // namespace vqr::host
