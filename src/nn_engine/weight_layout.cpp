/*
 * Copies output-unit-major weight vectors into input-major DenseMatrix values. Each function
 * checks size, derives nIn from W's length by integer division, and moves every entry it reads to
 * its transposed place. The LSTM and GRU forms also pick one direction's blocks and check that b
 * and extra reach every index read.
 */
#include "nn_engine/weight_layout.h"

#include "nn_engine/weight_checks.h"

namespace BasecallNN {

// Entry (i, o) takes W[o * nIn + i]: with size 2 and 6 weights, nIn is 3 and W[3] lands at row 0,
// column 1. Values past nIn * size are not read.
DenseMatrix transposed_weights(const char* layer, int size, const WeightVector& W) {
    require_size(layer, size);
    DenseMatrix m;
    m.rows = int(W.size() / size_t(size));
    m.cols = size;
    m.values.resize(size_t(m.rows) * size_t(size));
    for (int o = 0; o < size; ++o)
        for (int i = 0; i < m.rows; ++i) m.values[size_t(i) * size + o] = W[size_t(o) * m.rows + i];
    return m;
}

LstmWeights lstm_weights(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra, int part) {
    require_size("Lstm", size);
    const size_t n = size_t(size);
    // d counts the directions stored and e picks this one's block within each gate pair: part 2
    // gives d 2 and e 1, so gate X = 1 reads block 3.
    const size_t d = part <= 0 ? 1 : 2;
    const size_t e = part >= 2 ? 1 : 0;
    LstmWeights w;
    w.size = size;
    // W needs no length check here: nIn comes from its own length, so the highest index read, 4 d
    // n nIn - 1, stays inside it.
    w.nIn = int(W.size() / (4 * d * n));
    const size_t nIn = size_t(w.nIn);
    require_length("Lstm", "b", b.size(), 4 * d * n);
    require_length("Lstm", "extra", extra.size(), 4 * d * n * n + 3 * d * n);
    w.input = DenseMatrix{w.nIn, 4 * size, std::vector<float>(nIn * 4 * n)};
    w.recurrent = DenseMatrix{size, 4 * size, std::vector<float>(n * 4 * n)};
    w.bias.resize(4 * n);
    for (size_t X = 0; X < 4; ++X) {
        const size_t m = d * X + e;  // this direction's block of gate X
        for (size_t u = 0; u < n; ++u) {
            const size_t j = X * n + u;
            for (size_t i = 0; i < nIn; ++i) w.input.values[i * 4 * n + j] = W[(m * n + u) * nIn + i];
            for (size_t k = 0; k < n; ++k) w.recurrent.values[k * 4 * n + j] = extra[m * n * n + u * n + k];
            w.bias[j] = b[m * n + u];
        }
        // Only the first three gate blocks have peephole vectors, stored in extra after its 4 d n²
        // recurrent values.
        if (X < 3) {
            w.peepholes[X].resize(n);
            for (size_t u = 0; u < n; ++u) w.peepholes[X][u] = extra[4 * d * n * n + m * n + u];
        }
    }
    return w;
}

GruWeights gru_weights(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra, int part) {
    require_size("Gru", size);
    const size_t n = size_t(size);
    // W holds k blocks of n rows; for part 2, g skips the forward set's three blocks, so b and
    // extra must reach g + 3 blocks.
    const size_t k = part <= 0 ? 3 : 6;
    const size_t g = part >= 2 ? 3 : 0;
    GruWeights w;
    w.size = size;
    w.nIn = int(W.size() / (k * n));
    const size_t nIn = size_t(w.nIn);
    require_length("Gru", "b", b.size(), (g + 3) * n);
    require_length("Gru", "extra", extra.size(), (g + 3) * n * n);
    w.input = DenseMatrix{w.nIn, 3 * size, std::vector<float>(nIn * 3 * n)};
    w.recurrent = DenseMatrix{size, 2 * size, std::vector<float>(n * 2 * n)};
    w.candidate = DenseMatrix{size, size, std::vector<float>(n * n)};
    w.bias.resize(3 * n);
    for (size_t j = 0; j < 3 * n; ++j) {
        for (size_t i = 0; i < nIn; ++i) w.input.values[i * 3 * n + j] = W[g * n * nIn + j * nIn + i];
        w.bias[j] = b[g * n + j];
    }
    // The first two blocks of this set in extra, reset then update, fill recurrent; the third
    // fills candidate.
    for (size_t j = 0; j < 2 * n; ++j)
        for (size_t i = 0; i < n; ++i) w.recurrent.values[i * 2 * n + j] = extra[g * n * n + j * n + i];
    for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < n; ++i) w.candidate.values[i * n + j] = extra[(g + 2) * n * n + j * n + i];
    return w;
}

}  // namespace BasecallNN
