// The extension module `brennvik`: NumPy's C interface, the translation of
// C++ exceptions, and the registration of class `Brennvik` and of
// `get_debug_level`.

#include <new>
#include <stdexcept>
#include <string>

#include <boost/numeric/conversion/cast.hpp>

#define BRENNVIK_NUMPY_API_OWNER
#include "binding/numpy_api.h"

#include "binding/brennvik_py.h"
#include "binding/call_arguments.h"
#include "binding/help_text.h"
#include "common/float_mode.h"
#include "common/out_of_memory.h"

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

// Boost.Python's own translation of C++ exceptions, except that the text is
// decoded with each byte that is not UTF-8 replaced: a message may quote a
// file or a program's output, and Python would otherwise raise the error
// with an empty message.
void TranslateException(const std::exception& error) {
    PyObject* type = PyExc_RuntimeError;
    // A failed allocation that says what it was for keeps its text.
    if (dynamic_cast<const Common::OutOfMemory*>(&error) != nullptr)
        type = PyExc_MemoryError;
    else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return static_cast<void>(PyErr_NoMemory());
    else if (dynamic_cast<const boost::numeric::bad_numeric_cast*>(&error) != nullptr)
        type = PyExc_OverflowError;
    else if (dynamic_cast<const std::out_of_range*>(&error) != nullptr)
        type = PyExc_IndexError;
    else if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr)
        type = PyExc_ValueError;
    const std::string text = error.what();
    PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (message == nullptr) return;  // the decoding's own error stays raised
    PyErr_SetObject(type, message);
    Py_DECREF(message);
}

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
    // The import runs in the numeric mode; the importing thread gets its own
    // floating-point mode back on return, as from every call of the class.
    const Common::NumericModeScope numericMode;

    if (_import_array() < 0) {
        PyErr_Print();
        PyErr_SetString(PyExc_ImportError, "numpy.core.multiarray failed to import");
        throw std::runtime_error("Could not import numpy.core.multiarray.");
    }

    LinkModuleTypes();

    namespace bp = boost::python;
    bp::register_exception_translator<std::exception>(&TranslateException);
    // help() shows the texts alone: the generated signatures would name C++ types.
    const bp::docstring_options texts(true, false, false);
    bp::scope().attr("__doc__") = HelpText::kModule;
    // Each call's fallback goes first: Boost.Python tries the function
    // registered last first, so the fallback runs only when the typed
    // function did not match its arguments.
    using BPTools::CallArguments;
    using BPTools::Receiver;
    const auto noArguments = [](const char* name, Receiver receiver) {
        return CallArguments(name, receiver, {}).Fallback();
    };
    // no_init: the constructor is registered below, after its fallback.
    bp::class_<BrennvikPy, boost::noncopyable>("Brennvik", HelpText::kClass, bp::no_init)
        .def("__init__", CallArguments("Brennvik", Receiver::Constructor,
                                       {{"desc", "str", BPTools::IsStr},
                                        {"config_file", "str", BPTools::IsStr},
                                        {"workers", "int", BPTools::IsInt}})
                             .Fallback())
        .def(bp::init<std::string, std::string, int>(HelpText::kInit))
        .def("get_warnings", noArguments("get_warnings", Receiver::Object))
        .def("get_warnings", &BrennvikPy::GetWarnings, HelpText::kGetWarnings)
        .def("workers_ready", noArguments("workers_ready", Receiver::Object))
        .def("workers_ready", &BrennvikPy::WorkersReady, HelpText::kWorkersReady)
        .def("pass_data", CallArguments("pass_data", Receiver::Object, {{"read", "dict", BPTools::IsDict}}).Fallback())
        .def("pass_data", &BrennvikPy::PassData, HelpText::kPassData)
        .def("get_results", noArguments("get_results", Receiver::Object))
        .def("get_results", &BrennvikPy::GetResults, HelpText::kGetResults)
        .def("finish_all_jobs", noArguments("finish_all_jobs", Receiver::Object))
        .def("finish_all_jobs", &BrennvikPy::FinishAllJobs, HelpText::kFinishAllJobs)
        .def("test_conversion_functions", noArguments("test_conversion_functions", Receiver::None))
        .def("test_conversion_functions", &BrennvikPy::TestConversionFunctions, HelpText::kTestConversionFunctions)
        .staticmethod("test_conversion_functions");
    bp::def("get_debug_level", noArguments("get_debug_level", Receiver::None));
    bp::def("get_debug_level", &GetDebugLevel, HelpText::kGetDebugLevel);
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
