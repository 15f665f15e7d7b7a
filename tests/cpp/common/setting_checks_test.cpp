#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "common/setting_checks.h"

namespace {

// The message of the check's refusal, or "" when it accepts.
std::string refusal(const std::function<void()>& check) {
    try {
        check();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

}  // namespace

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
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.check), c.message);
}

TEST(SettingChecks, WordsAndChunkSizesNameTheKeysAndWhatTheyTake) {
    using namespace Common;
    const std::string both = "Invalid settings c.max_events = ";
    const struct {
        std::function<void()> check;
        std::string message;
    } cases[] = {
        {[] { RequireOneOf("pseudo", {"abasic", "pseudo"}, "h.mode"); }, ""},
        {[] { RequireOneOf("", {"x", ""}, "a.method"); }, ""},
        {[] { RequireOneOf("Pseudo", {"abasic", "pseudo"}, "h.mode"); },
         "Invalid setting h.mode = 'Pseudo': must be one of 'abasic', 'pseudo'."},
        {[] { RequireChunkSizes(100, 50, 76, "c"); }, ""},
        {[] { RequireChunkSizes(76, 50, 76, "c"); }, ""},
        {[] { RequireChunkSizes(75, 50, 76, "c"); },
         both + "75 and c.overlap = 50: a read's chunks hold about max_events - overlap events, and a chunk is "
                "joined to the next only when it holds more than overlap / 2, so no chunk could be joined; with "
                "this overlap max_events must be at least 76."},
        {[] { RequireChunkSizes(50, 50, 76, "c"); },
         both + "50 and c.overlap = 50: max_events must be greater than overlap."},
        {[] { RequireChunkSizes(10, -1, 0, "c"); }, "Invalid setting c.overlap = -1: overlap must not be negative."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.check), c.message);
}
