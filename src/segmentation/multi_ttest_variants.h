#pragma once
// The two instruction-set builds of the multi t-test detector, for callers
// that must pick one explicitly (the dispatching entry points pick at run
// time). The AVX2 build needs a CPU with AVX2.

#include <cstdint>

#include "segmentation/multi_ttest.h"

namespace Common {
namespace detail {

void event_detect_multi_ttest_generic(const float* raw, int64_t n, unsigned long window1, unsigned long window2,
                                      double threshold1, double threshold2, double peak_height,
                                      MultiTTestWorkspace& workspace, EventData<Deep>& out);
void event_detect_multi_ttest_avx2(const float* raw, int64_t n, unsigned long window1, unsigned long window2,
                                   double threshold1, double threshold2, double peak_height,
                                   MultiTTestWorkspace& workspace, EventData<Deep>& out);
void tstat_range_avx2(const double* sum, const double* sumsq, int64_t w, double r, int64_t lo, int64_t hi,
                      double* t);

}  // namespace detail
}  // namespace Common
