/*
 * Setting checks that each throw std::runtime_error through one formatter when a value falls
 * outside its range; numbers are printed with %g, words quoted.
 */
#include "common/setting_checks.h"

#include <cmath>
#include <stdexcept>

#include "common/text_utils.h"

namespace Common {

namespace {

// Marked noreturn so the checks need no return after calling it; value arrives already formatted.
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
    // Negated so NaN, which fails every comparison, is refused as well.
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

void RequireMaximum(double value, const std::string& key) {
    // For example 5 and inf pass, while -inf fails both tests.
    if (!(std::isfinite(value) || value > 0.0))  // nan and -inf
        Refuse(key, Sprintf("%g", value), "must be a finite number, or inf for no limit.");
}

void RequireOneOf(const std::string& value, const std::vector<std::string>& words, const std::string& key) {
    for (const std::string& word : words)
        if (value == word) return;
    std::string list;
    // Words {"a", "b"} give 'a', 'b'; with no words the list is empty and every value is refused.
    for (const std::string& word : words) list += (list.empty() ? "'" : ", '") + word + "'";
    Refuse(key, "'" + value + "'", "must be one of " + list + ".");
}

}  // namespace Common
