// The loadable module VQR_Retrieval.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(VQR_Retrieval, m) {
    m.doc() = "Atmospheric-correction core of the multispectral processor";
}
