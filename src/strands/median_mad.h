#pragma once
// Median and median absolute deviation of a window of values.

#include <cstddef>
#include <utility>
#include <vector>

namespace Common {

/// (median, m.a.d.) of values[lo, hi): with k = m / 2 for m = hi - lo values,
/// the median is the k-th smallest value (the upper middle for an even m, not
/// an average) and the m.a.d. the k-th smallest |value - median|, unscaled.
/// The scratch vector is reused; the input is not reordered. Needs hi > lo.
std::pair<float, float> median_mad(const float* values, size_t lo, size_t hi, std::vector<float>& scratch);

}  // namespace Common
