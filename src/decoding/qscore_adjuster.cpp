#include "decoding/qscore_adjuster.h"

#include <cmath>
#include <stdexcept>

#include "common/setting_checks.h"
#include "common/text_utils.h"

namespace BasecallCommon {

void RequireUsableAdjuster(const QScoreAdjuster& adjuster, const std::string& section) {
    const std::string intercept = section + ".qscore_adjuster_intercept";
    const std::string slope = section + ".qscore_adjuster_slope";
    Common::RequireFinite(adjuster.intercept, intercept);
    Common::RequireFinite(adjuster.slope, slope);
    // The highest adjusted qscore is that of the best-called base, or with a
    // negative slope that of the worst-called one, whose raw qscore is about
    // 0. In single precision, as bases are scored: the decimal settings of
    // an edge (302 and 0.8) then meet it instead of passing it by a rounding.
    if (adjuster.slope < 0 && adjuster.intercept > kMaxAdjustedQscore)
        throw std::runtime_error(Common::Sprintf(
            "Invalid settings %s = %g and %s = %g: the qscore of the worst-called base, about the intercept with a "
            "negative slope, must be at most %g.",
            intercept.c_str(), double(adjuster.intercept), slope.c_str(), double(adjuster.slope),
            double(kMaxAdjustedQscore)));
    if (std::fma(adjuster.slope, kMaxRawQscore, adjuster.intercept) > kMaxAdjustedQscore)
        throw std::runtime_error(Common::Sprintf(
            "Invalid settings %s = %g and %s = %g: the qscore of the best-called base, intercept + %g x slope, "
            "must be at most %g.",
            intercept.c_str(), double(adjuster.intercept), slope.c_str(), double(adjuster.slope),
            double(kMaxRawQscore), double(kMaxAdjustedQscore)));
}

}  // namespace BasecallCommon
