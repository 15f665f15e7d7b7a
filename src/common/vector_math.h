#pragma once
// The vector-math calls the numeric code uses beyond standard CBLAS:
// element-wise add and multiply, and the one-thread limit of the BLAS library.
// The standard cblas_* calls come from <cblas.h> (OpenBLAS); nothing else in
// the project calls OpenBLAS-specific functions.

#include <cblas.h>

namespace Common {

/// y[i] = a[i] + b[i] for i < n; y may alias a or b.
void vsAdd(int n, const float* a, const float* b, float* y);

/// y[i] = a[i] * b[i] for i < n; y may alias a or b.
void vsMul(int n, const float* a, const float* b, float* y);

/// Limits the BLAS library to one thread of its own, process-wide.
void SetMathThreadsOne();

}  // namespace Common
