#pragma once
// A Python error seen as a C++ exception with the error's text.

#include <stdexcept>
#include <string>

#include <boost/python.hpp>

namespace BPTools {

/// A Python error raised while the runner hands out a harvest: its text
/// names the error in the records of the reads that harvest had taken, and
/// the error itself stays pending for the caller.
class PendingPythonError : public std::runtime_error {
public:
    PendingPythonError() : std::runtime_error(PendingText()) {}

private:
    static std::string PendingText() {
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        std::string text = type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "Python error";
        if (PyObject* str = value ? PyObject_Str(value) : nullptr) {
            if (const char* utf8 = PyUnicode_AsUTF8(str)) text += std::string(": ") + utf8;
            Py_DECREF(str);
        }
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return text;
    }
};

}  // namespace BPTools
