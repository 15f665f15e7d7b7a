/*
 * Reads a section's first_index and last_index into an IndexRange and decides whether the range is
 * used. Both must be integers of at least 0, with last not below first; otherwise unusedBecause
 * holds the reason, and a first_index problem takes precedence over a last_index one. keysGiven
 * tells a section naming neither key apart from one with a bad range.
 */
#include "barcoding/index_range.h"

#include <boost/property_tree/ptree.hpp>

namespace Barcoding {

namespace {

// One end of the range: -1 when missing or not an int, and what that reads
// as in a message.
int ReadEnd(const boost::property_tree::ptree& section, const char* key, std::string& problem) {
    // Reading the text first tells a missing key apart from one that is present but not an
    // integer; a negative value is still returned.
    const auto text = section.get_optional<std::string>(key);
    const auto value = section.get_optional<int>(key);
    if (!text)
        problem = std::string(key) + " is not given";
    else if (!value)
        problem = std::string(key) + " = '" + *text + "' is not an integer";
    else if (*value < 0)
        problem = std::string(key) + " = " + std::to_string(*value) + " is below 0";
    return value ? *value : -1;
}

}  // namespace

IndexRange ReadIndexRange(const boost::property_tree::ptree& section) {
    IndexRange range;
    range.keysGiven = section.count("first_index") > 0 || section.count("last_index") > 0;
    if (!range.keysGiven) {
        range.unusedBecause = "neither is given";
        return range;
    }
    std::string firstProblem, lastProblem;
    range.first = ReadEnd(section, "first_index", firstProblem);
    range.last = ReadEnd(section, "last_index", lastProblem);
    if (!firstProblem.empty() || !lastProblem.empty())
        range.unusedBecause = firstProblem.empty() ? lastProblem : firstProblem;
    else if (range.last < range.first)
        range.unusedBecause = "last_index = " + std::to_string(range.last) + " is below first_index = " +
                              std::to_string(range.first);
    range.used = range.unusedBecause.empty();
    return range;
}

}  // namespace Barcoding
