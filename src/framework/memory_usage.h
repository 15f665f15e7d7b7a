#pragma once
// Byte estimates of data block values, from a fixed size per value type plus
// the reserved capacity of strings and vectors.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>

namespace Common {

class MemoryTracker {
public:
    MemoryTracker();

    // Estimate for one value, or -1 for a type the tracker does not know
    // (and for an empty value).
    int64_t MemUsageFromCast(const boost::any& value) const;

    // Estimate for a vector: its own 24 bytes plus every reserved slot.
    // Exists for T = int, signed char, long, float, std::string and
    // std::pair<int, int>.
    template <typename T>
    static uint64_t MemUsage(const std::vector<T>& values);

private:
    std::string boolName;
    std::string intName;
    std::string uintName;
    std::string ulongName;
    std::string longName;
    std::string floatName;
    std::string doubleName;
    std::string stringName;
    std::string sharedStringName;
    std::string sharedIntVectorName;
    std::string sharedCharVectorName;
    std::string sharedLongVectorName;
    std::string sharedFloatVectorName;
    std::string sharedStringVectorName;
    std::string strandSectionName;
    std::string sharedPairVectorName;
};

template <>
uint64_t MemoryTracker::MemUsage(const std::vector<std::string>& values);

}  // namespace Common
