#pragma once
// Entry points of the vectorised HMM kernels. Each exists twice: in namespace
// Generic (baseline x86-64) and in namespace Avx2 (AVX2 + FMA, 1024 and 4096
// states only); callers choose with Common::cpu_has_avx2_fma().

#include <cstdint>

namespace BasecallHMM {
namespace Kernels {

/// Transition weights of one forward-backward pass; ignore = ignore_prob x ignore_penalty.
struct FBParams {
    float stay, step, skip, slip, ignore;
};

/// Move weights of one Viterbi decode; simple = unit stay, step and skip
/// weights and lowest-index wins within a predecessor group.
struct ViterbiInput {
    const float* emis;        // element (e, s) at emis[e * emisRow + s * emisCol]
    int64_t emisRow, emisCol;
    const float* trans;       // per-event stay/step/skip rows, or null
    int64_t transRow, transCol;
    int transRows;
    float stay, step, skip, slip;
    bool simple;
};

#define BV_HMM_KERNEL_DECLARATIONS                                                                               \
    /* One forward event: prev is the rescaled forward vector of the previous event. */                          \
    template <int N>                                                                                              \
    bool forward_step(const FBParams& p, const float* prev, const float* e, float* post, float* fwd, float& scale, \
                      float& weight);                                                                             \
    /* The backward pass with the final posterior normalisation; adds the expected counts. */                    \
    template <int N>                                                                                              \
    bool backward_pass(const FBParams& p, int n, const float* emission, const float* forward, float* posterior,   \
                       float counts[3]);                                                                          \
    /* The Viterbi recursion: fills the trace (n x N), the final normalised scores and either the log sum       \
       (matrix decode) or the per-event normalisers; returns -1, or the index of the failing event. */          \
    template <int N>                                                                                              \
    int viterbi_forward(const ViterbiInput& in, int n, int32_t* trace, float* finalScores, float* logSum,         \
                        float* normalisers);                                                                      \
    /* Emission row of one event (see Emission::GetEmissions); tables are the eight per-state arrays. */        \
    void emission_row(int n, const float* tables, float mean, float stdv, bool useNoise, bool logSpace, float* out); \
    /* Multiplies each of rows rows of N floats by its weight. */                                                 \
    void scale_rows(int rows, int cols, int64_t rowStride, float* data, const float* weights, int64_t wStride);

namespace Generic {
BV_HMM_KERNEL_DECLARATIONS
}
namespace Avx2 {
BV_HMM_KERNEL_DECLARATIONS
}

#undef BV_HMM_KERNEL_DECLARATIONS

}  // namespace Kernels
}  // namespace BasecallHMM
