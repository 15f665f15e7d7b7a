#include "common/setting_checks.h"

#include <cmath>
#include <stdexcept>

#include "common/text_utils.h"

namespace Common {

namespace {

[[noreturn]] void Refuse(const std::string& key, const std::string& value, const std::string& why) {
    throw std::runtime_error("Invalid setting " + key + " = " + value + ": " + why);
}

}  // namespace

void RequireCount(long value, const std::string& key) {
    if (value < 0) Refuse(key, std::to_string(value), "a count must not be negative.");
}

void RequireAtLeast(long value, long least, const std::string& key) {
    if (value < least) Refuse(key, std::to_string(value), "must be at least " + std::to_string(least) + ".");
}

void RequireNotNegative(float value, const std::string& key) {
    if (!(value >= 0.0f)) Refuse(key, Sprintf("%g", value), "must not be negative.");
}

void RequireProbability(float value, const std::string& key) {
    if (!(value >= 0.0f && value <= 1.0f)) Refuse(key, Sprintf("%g", value), "a probability must lie within [0, 1].");
}

void RequireFinite(double value, const std::string& key) {
    if (!std::isfinite(value)) Refuse(key, Sprintf("%g", value), "must be a finite number.");
}

void RequireNumber(float value, const std::string& key) {
    if (std::isnan(value)) Refuse(key, Sprintf("%g", value), "must be a number.");
}

void RequireOneOf(const std::string& value, const std::vector<std::string>& words, const std::string& key) {
    for (const std::string& word : words)
        if (value == word) return;
    std::string list;
    for (const std::string& word : words) list += (list.empty() ? "'" : ", '") + word + "'";
    Refuse(key, "'" + value + "'", "must be one of " + list + ".");
}

void RequireChunkSizes(long maxEvents, long overlap, long leastMaxEvents, const std::string& section) {
    const std::string both = "Invalid settings " + section + ".max_events = " + std::to_string(maxEvents) + " and " +
                             section + ".overlap = " + std::to_string(overlap) + ": ";
    if (overlap < 0) Refuse(section + ".overlap", std::to_string(overlap), "overlap must not be negative.");
    if (maxEvents <= overlap) throw std::runtime_error(both + "max_events must be greater than overlap.");
    if (maxEvents < leastMaxEvents)
        throw std::runtime_error(both +
                                 "a read's chunks hold about max_events - overlap events, and a chunk is joined to "
                                 "the next only when it holds more than overlap / 2, so no chunk could be joined; "
                                 "with this overlap max_events must be at least " +
                                 std::to_string(leastMaxEvents) + ".");
}

}  // namespace Common
