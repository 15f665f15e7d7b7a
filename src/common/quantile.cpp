/*
 * Selects one order statistic in place with std::nth_element, leaving values partially reordered
 * around it.
 */
#include "common/quantile.h"

#include <algorithm>

namespace Common {

float quantile(std::vector<float>& values, double p) {
    const auto at = values.begin() + long(p * double(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

}  // namespace Common
