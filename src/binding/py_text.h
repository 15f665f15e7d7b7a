#pragma once
// C++ byte strings to Python str.

#include <string>

#include <boost/python.hpp>

namespace BPTools {

/// The bytes decoded as UTF-8. Text from outside the system (an aligner's
/// output, file contents) need not be UTF-8: each byte that is not becomes
/// U+FFFD, so that no text can fail a conversion to Python.
inline boost::python::object Utf8ToStr(const std::string& text) {
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (str == nullptr) boost::python::throw_error_already_set();
    return boost::python::object(boost::python::handle<>(str));
}

}  // namespace BPTools
