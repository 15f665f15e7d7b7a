#include "segmentation/bounded_sums.h"

namespace Common {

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
