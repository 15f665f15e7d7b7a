#include "binding/read_fields.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include "binding/brennvik_py.h"
#include "binding/numpy_api.h"
#include "common/sampling_rate.h"
#include "common/text_utils.h"
#include "framework/block_kinds.h"

namespace bp = boost::python;

namespace BPTools {

namespace {

// How a read field is checked.
enum class Rule {
    // "raw": the samples in pA.
    Samples,
    // The read's "sampling_rate", and a strand's that replaces it (which the
    // network re-calls turn into every event's dwell): one rule for both.
    SamplingRate,
    // A pair's "label_len": the k-mer length of its strands' states.
    KmerLength,
    // Replaces the strand's "read_id". The 2D caller joins a pair's strands
    // and the notice of the pair by the pair's read id: a strand under
    // another id fails the pair and comes back as a record of its own (over
    // an earlier read's, where it names one), so it must be the pair's.
    StrandReadId,
    // Each event's level and spread. One value that is not a number spoils
    // the calls: one mean cut a strand's 1D re-call to about half its
    // identity, and gave a 2D call qualities far above those of the pair's
    // real means; a spread lost the strand, or gave every base the highest
    // quality.
    EventMeans,
    EventSpreads,
    // Each event's first sample and its number of samples.
    EventPositions,
    // Each event's k-mer state index.
    StateIndices,
    // The strand's transition probabilities reach the 2D call's log scores
    // and its network re-calls' decode: a stay probability above 1 collapsed
    // a network 2D call to a few bases.
    StrandProbability,
    // Replaces a strand field that the steps hold as a type no Python value
    // converts to (its flags, first sample, strand or scaling): every pair
    // with it would fail where a step reads it.
    NoPythonValue,
};

struct FieldRule {
    const char* name;
    Rule rule;
    // What the field must be, as a refusal says it.
    const char* wanted;
    // Refused when missing where the pipeline reads it: the step that reads
    // it cannot go on without it.
    bool needed;
};

const char* const kEventValues = "a one-dimensional float32 NumPy array (one value per event)";
const char* const kEventCounts = "a one-dimensional uint64 NumPy array (one sample count per event)";

// The read's own fields, by name.
const FieldRule kReadRules[] = {
    {"raw", Rule::Samples, "a one-dimensional float32 NumPy array (the samples in pA)", true},
    {"sampling_rate", Rule::SamplingRate, "a float (samples per second, such as 4000.0)", true},
    {"label_len", Rule::KmerLength, "an int (the k-mer length of the pair's states, such as 5)", true},
};

// A 1D-squared pair's strand fields, by the rest of their name after the
// strand's prefix. The pair preparation names each strand field that is
// missing in the pair's error record; the strand's read id and sampling rate
// replace the pair's only where given, and the k-mer states and transition
// probabilities are read only by a 2D caller.
const FieldRule kStrandRules[] = {
    {"read_id", Rule::StrandReadId, "a str", false},
    {"sampling_rate", Rule::SamplingRate, "a float (samples per second, such as 4000.0)", false},
    {"mean", Rule::EventMeans, kEventValues, false},
    {"stdv", Rule::EventSpreads, kEventValues, false},
    {"start", Rule::EventPositions, kEventCounts, false},
    {"length", Rule::EventPositions, kEventCounts, false},
    {"model_state", Rule::StateIndices, "a one-dimensional int32 NumPy array (one k-mer state index per event)", false},
    {"stay_prob", Rule::StrandProbability, "a probability given as a float or an int", false},
    {"step_prob", Rule::StrandProbability, "a probability given as a float or an int", false},
    {"skip_prob", Rule::StrandProbability, "a probability given as a float or an int", false},
};

const FieldRule kNoPythonValue = {"", Rule::NoPythonValue, "", false};

const FieldRule* RuleFor(const std::string& field) {
    for (const FieldRule& rule : kReadRules)
        if (field == rule.name) return &rule;
    const std::string suffix = Framework::StrandFieldSuffix(field);
    if (suffix.empty()) return nullptr;
    for (const FieldRule& rule : kStrandRules)
        if (suffix == rule.name) return &rule;
    return Framework::ReadCanGive(suffix) ? nullptr : &kNoPythonValue;
}

const FieldRule& RuleOf(const std::string& field) {
    const FieldRule* rule = RuleFor(field);
    if (!rule) throw std::logic_error("No rule for the read field '" + field + "'.");
    return *rule;
}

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

[[noreturn]] void RefuseType(const std::string& field, const char* wanted, PyObject* value) {
    throw std::runtime_error("Field '" + field + "' must be " + wanted + ", not " + Describe(value) + ".");
}

void RequireStr(PyObject* value, const std::string& field) {
    if (!PyUnicode_Check(value)) RefuseType(field, "a str", value);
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
    RefuseType("raw", RuleOf("raw").wanted, value);
}

bool IsArrayOf(PyObject* value, int typeNumber) {
    return PyArray_Check(value) && PyArray_TYPE(reinterpret_cast<PyArrayObject*>(value)) == typeNumber;
}

// The type a field's rule takes, before the conversion. A module reads each
// of these as exactly one type.
void CheckType(PyObject* value, const std::string& field, const FieldRule& rule) {
    bool taken = true;
    switch (rule.rule) {
        case Rule::Samples: return;  // by RequireRaw, also where no step reads it
        case Rule::SamplingRate: taken = PyFloat_Check(value); break;
        // An int: the conversion makes a bool one too.
        case Rule::KmerLength: taken = PyLong_Check(value); break;
        case Rule::StrandReadId: taken = PyUnicode_Check(value); break;
        case Rule::EventMeans:
        case Rule::EventSpreads: taken = IsArrayOf(value, NPY_FLOAT); break;
        case Rule::EventPositions: taken = IsArrayOf(value, NPY_ULONG); break;
        case Rule::StateIndices: taken = IsArrayOf(value, NPY_INT); break;
        // A hand-written record may give a probability of 0 or 1 as a Python
        // int; it is taken as the number it is.
        case Rule::StrandProbability: taken = PyFloat_Check(value) || PyLong_Check(value); break;
        case Rule::NoPythonValue:
            throw std::runtime_error("Field '" + field + "' would replace the strand's '" +
                                     Framework::StrandFieldSuffix(field) + "', which a step of this pipeline reads "
                                     "as a type no Python value converts to, so every pair with it would fail. Leave "
                                     "the field out.");
    }
    if (!taken) RefuseType(field, rule.wanted, value);
}

void CheckSamplingRate(const Framework::DataBlock& read, const std::string& field) {
    if (read.HasField(field) && read.at(field).type() == typeid(float))
        Common::CheckSamplingRate(boost::any_cast<float>(read.at(field)), field);
}

std::string NonFinite(float x) { return std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf"; }

// Values of another type are left to the modules, which name what they take.
void CheckPairValue(const boost::any& value, const std::string& field, Rule rule, const std::string& readId) {
    if (rule == Rule::StrandReadId) {
        const std::string* id = boost::any_cast<std::string>(&value);
        if (id && *id != readId)
            throw std::runtime_error("Field '" + field + "' is '" + *id + "', not the pair's read_id '" + readId +
                                     "': the 2D caller joins a pair's strands by the pair's read id, so a strand "
                                     "under another id would fail the pair. Leave the field out, or give it the "
                                     "pair's read_id.");
        return;
    }
    if (rule == Rule::StrandProbability) {
        // Nine significant digits tell every float apart: 1.00000095 is
        // shown to lie above 1.
        const float* x = boost::any_cast<float>(&value);
        if (x && !(*x >= 0.0f && *x <= 1.0f))
            throw std::runtime_error("Field '" + field + "' must be a probability, a number from 0 to 1, not " +
                                     Common::Sprintf("%.9g", *x) + ".");
        return;
    }
    if (rule != Rule::EventMeans && rule != Rule::EventSpreads) return;
    const auto* column = boost::any_cast<std::shared_ptr<std::vector<float>>>(&value);
    if (!column || !*column) return;
    const std::vector<float>& values = **column;
    const auto bad = std::find_if_not(values.begin(), values.end(), [](float x) { return std::isfinite(x); });
    if (bad != values.end())
        throw std::runtime_error("Field '" + field + "' holds " + NonFinite(*bad) + " at event " +
                                 std::to_string(bad - values.begin()) + ": a 1D-squared pair's event " +
                                 (rule == Rule::EventMeans ? "means" : "spreads") + " must be finite numbers.");
}

PyObject* Field(const bp::dict& read, const std::string& name) {
    return PyDict_GetItemString(read.ptr(), name.c_str());
}

}  // namespace

bool FieldsRead::Has(const std::string& field) const {
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}

FieldsRead RoadReads(const std::vector<std::string>& fieldsReached) {
    FieldsRead read;
    // The others are left to the steps that read them, which name them.
    for (const std::string& field : fieldsReached)
        if (RuleFor(field)) read.fields.push_back(field);
    return read;
}

void CheckReadFields(const bp::dict& read, const FieldsRead& fieldsRead) {
    for (const char* field : {"read_id", "data_id"})
        if (PyObject* value = Field(read, field)) RequireStr(value, field);
    if (PyObject* value = Field(read, "start_time")) RequireStartTime(value);
    if (PyObject* value = Field(read, "raw")) RequireRaw(value, fieldsRead.Has("raw"));
    for (const std::string& field : fieldsRead.fields) {
        const FieldRule& rule = RuleOf(field);
        if (PyObject* value = Field(read, field))
            CheckType(value, field, rule);
        else if (rule.needed)
            throw std::runtime_error("Field '" + field + "' is missing: this pipeline reads it as " + rule.wanted +
                                     ".");
    }
    // A field of a rule that no step here reads is taken as any value the
    // conversion takes; one it cannot take is refused in the words of the
    // rule, as where a step reads it, not in the conversion's.
    PyObject *key = nullptr, *value = nullptr;
    for (Py_ssize_t at = 0; PyDict_Next(read.ptr(), &at, &key, &value);) {
        if (!PyUnicode_Check(key) || BrennvikPy::ConvertsClassOf(value)) continue;
        const char* name = PyUnicode_AsUTF8(key);
        if (name == nullptr) {
            PyErr_Clear();  // the conversion names a key it cannot encode
            continue;
        }
        const FieldRule* rule = RuleFor(name);
        if (rule && rule->rule != Rule::NoPythonValue && !fieldsRead.Has(name)) CheckType(value, name, *rule);
    }
}

// A front end that writes skip = 1 - stay - step gets 1 - 0.8 - 0.2 =
// -5.55e-17, and a sum in float32 can land at 1.0000001: a value that few
// roundings outside the range means its bound.
void TakeProbabilities(Framework::DataBlock& read, const FieldsRead& fieldsRead) {
    constexpr float kRoundings = 4 * FLT_EPSILON;
    for (const std::string& field : fieldsRead.fields) {
        if (RuleOf(field).rule != Rule::StrandProbability || !read.HasField(field)) continue;
        boost::any& value = read[field];
        if (const int* n = boost::any_cast<int>(&value)) value = float(*n);
        if (float* x = boost::any_cast<float>(&value)) {
            if (*x < 0.0f && *x >= -kRoundings) *x = 0.0f;
            if (*x > 1.0f && *x <= 1.0f + kRoundings) *x = 1.0f;
        }
    }
}

// A non-finite sample or sampling rate would not fail anywhere but silently
// spoil the read's events (or every time option turned into samples).
void CheckReadValues(const Framework::DataBlock& read, const FieldsRead& fieldsRead) {
    using FloatVec = std::shared_ptr<std::vector<float>>;
    if (read.HasField("raw") && read.at("raw").type() == typeid(FloatVec)) {
        const std::vector<float>& raw = *boost::any_cast<const FloatVec&>(read.at("raw"));
        for (size_t i = 0; i < raw.size(); ++i)
            if (!std::isfinite(raw[i]))
                throw std::invalid_argument("Field 'raw' holds a non-finite sample (" + Common::Sprintf("%g", raw[i]) +
                                            ") at index " + std::to_string(i) + ".");
    }
    CheckSamplingRate(read, "sampling_rate");
    const auto readId = Framework::extract<std::string>(read, "read_id");
    for (const std::string& field : fieldsRead.fields) {
        const Rule rule = RuleOf(field).rule;
        if (rule == Rule::SamplingRate)
            CheckSamplingRate(read, field);
        else if (read.HasField(field))
            CheckPairValue(read.at(field), field, rule, readId);
    }
}

}  // namespace BPTools
