#pragma once
// The rule of a sampling rate (samples per second), the read's and a
// strand's alike: a positive finite number. Every time that a step turns
// into samples, and every event's dwell, is divided or multiplied by it.

#include <string>

namespace Common {

/// Throws std::invalid_argument "Field '<field>' must be a positive finite
/// number, not <rate>." for a rate that is not above 0 or not finite.
void CheckSamplingRate(float rate, const std::string& field);

}  // namespace Common
