// The extension module `brennvik`: floating-point mode, NumPy's C interface,
// and the registration of `get_debug_level`.

#include <xmmintrin.h>

#include <stdexcept>

#define BRENNVIK_NUMPY_API_OWNER
#include "binding/numpy_api.h"

namespace {

int GetDebugLevel() { return 0; }

}  // namespace

void init_module_brennvik() {
    // Flush-to-zero, then denormals-are-zero, in this thread only.
    _mm_setcsr(_mm_getcsr() | 0x8000);
    _mm_setcsr(_mm_getcsr() | 0x0040);

    if (_import_array() < 0) {
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        throw std::runtime_error("Could not import numpy.core.multiarray.");
    }

    boost::python::def("get_debug_level", &GetDebugLevel);
}

// Written out instead of BOOST_PYTHON_MODULE so that a failed initialisation
// reaches Python as the error it raised rather than as a SystemError.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_brennvik() {
    static PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "brennvik", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
    PyObject* module = boost::python::detail::init_module(moduleDef, &init_module_brennvik);
    if (PyErr_Occurred()) {
        Py_XDECREF(module);
        return nullptr;
    }
    return module;
}
