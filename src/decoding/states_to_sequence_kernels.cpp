/*
 * Builds the baseline kernel tables, with plain multiply-adds, for k from 3 to 7, and wraps the
 * matching finish step for the dispatcher in states_to_sequence.cpp.
 */
#include "decoding/states_to_sequence_impl.h"

namespace BasecallCommon {
namespace s2s {

template <int K>
Kernels kernels_baseline() {
    return make_kernels<K, false>();
}

template Kernels kernels_baseline<3>();
template Kernels kernels_baseline<4>();
template Kernels kernels_baseline<5>();
template Kernels kernels_baseline<6>();
template Kernels kernels_baseline<7>();

void finish_baseline(float* acc, const signed char* codes, int length, float* qscores, float intercept, float slope) {
    finish<false>(acc, codes, length, qscores, intercept, slope);
}

}  // namespace s2s
}  // namespace BasecallCommon
