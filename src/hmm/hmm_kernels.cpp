// Baseline x86-64 build of the HMM kernels.

#include <cmath>
#include <cstdint>

#include "hmm/kernels.h"
#include "hmm/simd.h"

// Defining this before the three implementation headers places their definitions in Generic;
// because this unit is built without AVX2 flags, simd.h gives 4-lane SSE2 vectors here.
#define BV_HMM_KERNEL_NS Generic
#include "hmm/emission_kernel_impl.h"
#include "hmm/fb_kernel_impl.h"
#include "hmm/viterbi_kernel_impl.h"

namespace BasecallHMM {
namespace Kernels {
namespace Generic {

// This unit emits the kernels for 64, 1024 and 4096 states only, so a caller of the Generic build
// is limited to these sizes.
template bool forward_step<64>(const FBParams&, const float*, const float*, float*, float*, float&, float&);
template bool backward_pass<64>(const FBParams&, int, const float*, const float*, float*, float[3]);
template int viterbi_forward<64>(const ViterbiInput&, int, int32_t*, float*, float*, float*);
template bool forward_step<1024>(const FBParams&, const float*, const float*, float*, float*, float&, float&);
template bool backward_pass<1024>(const FBParams&, int, const float*, const float*, float*, float[3]);
template int viterbi_forward<1024>(const ViterbiInput&, int, int32_t*, float*, float*, float*);
template bool forward_step<4096>(const FBParams&, const float*, const float*, float*, float*, float&, float&);
template bool backward_pass<4096>(const FBParams&, int, const float*, const float*, float*, float[3]);
template int viterbi_forward<4096>(const ViterbiInput&, int, int32_t*, float*, float*, float*);

}  // namespace Generic
}  // namespace Kernels
}  // namespace BasecallHMM
