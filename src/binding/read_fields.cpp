#include "binding/read_fields.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "binding/numpy_api.h"
#include "common/config.h"
#include "common/sampling_rate.h"
#include "common/text_utils.h"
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

// The rule of a sampling rate, the read's and a strand's alike: a float
// here, and a positive finite number once converted.
void RequireSamplingRate(PyObject* value, const std::string& field) {
    if (!PyFloat_Check(value))
        throw std::runtime_error("Field '" + field + "' must be a float (samples per second, such as 4000.0), not " +
                                 Describe(value) + ".");
}

void CheckSamplingRate(const Framework::DataBlock& read, const std::string& field) {
    if (read.HasField(field) && read.at(field).type() == typeid(float))
        Common::CheckSamplingRate(boost::any_cast<float>(read.at(field)), field);
}

const char* const kProbability = "must be a probability, a number from 0 to 1";

// A hand-written record may give a probability of 0 or 1 as a Python int;
// it is taken as the number it is.
void RequireProbability(PyObject* value, const std::string& field) {
    if (!PyFloat_Check(value) && !PyLong_Check(value))
        throw std::runtime_error("Field '" + field + "' " + kProbability + ", not " + Describe(value) + ".");
}

// How a 1D-squared pair field is checked.
enum class PairRule {
    // Replaces the strand's "read_id". The 2D caller joins a pair's strands
    // and the notice of the pair by the pair's read id: a strand under
    // another id fails the pair and comes back as a record of its own (over
    // an earlier read's, where it names one), so it must be the pair's.
    StrandReadId,
    // A strand whose means hold no number at all cannot be called. A lone
    // mean that is not finite leaves its event without a level, which both
    // re-calls read as an event that says nothing of its k-mer.
    EventMeans,
    // A spread that is not a number spoils the 2D call (its re-calls lose
    // the strand, or every base gets the highest quality).
    EventSpreads,
    // The strand's transition probabilities reach the 2D call's log scores
    // and its network re-calls' decode: a stay probability above 1 collapsed
    // a network 2D call to a few bases.
    StrandProbability,
    // Replaces the strand's "sampling_rate", which the network re-calls
    // turn into every event's dwell: held to the read's own rule.
    SamplingRate,
};

const std::pair<const char*, PairRule> kPairFields[] = {
    {"template_read_id", PairRule::StrandReadId},        {"template_mean", PairRule::EventMeans},
    {"template_stdv", PairRule::EventSpreads},           {"template_stay_prob", PairRule::StrandProbability},
    {"template_step_prob", PairRule::StrandProbability}, {"template_skip_prob", PairRule::StrandProbability},
    {"template_sampling_rate", PairRule::SamplingRate},  {"complement_read_id", PairRule::StrandReadId},
    {"complement_mean", PairRule::EventMeans},           {"complement_stdv", PairRule::EventSpreads},
    {"complement_stay_prob", PairRule::StrandProbability}, {"complement_step_prob", PairRule::StrandProbability},
    {"complement_skip_prob", PairRule::StrandProbability}, {"complement_sampling_rate", PairRule::SamplingRate},
};

PairRule RuleOf(const std::string& field) {
    for (const auto& [name, rule] : kPairFields)
        if (field == name) return rule;
    throw std::logic_error("No rule for the pair field '" + field + "'.");
}

// The type a pair field's rule takes, before the conversion.
void CheckPairType(PyObject* value, const std::string& field, PairRule rule) {
    if (rule == PairRule::StrandReadId)
        RequireStr(value, field.c_str());
    else if (rule == PairRule::SamplingRate)
        RequireSamplingRate(value, field);
    else if (rule == PairRule::StrandProbability)
        RequireProbability(value, field);
}

std::string NonFinite(float x) { return std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf"; }

// Values of another type are left to the modules, which name what they take.
void CheckPairValue(const boost::any& value, const std::string& field, PairRule rule, const std::string& readId) {
    if (rule == PairRule::StrandReadId) {
        const std::string* id = boost::any_cast<std::string>(&value);
        if (id && *id != readId)
            throw std::runtime_error("Field '" + field + "' is '" + *id + "', not the pair's read_id '" + readId +
                                     "': the 2D caller joins a pair's strands by the pair's read id, so a strand "
                                     "under another id would fail the pair. Leave the field out, or give it the "
                                     "pair's read_id.");
        return;
    }
    if (rule == PairRule::StrandProbability) {
        const float* x = boost::any_cast<float>(&value);
        if (x && !(*x >= 0.0f && *x <= 1.0f))
            throw std::runtime_error("Field '" + field + "' " + kProbability + ", not " + Common::Sprintf("%g", *x) +
                                     ".");
        return;
    }
    const auto* column = boost::any_cast<std::shared_ptr<std::vector<float>>>(&value);
    if (!column || !*column) return;
    const std::vector<float>& values = **column;
    const auto finite = [](float x) { return std::isfinite(x); };
    if (rule == PairRule::EventSpreads) {
        const auto bad = std::find_if_not(values.begin(), values.end(), finite);
        if (bad != values.end())
            throw std::runtime_error("Field '" + field + "' holds " + NonFinite(*bad) + " at event " +
                                     std::to_string(bad - values.begin()) +
                                     ": a 1D-squared pair's event spreads must be finite numbers.");
    } else if (!values.empty() && std::none_of(values.begin(), values.end(), finite)) {
        throw std::runtime_error("Field '" + field + "' holds no finite number: a 1D-squared pair's strand needs "
                                 "the means of its events to be called.");
    }
}

PyObject* Field(const bp::dict& read, const char* name) { return PyDict_GetItemString(read.ptr(), name); }

// Whether a node of the descriptor states that it reads the field of a read
// and this configuration switches it on.
bool AnyNodeReads(const std::map<std::string, std::string>& nodes, const Common::Config& config, const char* field) {
    for (const auto& [node, type] : nodes) {
        const auto* stated = Framework::ModuleBase::RegisteredInterface(type);
        if (stated && std::count(stated->readFields.begin(), stated->readFields.end(), field) &&
            stated->SwitchedOn(config, type))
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

std::vector<std::string> PairFieldsRead(const std::map<std::string, std::string>& nodes,
                                        const Common::Config& config) {
    std::vector<std::string> read;
    for (const auto& field : kPairFields)
        if (AnyNodeReads(nodes, config, field.first)) read.emplace_back(field.first);
    return read;
}

void CheckReadFields(const bp::dict& read, const FieldsRead& fieldsRead) {
    for (const char* field : {"read_id", "data_id"})
        if (PyObject* value = Field(read, field)) RequireStr(value, field);
    if (PyObject* value = Field(read, "start_time")) RequireStartTime(value);
    if (PyObject* value = Field(read, "raw")) RequireRaw(value, fieldsRead.samples);
    if (fieldsRead.samplingRate)
        if (PyObject* value = Field(read, "sampling_rate")) RequireSamplingRate(value, "sampling_rate");
    for (const auto& field : fieldsRead.pairFields)
        if (PyObject* value = Field(read, field.c_str())) CheckPairType(value, field, RuleOf(field));
}

void TakeIntProbabilities(Framework::DataBlock& read, const FieldsRead& fieldsRead) {
    for (const auto& field : fieldsRead.pairFields)
        if (RuleOf(field) == PairRule::StrandProbability && read.HasField(field))
            if (const int* x = boost::any_cast<int>(&read.at(field))) read[field] = float(*x);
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
    for (const auto& field : fieldsRead.pairFields)
        if (RuleOf(field) == PairRule::SamplingRate)
            CheckSamplingRate(read, field);
        else if (read.HasField(field))
            CheckPairValue(read.at(field), field, RuleOf(field), Framework::extract<std::string>(read, "read_id"));
}

}  // namespace BPTools
