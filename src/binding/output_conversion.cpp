// Framework::DataBlock -> Python dict, one entry per field through a fixed
// chain of held types. Every Python value is a copy.

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "binding/bp_tools.h"
#include "binding/brennvik_py.h"
#include "binding/py_text.h"
#include "common/text_utils.h"

namespace bp = boost::python;

namespace {

using BPTools::Utf8ToStr;

// The payload of a shared-pointer field; a null pointer cannot become a Python value.
template <typename T>
const T& Payload(const std::shared_ptr<T>& ptr, const std::string& key) {
    // Each shared-pointer branch passes its key here, so the refusal names the field whose pointer
    // is null.
    if (!ptr) throw std::runtime_error("Null value for key " + key + " in DataBlock. Cannot convert to python type.");
    return *ptr;
}

template <typename T>
bool Holds(const boost::any& value) {
    // The match is on the exact held type, so an int field never matches Holds<long>. A held type
    // not listed below reaches the final throw.
    return value.type() == typeid(T);
}

template <typename T>
bp::object SharedVectorToNumpy(const Framework::DataBlock& block, const std::string& key) {
    // The shared pointer is read first, and a null one is refused by Payload before any NumPy
    // conversion.
    const auto values = Framework::extract<std::shared_ptr<std::vector<T>>>(block, key);
    return BPTools::vector_to_numpy<T>(Payload(values, key));
}

template <typename T>
bp::object Scalar(const Framework::DataBlock& block, const std::string& key) {
    return bp::object(Framework::extract<T>(block, key));
}

// The held type of each field picks exactly one branch below. Scalars become Python numbers or
// bools, strings and strand sections become str, and vectors become NumPy arrays.
bp::object FieldToPython(const Framework::DataBlock& block, const std::string& key, const boost::any& value) {
    using Framework::extract;
    if (Holds<bool>(value)) return Scalar<bool>(block, key);
    if (Holds<int>(value)) return Scalar<int>(block, key);
    if (Holds<unsigned int>(value)) return Scalar<unsigned int>(block, key);
    if (Holds<long>(value)) return Scalar<long>(block, key);
    if (Holds<unsigned long>(value)) return Scalar<unsigned long>(block, key);
    // The float is widened exactly, so Python sees the single-precision value.
    if (Holds<float>(value)) return bp::object(static_cast<double>(extract<float>(block, key)));
    if (Holds<double>(value)) return Scalar<double>(block, key);
    // Both the plain and the shared string go through Utf8ToStr, so bytes that are not UTF-8
    // become U+FFFD and never fail the conversion.
    if (Holds<std::string>(value)) return Utf8ToStr(extract<std::string>(block, key));
    if (Holds<std::shared_ptr<std::string>>(value))
        return Utf8ToStr(Payload(extract<std::shared_ptr<std::string>>(block, key), key));
    // A strand section becomes the text printStrandSection gives for it, not a number.
    if (Holds<Framework::StrandSection>(value))
        return Utf8ToStr(Framework::printStrandSection(extract<Framework::StrandSection>(block, key)));
    // Each numeric vector kind needs its own line, because the element type must match exactly. A
    // vector of an element type not listed here reaches the final throw.
    if (Holds<std::shared_ptr<std::vector<int>>>(value)) return SharedVectorToNumpy<int>(block, key);
    if (Holds<std::shared_ptr<std::vector<signed char>>>(value)) return SharedVectorToNumpy<signed char>(block, key);
    if (Holds<std::shared_ptr<std::vector<unsigned char>>>(value)) return SharedVectorToNumpy<unsigned char>(block, key);
    if (Holds<std::shared_ptr<std::vector<short>>>(value)) return SharedVectorToNumpy<short>(block, key);
    if (Holds<std::shared_ptr<std::vector<unsigned short>>>(value))
        return SharedVectorToNumpy<unsigned short>(block, key);
    if (Holds<std::shared_ptr<std::vector<unsigned int>>>(value)) return SharedVectorToNumpy<unsigned int>(block, key);
    if (Holds<std::shared_ptr<std::vector<long>>>(value)) return SharedVectorToNumpy<long>(block, key);
    if (Holds<std::shared_ptr<std::vector<unsigned long>>>(value)) return SharedVectorToNumpy<unsigned long>(block, key);
    if (Holds<std::shared_ptr<std::vector<float>>>(value)) return SharedVectorToNumpy<float>(block, key);
    if (Holds<std::shared_ptr<std::vector<double>>>(value)) return SharedVectorToNumpy<double>(block, key);
    if (Holds<std::shared_ptr<std::vector<std::pair<int, int>>>>(value)) {
        const auto& pairs = Payload(extract<std::shared_ptr<std::vector<std::pair<int, int>>>>(block, key), key);
        // The vector of pairs goes through a VecView to the two-type overload of vector_to_numpy,
        // which the plain vectors above do not use.
        Common::VecView<std::pair<int, int>> view;
        view.view(pairs);
        return BPTools::vector_to_numpy<int, int>(view);
    }
    // The demangled name of the held type tells which C++ type has no branch above.
    throw std::runtime_error("Unrecognized type '" + Common::demangle(value.type().name()) + "' for key " + key +
                             " in DataBlock. Cannot convert to python type.");
}

}  // namespace

void BrennvikPy::DataBlockToDict(const Framework::DataBlock& block, bp::dict& dict) {
    // The dict is filled field by field. If a field throws, the dict keeps the entries already
    // added before it.
    for (const auto& field : block) {
        const bp::object value = FieldToPython(block, field.first, field.second);
        // Keys also go through Utf8ToStr, so a field name with bytes that are not UTF-8 still
        // becomes a str key.
        dict[Utf8ToStr(field.first)] = value;
    }
}
