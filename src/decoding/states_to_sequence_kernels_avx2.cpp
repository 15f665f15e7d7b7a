/*
 * Builds the fused multiply-add kernel tables for k from 3 to 7, and wraps the matching finish
 * step, for calls made when the CPU reports AVX2 and FMA.
 */
#include "decoding/states_to_sequence_impl.h"

namespace BasecallCommon {
namespace s2s {

template <int K>
Kernels kernels_avx2() {
    return make_kernels<K, true>();
}

template Kernels kernels_avx2<3>();
template Kernels kernels_avx2<4>();
template Kernels kernels_avx2<5>();
template Kernels kernels_avx2<6>();
template Kernels kernels_avx2<7>();

void finish_avx2(float* acc, const signed char* codes, int length, float* qscores, float intercept, float slope) {
    finish<true>(acc, codes, length, qscores, intercept, slope);
}

}  // namespace s2s
}  // namespace BasecallCommon
