// Python dict -> Framework::DataBlock. Every value is copied, so the block can
// travel to worker threads without touching a Python object.

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/numeric/conversion/cast.hpp>

#include "binding/brennvik_py.h"
#include "binding/numpy_api.h"
#include "common/out_of_memory.h"
#include "common/vec_view.h"

namespace bp = boost::python;

namespace {

template <typename T> constexpr int typeNumber();
template <> constexpr int typeNumber<signed char>() { return NPY_BYTE; }
template <> constexpr int typeNumber<unsigned char>() { return NPY_UBYTE; }
template <> constexpr int typeNumber<short>() { return NPY_SHORT; }
template <> constexpr int typeNumber<unsigned short>() { return NPY_USHORT; }
template <> constexpr int typeNumber<int>() { return NPY_INT; }
template <> constexpr int typeNumber<unsigned int>() { return NPY_UINT; }
template <> constexpr int typeNumber<long>() { return NPY_LONG; }
template <> constexpr int typeNumber<unsigned long>() { return NPY_ULONG; }
template <> constexpr int typeNumber<float>() { return NPY_FLOAT; }

// A copy of a one-dimensional array of T in its logical element order.
template <typename T>
boost::any GetArrayCopy(bp::api::object& value) {
    if (!PyArray_Check(value.ptr())) throw std::invalid_argument("Could not convert python object to numpy ndarray.");
    auto* array = reinterpret_cast<PyArrayObject*>(value.ptr());
    if (PyArray_TYPE(array) != typeNumber<T>()) throw std::invalid_argument("Numpy array is of incorrect type.");
    if (PyArray_NDIM(array) != 1) throw std::length_error("Numpy array must be 1D.");
    // Swapped bytes would be copied as garbage numbers.
    if (PyArray_ISBYTESWAPPED(array)) throw std::runtime_error("Numpy array must be in native byte order.");

    const npy_intp n = PyArray_DIM(array, 0);
    auto values = std::make_shared<std::vector<T>>(static_cast<size_t>(n));
    // An empty array has nothing to read; NumPy gives fresh empty arrays a stride of 0.
    if (n == 0) return values;

    // NumPy leaves the stride of a length-1 dimension free (a scalar's [None]
    // has stride 0, yet is contiguous): one element needs no stride.
    const npy_intp byteStride = n == 1 ? static_cast<npy_intp>(sizeof(T)) : PyArray_STRIDE(array, 0);
    const npy_intp stride = byteStride / static_cast<npy_intp>(sizeof(T));
    if (n > INT_MAX || stride > INT_MAX || stride < INT_MIN)
        throw std::length_error("Numpy array is too large: its length and element stride must fit in 32 bits.");
    const char* first = static_cast<const char*>(PyArray_GETPTR1(array, 0));
    Common::VecView<T> view;
    view.view(reinterpret_cast<const T*>(first), static_cast<int>(n), static_cast<int>(stride));
    // A stride between whole elements (a field of a packed record) cannot be read as T.
    if (byteStride % static_cast<npy_intp>(sizeof(T)) != 0)
        throw std::runtime_error("Numpy array stride must be a whole number of elements.");

    // memcpy per element: NumPy does not promise aligned element addresses.
    T* out = values->data();
    if (byteStride == static_cast<npy_intp>(sizeof(T))) {
        std::memcpy(out, first, static_cast<size_t>(n) * sizeof(T));
    } else {
        for (npy_intp i = 0; i < n; ++i) std::memcpy(out + i, first + i * byteStride, sizeof(T));
    }
    return values;
}

// The element types ArrayToBoostAny copies.
bool IsTakenArrayType(int type) {
    static const int taken[] = {NPY_BYTE, NPY_UBYTE, NPY_SHORT, NPY_USHORT, NPY_INT,
                                NPY_UINT, NPY_LONG, NPY_ULONG, NPY_FLOAT};
    return std::find(std::begin(taken), std::end(taken), type) != std::end(taken);
}

boost::any ArrayToBoostAny(bp::api::object& value) {
    auto* array = reinterpret_cast<PyArrayObject*>(value.ptr());
    switch (PyArray_TYPE(array)) {
        case NPY_BYTE: return GetArrayCopy<signed char>(value);
        case NPY_UBYTE: return GetArrayCopy<unsigned char>(value);
        case NPY_SHORT: return GetArrayCopy<short>(value);
        case NPY_USHORT: return GetArrayCopy<unsigned short>(value);
        case NPY_INT: return GetArrayCopy<int>(value);
        case NPY_UINT: return GetArrayCopy<unsigned int>(value);
        case NPY_LONG: return GetArrayCopy<long>(value);
        case NPY_ULONG: return GetArrayCopy<unsigned long>(value);
        case NPY_FLOAT: return GetArrayCopy<float>(value);
        default:
            throw std::runtime_error(std::string("Unrecognised ndarray type '") + PyArray_DESCR(array)->typeobj->tp_name +
                                     "' for conversion to std::vector.");
    }
}

// An overflow whose text names the field; Python still sees OverflowError.
class FieldOverflow : public boost::numeric::bad_numeric_cast {
public:
    explicit FieldOverflow(std::string text) : text(std::move(text)) {}
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

// Puts `prefix` in front of the pending Python error's text, keeping the
// error's class. A Unicode error builds its text from its parts: the prefix
// goes into its reason.
void PrefixPythonError(const std::string& prefix) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        const bool unicode = PyErr_GivenExceptionMatches(value, PyExc_UnicodeError) != 0;
        PyObject* text = unicode ? PyObject_GetAttrString(value, "reason") : PyObject_Str(value);
        PyObject* named = text ? PyUnicode_FromFormat("%s%U", prefix.c_str(), text) : nullptr;
        if (named != nullptr) {
            if (unicode) {
                PyObject_SetAttrString(value, "reason", named);
            } else if (PyObject* args = PyTuple_Pack(1, named)) {
                PyObject_SetAttrString(value, "args", args);
                Py_DECREF(args);
            }
        }
        Py_XDECREF(named);
        Py_XDECREF(text);
        PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

// Rethrows the exception being handled with the field's name in front of its
// text, keeping the class Python sees it as.
[[noreturn]] void RethrowNamingField(const std::string& key) {
    const std::string prefix = "Field '" + key + "': ";
    try {
        throw;
    } catch (const bp::error_already_set&) {
        PrefixPythonError(prefix);
        throw;
    } catch (const boost::numeric::bad_numeric_cast& e) {
        throw FieldOverflow(prefix + e.what());
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(prefix + e.what());
    } catch (const std::out_of_range& e) {
        throw std::out_of_range(prefix + e.what());
    } catch (const std::length_error& e) {
        throw std::length_error(prefix + e.what());
    } catch (const std::bad_alloc&) {
        Common::RethrowOutOfMemory("converting field '" + key + "' of the read");
    } catch (const std::exception& e) {
        throw std::runtime_error(prefix + e.what());
    }
}

}  // namespace

boost::any BrennvikPy::PyValToBoostAny(bp::api::object value) {
    PyObject* obj = value.ptr();
    if (PyLong_Check(obj)) {
        const long wide = bp::extract<long>(value);
        return boost::numeric_cast<int>(wide);
    }
    if (PyFloat_Check(obj)) return static_cast<float>(PyFloat_AS_DOUBLE(obj));
    if (obj == Py_None) return false;
    if (PyUnicode_Check(obj)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
        if (text == nullptr) bp::throw_error_already_set();
        return std::string(text, static_cast<size_t>(size));
    }
    if (!PyArray_Check(obj)) {
        const std::string name = bp::extract<std::string>(value.attr("__class__").attr("__name__"));
        throw std::runtime_error("Unrecognised python class '" + name + "' for conversion to DataBlock field.");
    }
    return ArrayToBoostAny(value);
}

bool BrennvikPy::ConvertsClassOf(PyObject* value) {
    if (PyLong_Check(value) || PyFloat_Check(value) || value == Py_None || PyUnicode_Check(value)) return true;
    if (!PyArray_Check(value)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    return IsTakenArrayType(PyArray_TYPE(array)) && PyArray_NDIM(array) == 1;
}

void BrennvikPy::DictToDataBlock(const bp::dict& dict, Framework::DataBlock& block) {
    // The dict's own entries, as for a plain dict: the items() of a dict
    // subclass (an OrderedDict) may give a view that cannot be indexed.
    const bp::object items{bp::handle<>(PyDict_Items(dict.ptr()))};
    const Py_ssize_t count = bp::len(items);
    for (Py_ssize_t i = 0; i < count; ++i) {
        const bp::api::object item = items[i];
        // The key is converted before the value, so a bad key is reported first.
        // Boost.Python would take a bytes key as a field name too.
        PyObject* keyObject = bp::api::object(item[0]).ptr();
        if (!PyUnicode_Check(keyObject)) {
            PyErr_Format(PyExc_TypeError, "Read dict key %R is not a str but %s.", keyObject,
                         Py_TYPE(keyObject)->tp_name);
            bp::throw_error_already_set();
        }
        const std::string key = bp::extract<std::string>(item[0]);
        try {
            block[key] = PyValToBoostAny(item[1]);
        } catch (...) {
            RethrowNamingField(key);
        }
    }
}
