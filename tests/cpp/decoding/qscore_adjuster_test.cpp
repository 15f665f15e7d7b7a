/*
 * Tests RequireUsableAdjuster, which throws runtime_error naming the settings under the given
 * prefix when the intercept or slope is not finite. It also throws when the highest qscore the
 * pair can give exceeds 350: intercept + 60 × slope for a positive slope, or about the intercept
 * for a negative one.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "decoding/qscore_adjuster.h"
#include "error_of.h"

namespace {

// An adjuster that passes yields the empty string from ErrorOf.
std::string refusal(float intercept, float slope) {
    return ErrorOf<std::runtime_error>(
        [&] { BasecallCommon::RequireUsableAdjuster({intercept, slope}, "call_handler"); });
}

}  // namespace

TEST(QScoreAdjuster, RefusesAdjustersWhoseQscoresCannotBeMeant) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::string tooHigh =
        ": the qscore of the best-called base, intercept + 60 x slope, must be at most 350.";
    EXPECT_EQ(refusal(4.63f, 0.8f), "");
    EXPECT_EQ(refusal(-1000.0f, 0.0f), "");  // every qscore 1
    EXPECT_EQ(refusal(50.0f, 5.0f), "");     // exactly 350
    EXPECT_EQ(refusal(302.0f, 0.8f), "");    // 350 in single precision, as bases are scored
    const std::string intercept = "call_handler.qscore_adjuster_intercept";
    const std::string slope = "call_handler.qscore_adjuster_slope";
    EXPECT_EQ(refusal(inf, 1.0f), "Invalid setting " + intercept + " = inf: must be a finite number.");
    EXPECT_EQ(refusal(0.0f, -inf), "Invalid setting " + slope + " = -inf: must be a finite number.");
    // A negative slope is taken: every qscore lies in [1, intercept].
    EXPECT_EQ(refusal(30.0f, -0.5f), "");
    EXPECT_EQ(refusal(350.0f, -100.0f), "");
    // With slope -0.5, the bound falls on the intercept, and 350.5 is over 350.
    EXPECT_EQ(refusal(350.5f, -0.5f), "Invalid settings " + intercept + " = 350.5 and " + slope +
                                          " = -0.5: the qscore of the worst-called base, about the intercept with a "
                                          "negative slope, must be at most 350.");
    EXPECT_EQ(refusal(1e30f, 1.0f), "Invalid settings " + intercept + " = 1e+30 and " + slope + " = 1" + tooHigh);
    // -10 + 60 × 7 = 410, over 350.
    EXPECT_EQ(refusal(-10.0f, 7.0f), "Invalid settings " + intercept + " = -10 and " + slope + " = 7" + tooHigh);
    // In single precision, 302.01 + 48 lands above 350.
    EXPECT_EQ(refusal(302.01f, 0.8f), "Invalid settings " + intercept + " = 302.01 and " + slope + " = 0.8" + tooHigh);
}
