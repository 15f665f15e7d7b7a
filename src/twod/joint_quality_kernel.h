#pragma once
// The joint posteriors along a decoded 2D path and their per-position base
// probabilities, built twice: baseline x86-64 (namespace Generic) and AVX2
// (namespace Avx2). Both give results identical to the plain loops: every
// sum is taken in state order, one path position per vector lane.

#include <cstdint>

namespace Basecall2D {
namespace Kernels {

struct JointRows {
    int rows;
    /// Per path position: the two posterior rows to multiply (contiguous
    /// states). A position with one strand pairs its row with a row of ones.
    const float* const* first;
    const float* const* second;
    /// Per path position: -1 where both strands give a row, so the product is
    /// rescaled to sum to one (unless that sum vanishes or is not finite); 0
    /// where the single strand's row is taken as it is.
    const int32_t* joint;
    /// Work space of joint_scratch_size<N>() floats, 32-byte aligned.
    float* scratch;
};

template <int N>
constexpr int joint_scratch_size() {
    return N * 8;
}

#define BV_JOINT_KERNEL_DECLARATIONS                                                          \
    /* quality: rows x 4k base probabilities, column 4p + b for base b at k-mer position p  \
       (from the last base); posteriors, when not null: the rows x N joint posteriors. */    \
    template <int N>                                                                          \
    void joint_quality(const JointRows& in, float* quality, float* posteriors);

namespace Generic {
BV_JOINT_KERNEL_DECLARATIONS
}
namespace Avx2 {
BV_JOINT_KERNEL_DECLARATIONS
}
#undef BV_JOINT_KERNEL_DECLARATIONS

}  // namespace Kernels
}  // namespace Basecall2D
