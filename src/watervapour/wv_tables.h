#pragma once
// The seasonal standard atmospheres of the water-vapour stages: six for summer, four for
// winter, each a water-vapour column profile in steps of 100 m from sea level.
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/ndarray.h"

namespace vqr {

struct WvTables {
    NdArray<int32_t> uu1;             // sea-level column of each atmosphere, 1000 = 1 cm
    std::vector<std::string> suu1;    // two-digit label of each atmosphere (tenths of a cm)
    int64_t nuu1 = 0;                 // number of atmospheres
    NdArray<float> uu1_altit;         // [rows, nuu1]: column above row * 100 m
};

// Fixed data, built anew on every call.
WvTables load_wv_tables_summer();
WvTables load_wv_tables_winter();

}  // namespace vqr
