#pragma once
// The layer interface of both back-ends. Rows are time steps, columns are
// features; a layer reads one ping-pong buffer of its runner and writes the
// other, borrowing the runner's scratch. Layers are immutable once built, so
// one model's layers run on many threads at once.

#include <Eigen/Core>

#include "common/mat_view.h"

namespace BasecallNN {

using EigenMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
/// Row-major float matrix over memory the layer does not own, any row stride.
using EigenMap = Eigen::Map<EigenMatrix, 0, Eigen::OuterStride<Eigen::Dynamic>>;

/// The smallest multiple of 8 not below n: BLAS rows start on 32-byte boundaries.
inline int roundup8(int n) { return (n + 7) / 8 * 8; }

class EigenLayer {
public:
    int nIn = 0;
    int nOut = 0;

    virtual ~EigenLayer() = default;
    /// Computes every row of `in` into `out`; `out` is re-seated over its own
    /// data with the layer's output shape.
    virtual void Run(const EigenMap& in, EigenMap& out, float* scratch) const = 0;
    virtual long GetTempDataSize(int /*rows*/) const { return 0; }
    virtual int GetRowsOut(int rowsIn) const { return rowsIn; }
};

class CblasLayer {
public:
    int nIn = 0;
    int nOut = 0;

    virtual ~CblasLayer() = default;
    /// Computes every row of `in` into `out`, shaped by the caller.
    virtual void Run(const Common::MatView<float>& in, Common::MatView<float>& out, float* scratch) const = 0;
    virtual long GetTempDataSize(int /*rows*/) const { return 0; }
    virtual int GetRowsOut(int rowsIn) const { return rowsIn; }
};

}  // namespace BasecallNN
