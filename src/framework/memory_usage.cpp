/*
 * Estimates the bytes a block value takes by comparing the name of its held type with names the
 * tracker computes once in its constructor. Scalars count a fixed size, strings and vectors their
 * capacity, and shared pointers 28 bytes plus the object they point to. DataBlock::SizeInMemory
 * builds one tracker per call and uses it for every field.
 */
#include "framework/memory_usage.h"

#include <memory>
#include <typeinfo>
#include <utility>

#include "framework/flags.h"

namespace Common {

namespace {

std::string typeName(const std::type_info& type) {
    const char* name = type.name();
    // A leading '*' is dropped before names are compared, so names of the same type match whether
    // or not it is present.
    if (*name == '*') ++name;
    return name;
}

template <typename T>
std::string typeName() {
    return typeName(typeid(T));
}

uint64_t stringUsage(const std::string& s) {
    const uint64_t c = s.capacity();
    // Capacity, plus 8, plus one more byte when there is any capacity: capacity 15 gives 15 + 8 +
    // 1 = 24.
    return c + 8 + (c != 0 ? 1 : 0);
}

// 28 bytes for the shared pointer itself, plus the object when there is one.
template <typename T, typename Usage>
int64_t sharedUsage(const boost::any& value, Usage usage) {
    const auto& held = boost::any_cast<const std::shared_ptr<T>&>(value);
    return 28 + (held ? static_cast<int64_t>(usage(*held)) : 0);
}

template <typename T>
int64_t sharedVectorUsage(const boost::any& value) {
    // For example, a shared vector<float> of capacity 10, with 4-byte floats, gives 28 + 24 + 40 =
    // 92.
    return sharedUsage<std::vector<T>>(value, MemoryTracker::MemUsage<T>);
}

}  // namespace

template <typename T>
uint64_t MemoryTracker::MemUsage(const std::vector<T>& values) {
    return 24 + values.capacity() * sizeof(T);
}

template <>
uint64_t MemoryTracker::MemUsage(const std::vector<std::string>& values) {
    // Unused slots count 8 bytes each, and every held string counts its stringUsage. Capacity 3
    // holding one string of capacity 15 gives 24 + 2*8 + 24 = 64.
    uint64_t total = 24 + (values.capacity() - values.size()) * 8;
    for (const std::string& s : values) total += stringUsage(s);
    return total;
}

// The template body exists only in this file, so each vector type measured elsewhere needs its
// instantiation here.
template uint64_t MemoryTracker::MemUsage(const std::vector<int>&);
template uint64_t MemoryTracker::MemUsage(const std::vector<signed char>&);
template uint64_t MemoryTracker::MemUsage(const std::vector<long>&);
template uint64_t MemoryTracker::MemUsage(const std::vector<float>&);
template uint64_t MemoryTracker::MemUsage(const std::vector<std::pair<int, int>>&);

MemoryTracker::MemoryTracker()
    : boolName(typeName<bool>()),
      intName(typeName<int>()),
      uintName(typeName<unsigned int>()),
      ulongName(typeName<unsigned long>()),
      longName(typeName<long>()),
      floatName(typeName<float>()),
      doubleName(typeName<double>()),
      stringName(typeName<std::string>()),
      sharedStringName(typeName<std::shared_ptr<std::string>>()),
      sharedIntVectorName(typeName<std::shared_ptr<std::vector<int>>>()),
      sharedCharVectorName(typeName<std::shared_ptr<std::vector<signed char>>>()),
      sharedLongVectorName(typeName<std::shared_ptr<std::vector<long>>>()),
      sharedFloatVectorName(typeName<std::shared_ptr<std::vector<float>>>()),
      sharedStringVectorName(typeName<std::shared_ptr<std::vector<std::string>>>()),
      strandSectionName(typeName<Framework::StrandSection>()),
      sharedPairVectorName(typeName<std::shared_ptr<std::vector<std::pair<int, int>>>>()) {}

// The first matching name decides. Anything unmatched gives -1, including an empty any, whose type
// is void.
int64_t MemoryTracker::MemUsageFromCast(const boost::any& value) const {
    const std::string name = typeName(value.type());
    if (name == boolName) return 1;
    // StrandSection counts as 4 bytes, the size of its int underlying type.
    if (name == intName || name == uintName || name == floatName || name == strandSectionName) return 4;
    if (name == ulongName || name == longName || name == doubleName) return 8;
    if (name == stringName) return static_cast<int64_t>(stringUsage(boost::any_cast<const std::string&>(value)));
    if (name == sharedStringName) return sharedUsage<std::string>(value, stringUsage);
    if (name == sharedIntVectorName) return sharedVectorUsage<int>(value);
    if (name == sharedCharVectorName) return sharedVectorUsage<signed char>(value);
    if (name == sharedLongVectorName) return sharedVectorUsage<long>(value);
    if (name == sharedFloatVectorName) return sharedVectorUsage<float>(value);
    if (name == sharedStringVectorName) return sharedVectorUsage<std::string>(value);
    if (name == sharedPairVectorName) return sharedVectorUsage<std::pair<int, int>>(value);
    return -1;
}

}  // namespace Common
