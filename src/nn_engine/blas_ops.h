#pragma once
// Checked linear algebra over strided views for the BLAS back-end: each
// operation tests its operands' shapes (and density where raw pointers go to
// an element-wise routine) and throws before writing anything.

#include <vector>

#include "common/allocator.h"
#include "common/mat_view.h"
#include "common/vec_view.h"

namespace Common {

using AlignedVector32 = std::vector<float, Allocator<float, 32>>;

/// y = x M (row vector times matrix); y is overwritten.
void matrixMultiply(VecView<float>& y, const VecView<float>& x, const MatView<float>& M);
/// y = y + x M.
void matrixMultiplyAdd(VecView<float>& y, const VecView<float>& x, const MatView<float>& M);
/// C = A B; C is overwritten.
void matrixMultiply(MatView<float>& C, const MatView<float>& A, const MatView<float>& B);
/// y = y + v element-wise.
void elementAdd(VecView<float>& y, const AlignedVector32& v);
/// y = y * x element-wise.
void elementMultiply(VecView<float>& y, const VecView<float>& x);
/// y = y + x * v element-wise.
void elementMultiplyAdd(VecView<float>& y, const VecView<float>& x, const AlignedVector32& v);
/// y = y + x * z element-wise.
void elementMultiplyAdd(VecView<float>& y, const VecView<float>& x, const VecView<float>& z);
/// v = v / sum(|v|).
void normalizeVector(VecView<float>& v);

}  // namespace Common
