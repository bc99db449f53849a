#pragma once
// The synthetic scene's physics: the closed-form atmosphere and its look-up tables.
#include "scene_writer.h"

namespace vqr::tools {

// Models of a scene: per-pixel atmosphere of the closed form (rural aerosol, the scene's
// season), the aerosol optical thickness of its visibility, look-up tables of both aerosol
// types for every standard water-vapour column of the season, and the configuration with the
// closed form's solar irradiance and a matching calibration.
SceneModels closedFormModels();

}  // namespace vqr::tools
