#include "binding/read_fields.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "binding/numpy_api.h"
#include "common/config.h"
#include "framework/module_base.h"

namespace bp = boost::python;

namespace BPTools {

namespace {

// What a refused value is, as the message names it.
std::string Describe(PyObject* value) {
    if (value == Py_None) return "None";
    if (PyArray_Check(value))
        return std::string("a ") + PyArray_DESCR(reinterpret_cast<PyArrayObject*>(value))->typeobj->tp_name + " array";
    return Py_TYPE(value)->tp_name;
}

std::string Text(PyObject* value) {
    const bp::object text(bp::handle<>(PyObject_Str(value)));
    return bp::extract<std::string>(text);
}

void RequireStr(PyObject* value, const char* field) {
    if (!PyUnicode_Check(value))
        throw std::runtime_error(std::string("Field '") + field + "' must be a str, not " + Describe(value) + ".");
}

// The binding keeps the start sample as a 32-bit int and widens it to the
// modules' unsigned sample index with sign extension (-1 becomes
// 18446744073709551615), so only that range is exact.
void RequireStartTime(PyObject* value) {
    const std::string wanted =
        "Field 'start_time' must be an int from -2147483648 to 2147483647 (the read's first sample)";
    if (!PyLong_Check(value)) throw std::runtime_error(wanted + ", not " + Describe(value) + ".");
    int overflow = 0;
    const long long start = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (start == -1 && PyErr_Occurred()) bp::throw_error_already_set();
    if (overflow != 0 || start < INT_MIN || start > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, (wanted + ", not " + Text(value) + ".").c_str());
        bp::throw_error_already_set();
    }
}

// Samples the conversion cannot take: an array of floats of another width,
// of bools or objects, or a list or tuple; and, where a step reads the
// samples, integer arrays (ADC counts are not samples in pA). Scalars are
// converted, and fail where a module reads them.
void RequireRaw(PyObject* value, bool samplesRead) {
    if (PyArray_Check(value)) {
        const auto* array = reinterpret_cast<PyArrayObject*>(value);
        if (PyArray_TYPE(array) == NPY_FLOAT || (PyArray_ISINTEGER(array) && !samplesRead)) return;
    } else if (!PyList_Check(value) && !PyTuple_Check(value)) {
        return;
    }
    throw std::runtime_error("Field 'raw' must be a one-dimensional float32 NumPy array (the samples in pA), not " +
                             Describe(value) + ".");
}

void RequireSamplingRate(PyObject* value) {
    if (!PyFloat_Check(value))
        throw std::runtime_error("Field 'sampling_rate' must be a float (samples per second, such as 4000.0), not " +
                                 Describe(value) + ".");
}

// A spread that is not a number spoils the 2D call (its re-calls lose the
// strand, or every base gets the highest quality), and so does a strand
// whose means hold no number at all. A lone mean that is not finite leaves
// its event without a level, which both re-calls read as an event that says
// nothing of its k-mer. Arrays of another type or shape are left to the
// conversion, which names what it takes.
void RequireFinite(PyObject* value, const std::string& field) {
    if (!PyArray_Check(value)) return;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    if (PyArray_TYPE(array) != NPY_FLOAT || PyArray_NDIM(array) != 1 || PyArray_ISBYTESWAPPED(array)) return;
    const npy_intp n = PyArray_DIM(array, 0), stride = PyArray_STRIDE(array, 0);
    const char* data = PyArray_BYTES(array);
    const bool spreads = field.size() > 5 && field.compare(field.size() - 5, 5, "_stdv") == 0;
    bool anyFinite = false;
    for (npy_intp i = 0; i < n; ++i) {
        const float x = *reinterpret_cast<const float*>(data + i * stride);
        anyFinite = anyFinite || std::isfinite(x);
        if (spreads && !std::isfinite(x))
            throw std::runtime_error("Field '" + field + "' holds " + (std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf") +
                                     " at event " + std::to_string(i) +
                                     ": a 1D-squared pair's event spreads must be finite numbers.");
    }
    if (n > 0 && !anyFinite)
        throw std::runtime_error("Field '" + field + "' holds no finite number: a 1D-squared pair's strand needs "
                                 "the means of its events to be called.");
}

PyObject* Field(const bp::dict& read, const char* name) { return PyDict_GetItemString(read.ptr(), name); }

// Whether a node of the descriptor states that it reads the field of a read
// under this configuration.
bool AnyNodeReads(const std::map<std::string, std::string>& nodes, const Common::Config& config, const char* field) {
    for (const auto& node : nodes) {
        const auto* stated = Framework::ModuleBase::RegisteredInterface(node.second);
        if (stated && std::count(stated->readFields.begin(), stated->readFields.end(), field) &&
            (!stated->readsWhen || stated->readsWhen(config)))
            return true;
    }
    return false;
}

}  // namespace

bool ReadsSamplingRate(const std::map<std::string, std::string>& nodes, const Common::Config& config) {
    return AnyNodeReads(nodes, config, "sampling_rate");
}

bool ReadsSamples(const std::map<std::string, std::string>& nodes, const Common::Config& config) {
    return AnyNodeReads(nodes, config, "raw");
}

std::vector<std::string> PairColumnsRead(const std::map<std::string, std::string>& nodes,
                                         const Common::Config& config) {
    std::vector<std::string> read;
    for (const char* field : {"template_mean", "template_stdv", "complement_mean", "complement_stdv"})
        if (AnyNodeReads(nodes, config, field)) read.emplace_back(field);
    return read;
}

void CheckReadFields(const bp::dict& read, const FieldsRead& fieldsRead) {
    for (const char* field : {"read_id", "data_id"})
        if (PyObject* value = Field(read, field)) RequireStr(value, field);
    if (PyObject* value = Field(read, "start_time")) RequireStartTime(value);
    if (PyObject* value = Field(read, "raw")) RequireRaw(value, fieldsRead.samples);
    if (fieldsRead.samplingRate)
        if (PyObject* value = Field(read, "sampling_rate")) RequireSamplingRate(value);
    for (const auto& field : fieldsRead.pairColumns)
        if (PyObject* value = Field(read, field.c_str())) RequireFinite(value, field);
}

}  // namespace BPTools
