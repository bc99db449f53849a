#pragma once
// A complete configuration of the file host, for tests.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "atmosphere/lut_file.h"
#include "file/file_config.h"

namespace vqr::host {

// A value of the right kind for every attribute of the schema.
inline std::vector<std::pair<std::string, Value>> completeConfig() {
    std::vector<std::pair<std::string, Value>> items{{"inputDir", "in"}, {"outputDir", "out"}};
    for (const auto& s : configSchema()) {
        if (!s.required) continue;
        Value v;
        switch (s.kind) {
            case AttrKind::Int: v = Value(1); break;
            case AttrKind::Real:
            case AttrKind::Number: v = Value(0.5); break;
            case AttrKind::Text: v = Value("text"); break;
            case AttrKind::Reals: v = Value(std::vector<double>(s.length ? s.length : 12, 0.5)); break;
            case AttrKind::Ints: v = Value(std::vector<int>(s.length ? s.length : 12, 1)); break;
            case AttrKind::Grid: v = Value(Value::List{Value::List{10.0, 11.0}, Value::List{12.0, 13.0}}); break;
        }
        items.emplace_back(s.name, v);
    }
    auto setItem = [&](const std::string& k, const Value& v) {
        for (auto& [key, val] : items)
            if (key == k) val = v;
    };
    setItem("resolution", 20);
    setItem("aerosolType", "RURAL");
    setItem("midLatitude", "SUMMER");
    setItem("libDir", "lib");
    setItem("VQR_UP_DIR", "/data/up");
    setItem("visibility", 40);
    return items;
}

// Look-up-table files of a size the reader takes (nadir groups only, zeros) for every table a
// run of completeConfig() reads: both aerosol models, each summer column.
inline void writeTables(const std::filesystem::path& lib, int64_t tableBands = 12) {
    std::filesystem::create_directories(lib);
    const std::string zeros(static_cast<size_t>(lutSizes(tableBands, LutAxes{}).nadir), '\0');
    for (const char* model : {"rura", "mari"})
        for (const char* wv : {"wv04", "wv10", "wv20", "wv29", "wv40", "wv50"})
            std::ofstream(lib / (std::string("lut_") + model + "_summer_" + wv + ".atm"), std::ios::binary) << zeros;
}

}  // namespace vqr::host
