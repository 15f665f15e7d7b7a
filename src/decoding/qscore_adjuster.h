#pragma once
// Linear recalibration of raw qscores: adjusted = max(1, intercept + slope x q).

namespace BasecallCommon {

struct QScoreAdjuster {
    float intercept;
    float slope;
};

}  // namespace BasecallCommon
