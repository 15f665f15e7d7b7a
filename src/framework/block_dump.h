#pragma once
// Dump writers for field types defined above framework: the file that defines
// such a type's dump adds it here from a static initialiser, so the dump of a
// block knows the type without framework including it.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/any.hpp>

#include "common/debug_output.h"
#include "common/vec_view.h"

namespace Framework {

/// Writes what follows the type name in the entry of a field of one type.
using FieldWriter = std::function<void(std::ostream&, const boost::any&)>;

/// Enters the writer of fields holding `type`; returns true, for use as a
/// static initialiser.
bool addFieldWriter(const std::type_info& type, FieldWriter write);

/// Enters the writer of fields held as std::shared_ptr<T>; a null pointer is
/// written as " = null" rather than handed to `write`.
template <typename T>
bool addSharedFieldWriter(void (*write)(std::ostream&, const T&)) {
    return addFieldWriter(typeid(std::shared_ptr<T>), [write](std::ostream& os, const boost::any& value) {
        const auto& held = boost::any_cast<const std::shared_ptr<T>&>(value);
        if (held)
            write(os, *held);
        else
            os << " = null";
    });
}

/// A vector's dump text: size, reserved capacity and values.
template <typename T>
std::string vectorText(const std::vector<T>& values) {
    Common::VecView<T> view;
    view.view(values);
    return Common::debugPrintVector(view, false, 2, static_cast<int>(values.capacity()));
}

}  // namespace Framework
