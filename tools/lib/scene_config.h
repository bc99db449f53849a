#pragma once
// The processing configuration of a synthetic scene.
#include <string>
#include <utility>
#include <vector>

#include "interfaces/value.h"
#include "scene_landscape.h"

namespace vqr::tools {

// Every attribute the processor reads, for the scene's geometry, elevation and folders
// (look-up tables in "lut", stored configuration under the scene folder), by name.
std::vector<std::pair<std::string, Value>> sceneConfiguration(const SceneSpec& spec, const Landscape& land);

}  // namespace vqr::tools
