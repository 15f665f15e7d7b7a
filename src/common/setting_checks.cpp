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

}  // namespace Common
