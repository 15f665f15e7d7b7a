#pragma once
// Inverse-Gaussian shape of a k-mer model's event spread, in place:
// lambda[i] = mean[i]^3 / stdv[i]^2 (stdv is read from lambda).

#include <cstddef>

namespace Common {

void inverse_gaussian_shape(const float* mean, float* lambda, size_t n);

namespace detail {
void inverse_gaussian_shape_baseline(const float* mean, float* lambda, size_t n);
void inverse_gaussian_shape_avx2(const float* mean, float* lambda, size_t n);
}  // namespace detail

}  // namespace Common
