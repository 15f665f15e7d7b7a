#pragma once

// Checks of module settings at construction. A value outside its range would
// not fail where it is read but spoil every read later (or none visibly), so
// it is refused by its configuration key: "Invalid setting <key> = <value>: ...".

#include <string>
#include <vector>

namespace Common {

// A count of events, bases or samples: at least 0.
void RequireCount(long value, const std::string& key);

// A whole number with a lower bound (a window of at least one sample, a cost
// of at least 1): "must be at least <least>".
void RequireAtLeast(long value, long least, const std::string& key);

// A quantity that cannot be negative (a duration, a cost, a factor above a
// level): 0 or more; not a number is refused.
void RequireNotNegative(float value, const std::string& key);

// A probability: within [0, 1]; not a number is refused.
void RequireProbability(float value, const std::string& key);

// A quantity (level, factor, time): a finite number.
void RequireFinite(double value, const std::string& key);

// A threshold: any number, infinities included (they switch the test off or
// make it refuse everything); not a number is refused.
void RequireNumber(float value, const std::string& key);

// A maximum: a finite number, or inf for no limit.
void RequireMaximum(double value, const std::string& key);

// A setting that takes one of a set of words: "must be one of '<word>', ...".
void RequireOneOf(const std::string& value, const std::vector<std::string>& words, const std::string& key);

}  // namespace Common
