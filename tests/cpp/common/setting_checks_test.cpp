/*
 * Checks that the setting checks in Common pass good values and reject bad ones with a
 * runtime_error naming the key, the value and what is allowed. Each case pairs a check with the
 * message expected from ErrorOf; passing cases expect an empty message.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "common/setting_checks.h"
#include "error_of.h"

namespace {

// NaN fails every comparison, so these cases show that RequireNotNegative and RequireMaximum both
// refuse it.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

}  // namespace

// Negative zero passes RequireNotNegative. RequireMaximum takes +inf as no limit but refuses -inf,
// and the message prints non-finite values as inf and nan.
TEST(SettingChecks, BoundsNameTheKeyTheValueAndTheRange) {
    using namespace Common;
    const struct {
        std::function<void()> check;
        std::string message;
    } cases[] = {
        {[] { RequireAtLeast(1, 1, "s.window"); }, ""},
        {[] { RequireAtLeast(0, 1, "s.window"); }, "Invalid setting s.window = 0: must be at least 1."},
        {[] { RequireAtLeast(-1, 0, "s.cost"); }, "Invalid setting s.cost = -1: must be at least 0."},
        {[] { RequireNotNegative(0.0f, "s.time"); }, ""},
        {[] { RequireNotNegative(-0.0f, "s.time"); }, ""},
        {[] { RequireNotNegative(-0.25f, "s.time"); }, "Invalid setting s.time = -0.25: must not be negative."},
        {[] { RequireNotNegative(kNan, "s.time"); }, "Invalid setting s.time = nan: must not be negative."},
        {[] { RequireFinite(1e300, "s.level"); }, ""},
        {[] { RequireFinite(-std::numeric_limits<double>::infinity(), "s.level"); },
         "Invalid setting s.level = -inf: must be a finite number."},
        {[] { RequireMaximum(-2.5, "s.most"); }, ""},
        {[] { RequireMaximum(std::numeric_limits<double>::infinity(), "s.most"); }, ""},
        {[] { RequireMaximum(-std::numeric_limits<double>::infinity(), "s.most"); },
         "Invalid setting s.most = -inf: must be a finite number, or inf for no limit."},
        {[] { RequireMaximum(kNan, "s.most"); },
         "Invalid setting s.most = nan: must be a finite number, or inf for no limit."},
    };
    // Every case runs even after a mismatch, so one run lists all wrong messages.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf<std::runtime_error>(c.check), c.message);
}

// The match is exact and case-sensitive, and an empty word passes when it is listed. The message
// quotes the value and each allowed word in the given order.
TEST(SettingChecks, WordsNameTheKeyAndWhatItTakes) {
    using namespace Common;
    const struct {
        std::function<void()> check;
        std::string message;
    } cases[] = {
        {[] { RequireOneOf("pseudo", {"abasic", "pseudo"}, "h.mode"); }, ""},
        {[] { RequireOneOf("", {"x", ""}, "a.method"); }, ""},
        {[] { RequireOneOf("Pseudo", {"abasic", "pseudo"}, "h.mode"); },
         "Invalid setting h.mode = 'Pseudo': must be one of 'abasic', 'pseudo'."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf<std::runtime_error>(c.check), c.message);
}
