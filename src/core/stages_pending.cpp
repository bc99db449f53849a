// Stages not built yet; each moves to its subsystem's folder when it is built.
#include "core/VQR_Retrieval.h"
#include "core/stages_pending.h"

namespace vqr {

// Haze removal over land
void VQR_Retrieval::decide_haze_removal_wfov(int64_t, int64_t, const Raster&, const Raster&) {}
bool VQR_Retrieval::haze_pixel_hx() { return false; }

}  // namespace vqr
