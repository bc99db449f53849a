// The loadable module VQR_Retrieval.
#include "module.h"

#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>

#include "core/process_lock.h"
#include "interfaces/errors.h"

namespace vqr::py {

namespace {

// The operating system's failure as Python raises its own: OSError(errno, strerror, filename),
// which reads "[Errno 2] No such file or directory: '<path>'" and is FileNotFoundError and
// its siblings where one fits. A rejection of the library's own (a size that does not fit)
// is an OSError whose text states the cause and the path.
void setFileError(const vqr::FileError& e) {
    pb::object type = pb::reinterpret_borrow<pb::object>(PyExc_OSError);
    pb::object error = e.errnum() != 0 ? type(e.errnum(), std::strerror(e.errnum()), e.path()) : type(e.what());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
}

}  // namespace

void registerErrors() {
    pb::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const vqr::TypeError& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
        } catch (const vqr::AttributeError& e) {
            PyErr_SetString(PyExc_AttributeError, e.what());
        } catch (const vqr::FileError& e) {
            setFileError(e);
        } catch (const vqr::IndexError& e) {
            PyErr_SetString(PyExc_IndexError, e.what());
        } catch (const vqr::DomainError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const vqr::ConfigError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const vqr::Error& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
    });
}

namespace {

// The module's process lock as the host sees it: acquire and release, or a with-block.
class ModuleLock {
public:
    void acquire() {
        if (guard_) throw vqr::Error("the process lock is not recursive");
        pb::gil_scoped_release unlocked;  // other threads of the host run while this one waits
        guard_ = std::make_unique<ProcessLockGuard>();
    }
    void release() {
        if (!guard_) throw vqr::Error("release of the process lock that is not held");
        guard_.reset();
    }
    bool locked() const { return guard_ != nullptr; }

private:
    std::unique_ptr<ProcessLockGuard> guard_;
};

}  // namespace

void registerLock(pb::module_& m) {
    pb::class_<ModuleLock>(m, "ProcessLock")
        .def("acquire", &ModuleLock::acquire)
        .def("release", &ModuleLock::release)
        .def("locked", &ModuleLock::locked)
        .def("__enter__", [](ModuleLock& l) { l.acquire(); return true; })
        .def("__exit__", [](ModuleLock& l, const pb::args&) { l.release(); return false; })
        .def_property_readonly_static("path", [](const pb::object&) { return processLockPath(); });
    m.attr("l") = pb::cast(ModuleLock(), pb::return_value_policy::move);
    // The lock's type is no public name of the module.
    if (PyObject_DelAttrString(m.ptr(), "ProcessLock") != 0) throw pb::error_already_set();
}

}  // namespace vqr::py

PYBIND11_MODULE(VQR_Retrieval, m) {
    namespace pb = pybind11;
    m.doc() = "Atmospheric-correction core of the multispectral processor";
    // NumPy is loaded at import, as every array crosses through it; arrays the host prints
    // read as they always did.
    pb::module_::import("numpy").attr("set_printoptions")(pb::arg("linewidth") = 160, pb::arg("suppress") = true,
                                                          pb::arg("precision") = 7);
    vqr::py::registerErrors();
    vqr::py::registerLock(m);
    vqr::py::registerFunctions(m);
    vqr::py::registerProcessor(m);
}
