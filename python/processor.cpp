// The class VQR_Retrieval: methods, the four properties and the state fields as attributes.
#include <pybind11/pybind11.h>

#include "adapters.h"
#include "binding.h"
#include "convert.h"
#include "module.h"

namespace vqr::py {

void registerProcessor(pb::module_&) {}

}  // namespace vqr::py
