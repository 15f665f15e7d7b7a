// The text dump of a block: written after "Sending message:" in the message
// log and into the missing-field error.

#include "framework/block_dump.h"

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/debug_output.h"
#include "common/event_data.h"
#include "common/text_utils.h"
#include "framework/data_block.h"

namespace Framework {

namespace {

// Filled by static initialisers only, so dumps read it without a lock.
std::map<std::type_index, FieldWriter>& fieldWriters() {
    static std::map<std::type_index, FieldWriter> writers;
    return writers;
}

void writeEvents(std::ostream& os, const Common::EventData<Deep>& events) {
    os << " [" << events.size() << "]\n"
       << "    mean:   " << vectorText(events.mean) << '\n'
       << "    stdv:   " << vectorText(events.stdv) << '\n'
       << "    start:  " << vectorText(events.start) << '\n'
       << "    length: " << vectorText(events.length);
}

// Writes the value of a field held through a shared pointer; a null pointer
// is written as " = null" rather than dereferenced.
template <typename T, typename Writer>
bool writeShared(std::ostream& os, const boost::any& value, Writer write) {
    const auto* held = boost::any_cast<std::shared_ptr<T>>(&value);
    if (held == nullptr) return false;
    if (*held)
        write(**held);
    else
        os << " = null";
    return true;
}

// Writes what follows the type name in a field's entry.
void writeValue(std::ostream& os, const std::string& name, const boost::any& value) {
    if (const auto* v = boost::any_cast<int>(&value)) {
        os << " = " << *v;
    } else if (const auto* v = boost::any_cast<long>(&value)) {
        os << " = " << *v;
    } else if (const auto* v = boost::any_cast<unsigned long>(&value)) {
        os << " = " << *v;
    } else if (const auto* v = boost::any_cast<float>(&value)) {
        os << " = " << *v;
    } else if (const auto* v = boost::any_cast<bool>(&value)) {
        os << (*v ? " = true" : " = false");
    } else if (const auto* v = boost::any_cast<std::string>(&value)) {
        write_string(os, name, *v);
    } else if (const auto* v = boost::any_cast<StrandSection>(&value)) {
        os << " = ";
        os << printStrandSection(*v);
    } else if (const auto found = fieldWriters().find(value.type()); found != fieldWriters().end()) {
        found->second(os, value);
    } else {
        const auto vec = [&os](const auto& values) { os << vectorText(values); };
        writeShared<std::string>(os, value, [&](const std::string& s) { write_string(os, name, s); }) ||
            writeShared<std::vector<int>>(os, value, vec) || writeShared<std::vector<float>>(os, value, vec) ||
            writeShared<std::vector<std::string>>(os, value, vec) ||
            writeShared<Common::EventData<Deep>>(os, value, [&os](const auto& e) { writeEvents(os, e); });
    }
}

}  // namespace

bool addFieldWriter(const std::type_info& type, FieldWriter write) {
    fieldWriters().emplace(type, std::move(write));
    return true;
}

void write_string(std::ostream& os, const std::string& name, const std::string& value) {
    if (name == "log" || name == "message" || name == "read_id" || name == "sender" || name == "timestamp") {
        os << " = " << value;
        return;
    }
    os << " [" << value.size() << "," << " capacity " << value.capacity() << "]" << " = "
       << Common::trunc_long_str(value, 50);
}

std::ostream& operator<<(std::ostream& os, const DataBlock& block) {
    for (const auto& field : block) {
        const std::string& name = field.first;
        const boost::any& value = field.second;
        os << name << '\t' << Common::demangle(value.type().name());
        if (name == "flags") {
            // " = " stays in the stream when a "flags" of another type throws.
            os << " = ";
            os << printFlags(extract<unsigned int>(block, name));
        } else {
            writeValue(os, name, value);
        }
        os << std::endl;
    }
    return os;
}

}  // namespace Framework
