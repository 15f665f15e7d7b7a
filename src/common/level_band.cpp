#include "common/level_band.h"

#include <cmath>
#include <limits>
#include <utility>

#include "common/quantile.h"

namespace Common {

namespace {

void finite_values(const VecView<float>& values, std::vector<float>& work) {
    work.clear();
    for (int64_t i = 0; i < values.size; ++i)
        if (std::isfinite(values[i])) work.push_back(values[i]);
}

// The values of rank 10% and 90% of work's order; work must not be empty.
std::pair<float, float> tenth_and_ninetieth(std::vector<float>& work) {
    const float p10 = quantile(work, 0.1);
    return {p10, quantile(work, 0.9)};
}

}  // namespace

LevelBand level_band(const VecView<float>& levels, std::vector<float>& work, float least_width) {
    finite_values(levels, work);
    if (int64_t(work.size()) < kLevelBandMinLevels)
        return {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    const auto [p10, p90] = tenth_and_ninetieth(work);
    // A least width that is not a number leaves the range's own.
    const float width = p90 - p10 < least_width ? least_width : p90 - p10;
    return {p10 - 3.0f * width, p90 + 3.0f * width};
}

float percentile_width(const VecView<float>& values, std::vector<float>& work) {
    finite_values(values, work);
    if (work.empty()) return 0.0f;
    const auto [p10, p90] = tenth_and_ninetieth(work);
    return p90 - p10;
}

}  // namespace Common
