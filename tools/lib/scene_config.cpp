/*
 * Builds a scene's full configuration as ordered name/value pairs. It starts from the in-memory
 * host's default configuration at the scene resolution and keeps that attribute order. It then
 * overrides attributes that follow from the scene's corner geometry, elevation and folder layout.
 * Last, it applies the preset's own config entries.
 */
#include "scene_config.h"

#include <algorithm>
#include <numeric>

#include "memory/default_config.h"

namespace vqr::tools {

std::vector<std::pair<std::string, Value>> sceneConfiguration(const SceneSpec& spec, const Landscape& land) {
    // The reference configuration of the in-memory host, with the scene's own values.
    const auto ref = host::makeDefaultConfig(spec.resolution);
    std::vector<std::pair<std::string, Value>> items;
    const CornerGrids g = cornerGrids(spec);
    // Turns a 2x2 corner grid into a list of two rows of two values, north row first.
    auto grid = [](const double v[2][2]) {
        return Value(Value::List{Value(std::vector<double>{v[0][0], v[0][1]}),
                                 Value(std::vector<double>{v[1][0], v[1][1]})});
    };
    // Scalar angles are the mean of the four corners. For example, view zeniths 2, 2, 2.2 and 2.2
    // give 2.1.
    auto mean = [](const double v[2][2]) { return (v[0][0] + v[0][1] + v[1][0] + v[1][1]) / 4.0; };
    // The mean elevation is in metres; "altit" receives it divided by 1000.
    const double meanElevation =
        std::accumulate(land.dem.begin(), land.dem.end(), 0.0) / static_cast<double>(land.dem.size());

    // Visibility uses configVisibility when positive, otherwise the midpoint of the visibility
    // range: 5 to 15 gives 10.
    for (const auto& name : ref->attributeNames()) {
        Value v = ref->get(name);
        // Dropped rather than overridden, so the pair list has no atmDataFn at all.
        if (name == "atmDataFn") continue;  // the file host names it from the aerosol type and season
        if (name == "resolution") v = Value(spec.resolution);
        else if (name == "pixelsize") v = Value(static_cast<int64_t>(spec.pixelSize));
        else if (name == "solze_arr") v = grid(g.sunZenith);
        else if (name == "solaz_arr") v = grid(g.sunAzimuth);
        else if (name == "vza_arr") v = grid(g.viewZenith);
        else if (name == "vaa_arr") v = grid(g.viewAzimuth);
        else if (name == "solze") v = Value(mean(g.sunZenith));
        else if (name == "solaz") v = Value(mean(g.sunAzimuth));
        else if (name == "thv") v = Value(mean(g.viewZenith));
        else if (name == "phiv") v = Value(mean(g.viewAzimuth));
        else if (name == "visibility")
            v = Value(spec.configVisibility > 0.0 ? spec.configVisibility : 0.5 * (spec.visibilityMin + spec.visibilityMax));
        else if (name == "altit") v = Value(meanElevation / 1000.0);
        else if (name == "icirrus") v = Value(spec.cirrus ? 1 : 0);
        else if (name == "libDir") v = Value("lut");
        else if (name == "VQR_UP_DIR") v = Value(".");
        else if (name == "VQR_TILE_ID") v = Value("T32TPS_" + spec.name);
        else if (name == "fnInput") v = Value("input");
        // Attributes not named above keep their default value.
        items.emplace_back(name, v);
    }
    // Preset entries are applied last, so they override both defaults and derived values, for
    // example flat-ddv's icirrus of 1. Keys not already present are appended. When a key repeats
    // within spec.config, the later value wins.
    for (const auto& [key, value] : spec.config) {
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& kv) { return kv.first == key; });
        if (it != items.end()) it->second = value;
        else items.emplace_back(key, value);
    }
    return items;
}

}  // namespace vqr::tools
