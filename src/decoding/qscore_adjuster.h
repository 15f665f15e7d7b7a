#pragma once
// Linear recalibration of raw qscores: adjusted = max(1, intercept + slope x q).

#include <string>

namespace BasecallCommon {

struct QScoreAdjuster {
    float intercept;
    float slope;
};

// The highest raw qscore: a base's error is taken as at least 1e-6.
constexpr float kMaxRawQscore = 60.0f;

// The highest adjusted qscore an adjuster may give. A base's error
// probability 10^(-q/10) is a single-precision number only up to q of about
// 380, and a read whose bases all score above that has error 0 and an
// infinite mean qscore.
constexpr float kMaxAdjustedQscore = 350.0f;

// Refuses an adjuster with a setting that is not finite or an adjusted
// qscore above kMaxAdjustedQscore for some raw qscore in [0, kMaxRawQscore]
// (a negative slope is taken: the rule holds for any), naming the settings
// "<section>.qscore_adjuster_intercept" and "<section>.qscore_adjuster_slope".
void RequireUsableAdjuster(const QScoreAdjuster& adjuster, const std::string& section);

}  // namespace BasecallCommon
