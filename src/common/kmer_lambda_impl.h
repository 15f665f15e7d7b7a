#pragma once
// Loop body shared by the instruction-set variants of inverse_gaussian_shape;
// compiled once per variant so each gets its own vectorisation. Internal
// linkage keeps the linker from merging the AVX2 copy into the baseline.

#include <cstddef>

namespace Common {
namespace detail {
namespace {

inline void inverse_gaussian_shape_loop(const float* __restrict mean, float* __restrict lambda, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float m = mean[i], s = lambda[i];
        lambda[i] = (m * m * m) / (s * s);
    }
}

}  // namespace
}  // namespace detail
}  // namespace Common
