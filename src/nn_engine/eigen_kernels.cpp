/*
 * Returns the AVX2+FMA kernel table when Common::cpu_has_avx2_fma() holds, otherwise the baseline
 * table, choosing once.
 */
#include "common/cpu_dispatch.h"

#define EIGEN_KERNELS_VARIANT baseline
#include "nn_engine/eigen_kernels_impl.h"

namespace BasecallNN {
namespace eigen_kernels {

const Kernels& kernels() {
    static const Kernels& chosen = Common::cpu_has_avx2_fma() ? avx2::table : baseline::table;
    return chosen;
}

}  // namespace eigen_kernels
}  // namespace BasecallNN
