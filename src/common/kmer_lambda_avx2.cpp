/*
 * The AVX2 build of the shared loop, which the dispatcher calls only on processors reporting AVX2
 * and FMA.
 */
#include "common/kmer_lambda.h"
#include "common/kmer_lambda_impl.h"

namespace Common {
namespace detail {

void inverse_gaussian_shape_avx2(const float* mean, float* lambda, size_t n) {
    inverse_gaussian_shape_loop(mean, lambda, n);
}

}  // namespace detail
}  // namespace Common
