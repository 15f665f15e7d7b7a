/*
 * Sums n unsigned counts in index order; overflow wraps, and n of zero gives 0.
 */
#include "decoding/dwell_sum.h"

namespace BasecallCommon {

unsigned long sum_dwells_avx2(const unsigned long* dwells, size_t n) {
    unsigned long total = 0;
    for (size_t i = 0; i < n; ++i) total += dwells[i];
    return total;
}

}  // namespace BasecallCommon
