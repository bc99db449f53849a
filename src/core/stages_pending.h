#pragma once
// Module functions of subsystems not built yet, which the driver already calls; each moves
// to its subsystem's folder when it is built (see stages_pending.cpp).
#include <utility>

namespace vqr {

// Cirrus: the 945 nm sun-cirrus-sensor transmittance (at most 1.0) and the cirrus height in
// km for the cirrus factor `gamma` and the solar zenith `solze` (degrees); `h1_cirrus`, the
// previous height, is not used.
std::pair<double, double> read_wv_trans945_1375(double gamma, double solze, double h1_cirrus);

}  // namespace vqr
