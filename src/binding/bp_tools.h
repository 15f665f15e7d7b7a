#pragma once
// Copies of numeric vectors and views into new one-dimensional NumPy arrays.

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "binding/numpy_api.h"
#include "common/vec_view.h"

namespace BPTools {

// NumPy type number of each element type an array can be made of.
template <typename T> struct NumpyType;
template <> struct NumpyType<signed char> { static constexpr int value = NPY_BYTE; };
template <> struct NumpyType<unsigned char> { static constexpr int value = NPY_UBYTE; };
template <> struct NumpyType<short> { static constexpr int value = NPY_SHORT; };
template <> struct NumpyType<unsigned short> { static constexpr int value = NPY_USHORT; };
template <> struct NumpyType<int> { static constexpr int value = NPY_INT; };
template <> struct NumpyType<unsigned int> { static constexpr int value = NPY_UINT; };
template <> struct NumpyType<long> { static constexpr int value = NPY_LONG; };
template <> struct NumpyType<unsigned long> { static constexpr int value = NPY_ULONG; };
template <> struct NumpyType<float> { static constexpr int value = NPY_FLOAT; };
template <> struct NumpyType<double> { static constexpr int value = NPY_DOUBLE; };

namespace detail {
// A new contiguous array of n elements of type T; the caller owns the reference.
template <typename T>
PyObject* newArray(int64_t n) {
    npy_intp dims[1] = {static_cast<npy_intp>(static_cast<int>(n))};
    PyObject* array = PyArray_SimpleNew(1, dims, NumpyType<T>::value);
    if (array == nullptr) throw std::runtime_error("Call to PyArray_SimpleNew() failed.");
    return array;
}
}  // namespace detail

/// A new array holding the view's elements in index order.
template <typename T>
boost::python::api::object vector_to_numpy(const Common::VecView<T>& view) {
    boost::python::handle<> array(detail::newArray<T>(view.size));
    T* out = static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    const npy_intp n = PyArray_DIM(reinterpret_cast<PyArrayObject*>(array.get()), 0);
    if (view.stride == 1 && n > 0) {
        std::memcpy(out, view.data, static_cast<size_t>(n) * sizeof(T));
    } else {
        for (npy_intp i = 0; i < n; ++i) out[i] = view[i];
    }
    return boost::python::api::object(array);
}

/// A new array holding a copy of the whole vector.
template <typename T>
boost::python::api::object vector_to_numpy(const std::vector<T>& values) {
    Common::VecView<T> view;
    view.view(values);
    return vector_to_numpy<T>(view);
}

/// Two new arrays in a tuple: all first members, then all second members.
template <typename A, typename B>
boost::python::tuple vector_to_numpy(const Common::VecView<std::pair<A, B>>& view) {
    boost::python::handle<> first(detail::newArray<A>(view.size));
    boost::python::handle<> second(detail::newArray<B>(view.size));
    A* a = static_cast<A*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(first.get())));
    B* b = static_cast<B*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(second.get())));
    const npy_intp n = PyArray_DIM(reinterpret_cast<PyArrayObject*>(first.get()), 0);
    for (npy_intp i = 0; i < n; ++i) {
        a[i] = view[i].first;
        b[i] = view[i].second;
    }
    return boost::python::make_tuple(boost::python::api::object(first),
                                     boost::python::api::object(second));
}

}  // namespace BPTools
