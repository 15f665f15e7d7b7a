/*
 * Implements the checked operations on CBLAS and element-wise helpers. Matrix products go to
 * cblas_sgemv and cblas_sgemm in row-major order, additions and products to vsAdd and vsMul, and
 * the fused multiply-add and normalisation run as plain loops. Every function compares sizes, and
 * where raw pointers reach a dense routine also strides, before writing, and throws
 * std::runtime_error on a mismatch. Views hold const pointers, so outputs are written through a
 * const_cast.
 */
#include "nn_engine/blas_ops.h"

#include <stdexcept>

#include "common/vector_math.h"

namespace Common {

namespace {
// Views expose const pointers, so writing an output view needs the const removed.
float* mut(const float* p) { return const_cast<float*>(p); }
}  // namespace

void matrixMultiply(VecView<float>& y, const VecView<float>& x, const MatView<float>& M) {
    if (M.cols != y.size || M.rows != x.size)
        throw std::runtime_error("Size mismatch error in matrixMultiply() function.");
    // CblasTrans on the rows x cols matrix computes M^T x, which gives the same numbers as the row
    // vector x times M; e.g. M 3 x 2 and x of length 3 give y of length 2. Beta 0 discards y's old
    // contents.
    cblas_sgemv(CblasRowMajor, CblasTrans, int(M.rows), int(M.cols), 1.0f, M.data, int(M.rowStride), x.data, 1, 0.0f,
                mut(y.data), 1);
}

void matrixMultiplyAdd(VecView<float>& y, const VecView<float>& x, const MatView<float>& M) {
    if (M.cols != y.size || M.rows != x.size)
        throw std::runtime_error("Size mismatch error in matrixMultiplyAdd() function.");
    // Beta 1 keeps y and adds x M onto it.
    cblas_sgemv(CblasRowMajor, CblasTrans, int(M.rows), int(M.cols), 1.0f, M.data, int(M.rowStride), x.data, 1, 1.0f,
                mut(y.data), 1);
}

void matrixMultiply(MatView<float>& C, const MatView<float>& A, const MatView<float>& B) {
    if (C.rows != A.rows || B.cols != C.cols || B.rows != A.cols)
        throw std::runtime_error("Size mismatch error in matrixMultiply() function.");
    // The leading dimensions are the views' row strides, so rows padded beyond their column count
    // are stepped over.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(C.rows), int(B.cols), int(B.rows), 1.0f, A.data,
                int(A.rowStride), B.data, int(B.rowStride), 0.0f, mut(C.data), int(C.rowStride));
}

void elementAdd(VecView<float>& y, const AlignedVector32& v) {
    // v's size is unsigned and is cast so that it can be compared with the view's signed size.
    if (int64_t(v.size()) != y.size) throw std::runtime_error("Size mismatch error in elementAdd() function.");
    if (y.stride != 1) throw std::runtime_error("Non-unit stride used in elementAdd() function.");
    // y is both an input and the output, so the sum is made in place.
    vsAdd(int(y.size), y.data, v.data(), mut(y.data));
}

void elementMultiply(VecView<float>& y, const VecView<float>& x) {
    if (x.size != y.size) throw std::runtime_error("Size mismatch error in elementMultiply() function.");
    if (y.stride != 1 || x.stride != 1) throw std::runtime_error("Non-unit stride used in elementMultiply() function.");
    vsMul(int(y.size), y.data, x.data, mut(y.data));
}

// The error texts of both forms name the operation "elementAddMultiply()".
void elementMultiplyAdd(VecView<float>& y, const VecView<float>& x, const AlignedVector32& v) {
    if (x.size != y.size || int64_t(v.size()) != y.size)
        throw std::runtime_error("Size mismatch error in elementAddMultiply() function.");
    if (y.stride != 1 || x.stride != 1)
        throw std::runtime_error("Non-unit stride used in elementAddMultiply() function.");
    float* out = mut(y.data);
    const float* a = x.data;
    const float* b = v.data();
    // Each out[i] keeps its old value plus the product; e.g. 1 + 2 * 3 = 7.
    for (int64_t i = 0; i < y.size; ++i) out[i] += a[i] * b[i];
}

void elementMultiplyAdd(VecView<float>& y, const VecView<float>& x, const VecView<float>& z) {
    if (x.size != y.size || z.size != y.size)
        throw std::runtime_error("Size mismatch error in elementAddMultiply() function.");
    if (y.stride != 1 || x.stride != 1 || z.stride != 1)
        throw std::runtime_error("Non-unit stride used in elementAddMultiply() function.");
    float* out = mut(y.data);
    const float* a = x.data;
    const float* b = z.data;
    for (int64_t i = 0; i < y.size; ++i) out[i] += a[i] * b[i];
}

void normalizeVector(VecView<float>& v) {
    if (v.stride != 1) throw std::runtime_error("Non-unit stride used in normalizeVector() function.");
    // e.g. v = (1, -3) gives a sum of 4 and a scale of 0.25, so v becomes (0.25, -0.75); an
    // all-zero v gives a scale of infinity, and 0 times infinity makes each element NaN.
    const float scale = 1.0f / cblas_sasum(int(v.size), v.data, 1);
    // Scaled here rather than by cblas_sscal: OpenBLAS treats a zero factor
    // as "set to zero", turning an overflowed (infinite) value into 0 instead
    // of the NaN that IEEE arithmetic gives.
    float* x = mut(v.data);
    for (int64_t i = 0; i < v.size; ++i) x[i] *= scale;
}

}  // namespace Common
