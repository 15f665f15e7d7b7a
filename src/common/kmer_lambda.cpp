/*
 * Picks at run time between two builds of the same loop, one compiled for AVX2 and FMA and one for
 * the baseline instruction set.
 */
#include "common/kmer_lambda.h"

#include "common/cpu_dispatch.h"
#include "common/kmer_lambda_impl.h"

namespace Common {

namespace detail {
void inverse_gaussian_shape_baseline(const float* mean, float* lambda, size_t n) {
    inverse_gaussian_shape_loop(mean, lambda, n);
}
}  // namespace detail

void inverse_gaussian_shape(const float* mean, float* lambda, size_t n) {
    // The check runs on every call, so a processor without AVX2 and FMA only ever runs the
    // baseline build.
    if (cpu_has_avx2_fma())
        detail::inverse_gaussian_shape_avx2(mean, lambda, n);
    else
        detail::inverse_gaussian_shape_baseline(mean, lambda, n);
}

}  // namespace Common
