#include "strands/median_mad.h"

#include <algorithm>
#include <cmath>

namespace Common {

namespace {
// A strict order even with values that are not numbers (they go last), so
// the selection stays well defined.
bool before(float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); }
}  // namespace

std::pair<float, float> median_mad(const float* values, size_t lo, size_t hi, std::vector<float>& scratch) {
    const size_t m = hi - lo, k = m / 2;
    scratch.assign(values + lo, values + hi);
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<long>(k), scratch.end(), before);
    const float median = scratch[k];
    for (size_t i = 0; i < m; ++i) scratch[i] = std::fabs(values[lo + i] - median);
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<long>(k), scratch.end(), before);
    return {median, scratch[k]};
}

}  // namespace Common
