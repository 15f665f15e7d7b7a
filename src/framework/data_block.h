#pragma once
// The record that travels between modules, serves as a module's settings and
// crosses the Python boundary: field names mapped to values of any type, read
// back only as exactly the type they were stored with.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <boost/any.hpp>

#include "framework/flags.h"

namespace Framework {

class DataBlock : public std::map<std::string, boost::any> {
public:
    template <typename T>
    T get(const std::string& key, const T& defaultValue) const;

    bool HasField(const std::string& key) const { return find(key) != end(); }

    // Byte estimate of the block and everything its fields hold.
    int64_t SizeInMemory() const;
};

// The dump: one entry per field, in name order.
std::ostream& operator<<(std::ostream& os, const DataBlock& block);

// Raised for an absent field; names the field so that a caller that knows
// where the field comes from (a configuration key) can say so.
class MissingField : public std::runtime_error {
public:
    MissingField(const std::string& field_, const std::string& text) : std::runtime_error(text), field(field_) {}
    std::string field;
};

namespace detail {
[[noreturn]] void throwMissingField(const DataBlock& block, const std::string& key);
[[noreturn]] void throwConversion(const std::string& key, const std::type_info& requested,
                                  const std::type_info& actual);
[[noreturn]] void throwShortConversion(const std::string& key);
}  // namespace detail

// The field's value as exactly T; throws when the field is absent or holds
// another type (or nothing).
template <typename T>
T extract(const DataBlock& block, const std::string& key) {
    const auto it = block.find(key);
    if (it == block.end()) detail::throwMissingField(block, key);
    try {
        return boost::any_cast<T>(it->second);
    } catch (...) {
        // Also a failure while copying the value becomes the conversion error.
        detail::throwConversion(key, typeid(T), it->second.type());
    }
}

// As above, but an absent field gives defaultValue.
template <typename T>
T extract(const DataBlock& block, const std::string& key, const T& defaultValue) {
    const auto it = block.find(key);
    if (it == block.end()) return defaultValue;
    try {
        return boost::any_cast<T>(it->second);
    } catch (...) {
        detail::throwShortConversion(key);
    }
}

template <typename T>
T DataBlock::get(const std::string& key, const T& defaultValue) const {
    if (!HasField(key)) return defaultValue;
    return Framework::extract<T>(*this, key);  // not std::map::extract
}

}  // namespace Framework
