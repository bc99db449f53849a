#pragma once
// Pieces of the module, registered in order by the module's init function.
#include <pybind11/pybind11.h>

namespace vqr::py {

namespace pb = pybind11;

// C++ failures as the Python exceptions a host expects.
void registerErrors();
// The process lock `l`.
void registerLock(pb::module_& m);
// The module functions, in source order.
void registerFunctions(pb::module_& m);
// The class VQR_Retrieval with its methods and four properties.
void registerProcessor(pb::module_& m);

}  // namespace vqr::py
