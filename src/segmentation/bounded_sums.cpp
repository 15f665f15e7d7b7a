/*
 * Scans samples for any beyond kSumBound, stopping at the first, and sums a range in double.
 */
#include "segmentation/bounded_sums.h"

namespace Common {

bool any_beyond_sum_bound(const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (beyond_sum_bound(x[i])) return true;
    return false;
}

// Samples enter unbounded here; begin >= end gives both sums zero.
RangeSums range_sums(const float* x, size_t begin, size_t end) {
    RangeSums out;
    for (size_t i = begin; i < end; ++i) {
        const double v = x[i];
        out.sum += v;
        out.sumsq += v * v;
    }
    return out;
}

}  // namespace Common
