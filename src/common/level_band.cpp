#include "common/level_band.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Common {

LevelBand level_band(const VecView<float>& levels, std::vector<float>& work) {
    work.clear();
    for (int64_t i = 0; i < levels.size; ++i)
        if (std::isfinite(levels[i])) work.push_back(levels[i]);
    if (work.empty()) return {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    // Value of rank p of the order (nearest rank below), by selection.
    const auto rank = [&](double p) {
        const auto at = work.begin() + long(p * double(work.size() - 1));
        std::nth_element(work.begin(), at, work.end());
        return *at;
    };
    const float p10 = rank(0.1), p90 = rank(0.9), width = p90 - p10;
    return {p10 - 3.0f * width, p90 + 3.0f * width};
}

}  // namespace Common
