#pragma once
// Cirrus height and the 945 nm sun-cirrus-sensor transmittance from the cirrus factor.
#include <utility>

namespace vqr {

// (tr945, height in km) for the cirrus factor `gamma` and the solar zenith `solze` (degrees,
// single precision). tr945 never exceeds 1.0. `h1_cirrus`, the height the caller holds, is
// not used: the returned height takes its place.
std::pair<double, double> read_wv_trans945_1375(double gamma, float solze, double h1_cirrus);

}  // namespace vqr
