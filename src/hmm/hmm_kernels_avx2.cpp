// AVX2 + FMA build (compiled with -mavx2 -mfma) of the HMM kernels.

#include <cmath>
#include <cstdint>

#include "hmm/kernels.h"
#include "hmm/simd.h"

// The same headers are included again, with their definitions placed in Avx2, where simd.h gives
// 8-lane vectors with fused multiply-add.
#define BV_HMM_KERNEL_NS Avx2
#include "hmm/emission_kernel_impl.h"
#include "hmm/fb_kernel_impl.h"
#include "hmm/viterbi_kernel_impl.h"

namespace BasecallHMM {
namespace Kernels {
namespace Avx2 {

// Only 1024 and 4096 are emitted here, so a 64-state model must use the Generic build.
template bool forward_step<1024>(const FBParams&, const float*, const float*, float*, float*, float&, float&);
template bool backward_pass<1024>(const FBParams&, int, const float*, const float*, float*, float[3]);
template int viterbi_forward<1024>(const ViterbiInput&, int, int32_t*, float*, float*, float*);
template bool forward_step<4096>(const FBParams&, const float*, const float*, float*, float*, float&, float&);
template bool backward_pass<4096>(const FBParams&, int, const float*, const float*, float*, float[3]);
template int viterbi_forward<4096>(const ViterbiInput&, int, int32_t*, float*, float*, float*);

}  // namespace Avx2
}  // namespace Kernels
}  // namespace BasecallHMM
