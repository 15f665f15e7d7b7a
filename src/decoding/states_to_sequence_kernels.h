#pragma once
// Kernels of StatesToSequence, built twice: once for the baseline target and
// once (states_to_sequence_avx2.cpp) with AVX2 and fused multiply-adds. They
// work on raw pointers only, so neither build shares inline library code with
// the other.

#include <cstdint>

namespace BasecallCommon {
namespace s2s {

// One event walk over raw storage. acc == nullptr walks the emission only.
struct WalkArgs {
    const int* states;
    int64_t stateStride;
    const signed char* moves;
    int64_t moveStride;
    const float* quality;
    int64_t rowStride;
    int64_t colStride;
    const float* weights;
    int64_t weightStride;
    signed char* codes;
    float* acc;
};

struct Kernels {
    // Events begin .. end - 1; count is the number of bases emitted before
    // begin, the new count is returned.
    int (*walk)(const WalkArgs& args, int begin, int end, int count);
    void (*contribute)(float* acc, const float* row, int64_t colStride, const int* positions, float weight);
};

template <int K>
Kernels kernels_baseline();
template <int K>
Kernels kernels_avx2();

// Floor, per-base normalisation, raw qscores and their adjustment.
void finish_baseline(float* acc, const signed char* codes, int length, float* qscores, float intercept, float slope);
void finish_avx2(float* acc, const signed char* codes, int length, float* qscores, float intercept, float slope);

}  // namespace s2s
}  // namespace BasecallCommon
