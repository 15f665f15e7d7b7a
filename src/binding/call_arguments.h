#pragma once
// Calls of the module's functions with arguments they do not take.
// Boost.Python answers such a call with the C++ signature it could not match;
// each call also gets a fallback, tried only when its typed function did not
// match, that raises a TypeError in Python words: the call, the arguments and
// the Python types they take.

#include <initializer_list>
#include <string>
#include <vector>

#include <boost/python.hpp>

namespace BPTools {

/// One argument of a call: its name, the Python type it takes, and whether a
/// value is of that type as the typed function's converter sees it.
struct Parameter {
    const char* name;
    const char* type;
    bool (*accepts)(PyObject* value);
};

bool IsStr(PyObject* value);   // str, or bytes taken as its bytes
bool IsInt(PyObject* value);   // int, bool included
bool IsDict(PyObject* value);  // dict or a subclass of it

/// What a call's first positional argument is.
enum class Receiver {
    None,         // a module function or a static method: every argument is the caller's
    Constructor,  // the new object, which Python passes itself
    Object,       // the Brennvik object a method is called on
};

class CallArguments {
public:
    CallArguments(std::string name, Receiver receiver, std::initializer_list<Parameter> parameters);

    /// A function to register under the call's name before its typed
    /// function, so that Boost.Python tries it only when that did not match.
    boost::python::object Fallback() const;

    /// The TypeError's text for these positional and keyword arguments.
    std::string Refusal(const boost::python::tuple& args, const boost::python::dict& keywords) const;

private:
    std::string Usage() const;
    std::string Listed() const;

    std::string name;
    Receiver receiver;
    std::vector<Parameter> parameters;
};

}  // namespace BPTools
