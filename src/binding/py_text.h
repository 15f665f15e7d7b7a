#pragma once
// C++ byte strings to Python str.

#include <string>

#include <boost/python.hpp>

namespace BPTools {

/// The bytes decoded as UTF-8; invalid bytes raise Python's UnicodeDecodeError.
inline boost::python::object Utf8ToStr(const std::string& text) {
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (str == nullptr) boost::python::throw_error_already_set();
    return boost::python::object(boost::python::handle<>(str));
}

}  // namespace BPTools
