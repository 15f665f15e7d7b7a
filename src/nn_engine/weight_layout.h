#pragma once
// Unpacking of the weight vectors AddLayer receives (output-unit-major blocks)
// into the transposed input-major matrices both back-ends compute with, so
// that an input row times a matrix gives an output row. Both back-ends read
// the layouts through these functions only.

#include <vector>

#include "nn/nn_caller.h"

namespace BasecallNN {

/// A row-major matrix, rows x cols, dense.
struct DenseMatrix {
    int rows = 0;
    int cols = 0;
    std::vector<float> values;
    float operator()(int i, int j) const { return values[size_t(i) * size_t(cols) + size_t(j)]; }
};

/// W holds `size` runs of nIn weights, one per output unit; nIn = |W| / size.
DenseMatrix transposed_weights(const char* layer, int size, const WeightVector& W);

/// Gate blocks in the order cell input g, input gate i, forget gate f, output
/// gate o; peepholes for i and f (previous cell) and o (new cell).
struct LstmWeights {
    int nIn = 0;
    int size = 0;
    DenseMatrix input;      // nIn x 4 size
    DenseMatrix recurrent;  // size x 4 size
    std::vector<float> bias;               // 4 size
    std::vector<float> peepholes[3];       // input, forget, output gate
};

/// part 0: one direction; part 1 / 2: the forward / reverse blocks of
/// two-direction vectors, interleaved gate block by gate block.
LstmWeights lstm_weights(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra, int part);

/// Blocks in the order reset r, update u, candidate c; the candidate's
/// recurrent matrix applies to the reset-gated state.
struct GruWeights {
    int nIn = 0;
    int size = 0;
    DenseMatrix input;      // nIn x 3 size
    DenseMatrix recurrent;  // size x 2 size
    DenseMatrix candidate;  // size x size
    std::vector<float> bias;  // 3 size
};

/// part 0: one direction; part 1 / 2: the first / second half of
/// two-direction vectors (forward set, then reverse set).
GruWeights gru_weights(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra, int part);

}  // namespace BasecallNN
