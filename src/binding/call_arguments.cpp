/*
 * Builds the TypeError text for a call whose typed function did not match, and wraps it in a raw
 * function that raises it. Refusal checks in a fixed order: the receiver, then keyword arguments,
 * then the argument count, then each argument's type. When every type looks right, it lists the
 * types that were given.
 */
#include "binding/call_arguments.h"

#include <utility>

#include "binding/brennvik_py.h"

namespace BPTools {

namespace bp = boost::python;

bool IsStr(PyObject* value) { return PyUnicode_Check(value) || PyBytes_Check(value); }
bool IsInt(PyObject* value) { return PyLong_Check(value); }
bool IsDict(PyObject* value) { return PyDict_Check(value); }

namespace {

std::string TypeOf(PyObject* value) { return Py_TYPE(value)->tp_name; }

std::string WithArticle(const std::string& type) {
    // find_first_of returning 0 means the first letter is a lowercase vowel: "int" gives "an int",
    // "dict" gives "a dict".
    return (type.find_first_of("aeiou") == 0 ? "an " : "a ") + type;
}

std::string Arguments(size_t count) { return std::to_string(count) + (count == 1 ? " argument" : " arguments"); }

}  // namespace

CallArguments::CallArguments(std::string name, Receiver receiver, std::initializer_list<Parameter> parameters)
    : name(std::move(name)), receiver(receiver), parameters(parameters) {}

std::string CallArguments::Usage() const {
    std::string usage = name + "(";
    for (size_t i = 0; i < parameters.size(); ++i) usage += (i > 0 ? ", " : "") + std::string(parameters[i].name);
    return usage + ")";
}

// "desc (str), config_file (str) and workers (int)"
std::string CallArguments::Listed() const {
    std::string listed;
    for (size_t i = 0; i < parameters.size(); ++i) {
        // Comma between items and "and" before the last; with one parameter no separator is
        // written.
        if (i > 0) listed += i + 1 == parameters.size() ? " and " : ", ";
        listed += std::string(parameters[i].name) + " (" + parameters[i].type + ")";
    }
    return listed;
}

std::string CallArguments::Refusal(const bp::tuple& args, const bp::dict& keywords) const {
    const size_t given = static_cast<size_t>(bp::len(args));
    size_t first = 0;
    if (receiver == Receiver::Object) {
        // A method called without a Brennvik as args[0] is named with what it was called on; given
        // == 0 means it was called on the class itself.
        if (given == 0 || !bp::extract<BrennvikPy&>(args[0]).check())
            return Usage() + " is called on a Brennvik object, as caller." + Usage() + ", not on " +
                   (given == 0 ? std::string("the class") : TypeOf(bp::object(args[0]).ptr())) + ".";
        first = 1;
    } else if (receiver == Receiver::Constructor) {
        // Skips the new object when Python passed it, so the counts below cover only the caller's
        // arguments.
        first = given > 0 ? 1 : 0;
    }

    const std::string takes =
        parameters.empty() ? Usage() + " takes no arguments"
                           : Usage() + " takes " + Arguments(parameters.size()) + ", " + Listed() + ", by position";
    if (bp::len(keywords) > 0) {
        std::string names;
        const bp::list keys = keywords.keys();
        for (bp::ssize_t i = 0; i < bp::len(keys); ++i) {
            const bp::object key = keys[i];
            names += (i > 0 ? ", '" : "'") + std::string(bp::extract<std::string>(bp::str(key))) + "'";
        }
        return takes + ": got " + (bp::len(keys) == 1 ? "the keyword argument " : "the keyword arguments ") +
               names + ".";
    }
    // first is 1 only when given > 0, so the subtraction cannot wrap; e.g. pass_data called with
    // no read has given 1, first 1, and reports "got 0".
    if (given - first != parameters.size()) return takes + ": got " + std::to_string(given - first) + ".";

    std::string wrong;
    for (size_t i = 0; i < parameters.size(); ++i) {
        PyObject* value = bp::object(args[first + i]).ptr();
        if (parameters[i].accepts(value)) continue;
        wrong += (wrong.empty() ? "" : "; ") + std::string(parameters[i].name) + " must be " +
                 WithArticle(parameters[i].type) + ", not " + TypeOf(value);
    }
    if (!wrong.empty()) return Usage() + ": " + wrong + ".";
    // Values of the named types that the typed function still did not take.
    std::string types;
    for (size_t i = first; i < given; ++i) types += (i > first ? ", " : "") + TypeOf(bp::object(args[i]).ptr());
    return takes + ": got " + types + ".";
}

bp::object CallArguments::Fallback() const {
    // A copy, so the raw function owns its CallArguments after this temporary is gone.
    const CallArguments call = *this;
    // The minimum of 0 arguments lets every call reach the lambda; the return after
    // throw_error_already_set is never reached.
    return bp::raw_function(
        [call](const bp::tuple& args, const bp::dict& keywords) -> bp::object {
            PyErr_SetString(PyExc_TypeError, call.Refusal(args, keywords).c_str());
            bp::throw_error_already_set();
            return bp::object();
        },
        0);
}

}  // namespace BPTools
