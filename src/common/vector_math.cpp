/*
 * Plain loops for the element-wise calls, plus the OpenBLAS thread-limit call, declared here by
 * hand with C linkage.
 */
#include "common/vector_math.h"

extern "C" void openblas_set_num_threads(int num_threads);

namespace Common {

void vsAdd(int n, const float* a, const float* b, float* y) {
    for (int i = 0; i < n; ++i) y[i] = a[i] + b[i];
}

void vsMul(int n, const float* a, const float* b, float* y) {
    for (int i = 0; i < n; ++i) y[i] = a[i] * b[i];
}

void SetMathThreadsOne() { openblas_set_num_threads(1); }

}  // namespace Common
