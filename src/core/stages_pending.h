#pragma once
// Module functions of subsystems not built yet, which the driver already calls; each moves
// to its subsystem's folder when it is built (see stages_pending.cpp).
#include <utility>

namespace vqr {

}  // namespace vqr
