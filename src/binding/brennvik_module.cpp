// The extension module `brennvik`: floating-point mode, NumPy's C interface,
// and the registration of class `Brennvik` and of `get_debug_level`.

#include <xmmintrin.h>

#include <stdexcept>

#define BRENNVIK_NUMPY_API_OWNER
#include "binding/numpy_api.h"

#include "binding/brennvik_py.h"

// Each module type's source file registers the type when the library loads;
// calling its anchor keeps that file linked in.
extern int _check_unit_read_slicer();
extern int _check_unit_data_trimmer();
extern int _check_unit_event_detector();
extern int _check_unit_basecaller_hmm();
extern int _check_unit_basecaller();
extern int _check_unit_call_handler();
extern int _check_unit_hairpin_splitter();
extern int _check_unit_prepare_1dsq();
extern int _check_unit_aligner();
extern int _check_unit_calib_detector();
extern int _check_unit_barcode_detector();
extern int _check_unit_basecaller_2d();

namespace {

int GetDebugLevel() { return 0; }

void LinkModuleTypes() {
    _check_unit_read_slicer();
    _check_unit_data_trimmer();
    _check_unit_event_detector();
    _check_unit_basecaller_hmm();
    _check_unit_basecaller();
    _check_unit_call_handler();
    _check_unit_hairpin_splitter();
    _check_unit_prepare_1dsq();
    _check_unit_aligner();
    _check_unit_calib_detector();
    _check_unit_barcode_detector();
    _check_unit_basecaller_2d();
}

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

    LinkModuleTypes();

    namespace bp = boost::python;
    bp::class_<BrennvikPy, boost::noncopyable>("Brennvik", bp::init<std::string, std::string, int>())
        .def("get_warnings", &BrennvikPy::GetWarnings)
        .def("workers_ready", &BrennvikPy::WorkersReady)
        .def("pass_data", &BrennvikPy::PassData)
        .def("get_results", &BrennvikPy::GetResults)
        .def("finish_all_jobs", &BrennvikPy::FinishAllJobs)
        .def("test_conversion_functions", &BrennvikPy::TestConversionFunctions)
        .staticmethod("test_conversion_functions");
    bp::def("get_debug_level", &GetDebugLevel);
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
