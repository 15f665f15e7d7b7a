// The BLAS back-end's layers: single precision throughout, every stored
// weight row, activation row and scratch region starting at a multiple of 8
// floats, and no allocation in Run.

#include "nn_engine/cblas_layers.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Core>

#include "nn_engine/blas_ops.h"
#include "nn_engine/weight_checks.h"
#include "nn_engine/weight_layout.h"
#include "nn_engine/window_rows.h"

namespace BasecallNN {
namespace cblas {

// Several values at a time, as a vector-math library's tanh: Eigen's
// single-precision vector tanh, within a few float ulps of tanhf.
void v_tanh(float* x, int n) {
    // Returns before any Eigen map of zero or negative length is built.
    if (n <= 0) return;
    // The map views the caller's floats in place, so the assignment overwrites them with their
    // tanh.
    Eigen::Map<Eigen::ArrayXf> a(x, n);
    a = a.tanh();
}

void v_sigmoid(float* x, int n) {
    // Written as 1 / (exp(-x) + 1), so for x = -100 exp overflows to infinity and the result is 0,
    // and for large positive x it is 1, with no NaN.
    for (int i = 0; i < n; ++i) x[i] = 1.0f / (std::exp(-x[i]) + 1.0f);
}

namespace {

using Common::AlignedVector32;
using Common::MatView;
using Common::VecView;

float* mut(const float* p) { return const_cast<float*>(p); }

// Unit-stride view of n floats at p, used to mark out named regions of the scratch buffer.
VecView<float> vec(const float* p, int n) {
    VecView<float> v;
    v.view(p, n, 1);
    return v;
}

// Copies a dense matrix into 32-byte aligned storage with rows padded to
// `rowStride` floats (zeros in the padding) and views it.
MatView<float> store_matrix(const DenseMatrix& m, int rowStride, AlignedVector32& store) {
    // assign zero-fills the whole rows x rowStride region first, so the columns between cols and
    // rowStride read as 0; e.g. 3 columns with stride 8 leave 5 zeros per row.
    store.assign(size_t(m.rows) * size_t(rowStride), 0.0f);
    for (int i = 0; i < m.rows; ++i)
        std::copy_n(m.values.data() + size_t(i) * m.cols, m.cols, store.data() + size_t(i) * rowStride);
    MatView<float> v;
    v.view(store.data(), m.rows, m.cols, rowStride, 1);
    return v;
}

// Copies into 32-byte aligned storage, the vector type that elementAdd and elementMultiplyAdd
// take.
AlignedVector32 aligned(const std::vector<float>& v) { return AlignedVector32(v.begin(), v.end()); }

// Fully connected layer: each output row is act(in W + b), with the transposed weights stored in
// rows padded to a multiple of 8 floats.
template <Activation act>
class Feedforward : public CblasLayer {
public:
    Feedforward(int size, const WeightVector& W, const WeightVector& b) {
        // nIn is the weight count divided by size, rounded down; e.g. 12 weights at size 4 give 3,
        // and a non-positive size gives 0 without dividing by zero.
        nIn = size > 0 ? int(W.size() / size_t(size)) : 0;
        nOut = size;
        MatView<float> given;  // rejects a negative size with the view's message
        given.view(W.data(), size, nIn, std::max(nIn, 1), 1);
        require_size("Feedforward", size);
        if (nIn == 0) given.view(W.data(), size, 0, 0, 1);  // too few weights for one input
        bias.assign(b.begin(), b.end());
        // The row stride roundup8(nOut) starts each stored row at a multiple of 8 floats; e.g.
        // nOut 5 gives a stride of 8.
        inputWeights = store_matrix(transposed_weights("Feedforward", size, W), roundup8(nOut), inputStore);
    }

    void Run(const MatView<float>& in, MatView<float>& out, float*) const override {
        // One matrix product for all rows; matrixMultiply throws before writing if in, the weights
        // and out disagree in shape.
        Common::matrixMultiply(out, in, inputWeights);
        for (int r = 0; r < out.rows; ++r) {
            VecView<float> row = out.row(r);
            Common::elementAdd(row, bias);
            // if constexpr fixes the activation at compile time; Identity applies none and leaves
            // in W + b.
            if constexpr (act == Activation::Tanh) v_tanh(mut(row.data), nOut);
            if constexpr (act == Activation::Sigmoid) v_sigmoid(mut(row.data), nOut);
        }
    }

private:
    // Owns the padded floats that inputWeights points into.
    AlignedVector32 inputStore;
    MatView<float> inputWeights;
    AlignedVector32 bias;
};

// Output layer: the same affine step as Feedforward, then exp plus 1e-6 for each value, then each
// row scaled to sum 1.
class Softmax : public CblasLayer {
public:
    Softmax(int size, const WeightVector& W, const WeightVector& b) {
        nIn = size > 0 ? int(W.size() / size_t(size)) : 0;
        nOut = size;
        MatView<float> given;
        given.view(W.data(), size, nIn, std::max(nIn, 1), 1);
        require_size("Softmax", size);
        bias.assign(b.begin(), b.end());
        inputWeights = store_matrix(transposed_weights("Softmax", size, W), roundup8(nOut), inputStore);
    }

    // No maximum is subtracted: exp overflows to infinity above about 88.7,
    // and the 1e-6 keeps rows of tiny exponentials normalisable.
    void Run(const MatView<float>& in, MatView<float>& out, float*) const override {
        Common::matrixMultiply(out, in, inputWeights);
        for (int r = 0; r < out.rows; ++r) {
            VecView<float> row = out.row(r);
            Common::elementAdd(row, bias);
            float* x = mut(row.data);
            // e.g. a row (0, 0) becomes (1.000001, 1.000001) and normalises to (0.5, 0.5).
            for (int j = 0; j < nOut; ++j) x[j] = std::exp(x[j]) + 1e-6f;
        }
        // normalizeVector divides by the sum of absolute values, which equals the plain sum here
        // since exp(x) + 1e-6 is positive.
        for (int r = 0; r < out.rows; ++r) {
            VecView<float> row = out.row(r);
            Common::normalizeVector(row);
        }
    }

private:
    AlignedVector32 inputStore;
    MatView<float> inputWeights;
    AlignedVector32 bias;
};

// Lays out the convolution's input windows: output row i holds winlen input rows starting at i *
// stride - padBefore, side by side, with rows outside the input written as zeros; add_layer puts
// the filter's Feedforward right after it.
class WindowLayer : public CblasLayer {
public:
    WindowLayer(int insize, int winlen_, int stride_, int padBefore_, int padAfter_)
        : winlen(winlen_), stride(stride_), padBefore(padBefore_), padAfter(padAfter_) {
        nIn = insize;
        // e.g. insize 4 and winlen 3 give 12 output columns.
        nOut = insize * winlen;
    }

    // Run uses this same count, so it writes exactly the rows reported here.
    int GetRowsOut(int rowsIn) const override { return window_rows_out(rowsIn, winlen, stride, padBefore, padAfter); }

    void Run(const MatView<float>& in, MatView<float>& out, float*) const override {
        const int rowsOut = GetRowsOut(int(in.rows));
        for (int i = 0; i < rowsOut; ++i)
            for (int j = 0; j < winlen; ++j) {
                // Computed in 64 bits. For stride 2, padBefore 1 and winlen 3, output row 0 reads
                // input rows -1, 0 and 1, the first as zeros, and row 1 reads rows 1, 2 and 3.
                const int64_t s = int64_t(i) * stride + j - padBefore;
                // Block j of output row i starts at column j * nIn, scaled by the output's column
                // stride.
                float* o = mut(out.data) + i * out.rowStride + int64_t(j) * nIn * out.colStride;
                if (s >= 0 && s < in.rows) {
                    const float* x = in.data + s * in.rowStride;
                    for (int c = 0; c < nIn; ++c) o[c * out.colStride] = x[c * in.colStride];
                } else {
                    for (int c = 0; c < nIn; ++c) o[c * out.colStride] = 0.0f;
                }
            }
    }

    int winlen, stride, padBefore, padAfter;
};

// Single-direction LSTM with peepholes. The constructor copies the gate weights into padded
// aligned stores, and Run walks the rows forwards or backwards, keeping c and h in scratch between
// steps. part is 0 for a lone layer and 1 or 2 for a Bidir's forward and reverse halves, and is
// handed to lstm_weights.
class Lstm : public CblasLayer {
public:
    Lstm(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra, int part, bool forward_)
        : forward(forward_) {
        const LstmWeights w = lstm_weights(size, W, b, extra, part);
        nIn = w.nIn;
        nOut = size;
        // Both gate matrices have 4 * size columns; e.g. size 5 gives 20 columns stored with
        // stride 24.
        inputWeights = store_matrix(w.input, roundup8(4 * size), inputStore);
        recurrentWeights = store_matrix(w.recurrent, roundup8(4 * size), recurrentStore);
        bias = aligned(w.bias);
        for (int k = 0; k < 3; ++k) peepholes[k] = aligned(w.peepholes[k]);
    }

    // nIn floats for the input row plus ten blocks of Z = roundup8(nOut): c, h, four for the
    // packed gates and four for the re-laid ones; e.g. nIn 3 and n 5 give 3 + 80 = 83.
    long GetTempDataSize(int) const override { return nIn + 10L * roundup8(nOut); }

    // Scratch: c at 0, h at Z, gates a at 2Z (4n back to back), the gates
    // re-laid with row stride Z at 6Z when n is not a multiple of 8, the input
    // row at 10Z.
    void Run(const MatView<float>& in, MatView<float>& out, float* scratch) const override {
        const int n = nOut, Z = roundup8(n);
        const int R = int(in.rows);
        VecView<float> c = vec(scratch, n), h = vec(scratch + Z, n), a = vec(scratch + 2 * Z, 4 * n);
        VecView<float> x = vec(scratch + 10 * Z, nIn);
        MatView<float> gates;
        // With n a multiple of 8 the packed gates already sit on rows of stride n, so gates views
        // a directly and no copy is made.
        if (n % 8 == 0) gates.view(a.data, 4, n, n, 1);
        else gates.view(scratch + 6 * Z, 4, n, Z, 1);
        // Zeroes c and h, 2Z floats, so the first step starts from a zero state.
        std::fill_n(scratch, 2 * Z, 0.0f);
        VecView<float> g = gates.row(0), i = gates.row(1), f = gates.row(2), o = gates.row(3);
        for (int t = 0; t < R; ++t) {
            // A reverse layer reads input row R - 1 - t at step t and writes the matching output
            // row, so outputs stay aligned with inputs.
            const int v = forward ? t : R - 1 - t;
            const VecView<float> src = in.row(v);
            std::copy_n(src.data, nIn, mut(x.data));
            // a = h R, then plus x W, then plus bias: the pre-activations of all four gates for
            // this step in one 4n row.
            Common::matrixMultiply(a, h, recurrentWeights);
            Common::matrixMultiplyAdd(a, x, inputWeights);
            Common::elementAdd(a, bias);
            if (n % 8 != 0)
                for (int k = 0; k < 4; ++k) std::copy_n(a.data + k * n, n, mut(gates.data) + k * Z);
            // The forget gate (peepholes[1]) and the input gate (peepholes[0]) add their peephole
            // terms from the previous cell state before the sigmoid.
            Common::elementMultiplyAdd(f, c, peepholes[1]);
            v_sigmoid(mut(f.data), n);
            Common::elementMultiplyAdd(i, c, peepholes[0]);
            v_sigmoid(mut(i.data), n);
            v_tanh(mut(g.data), n);
            // Together with the next line, c = f * c + i * g; the forget product must come first
            // because it overwrites c.
            Common::elementMultiply(c, f);
            Common::elementMultiplyAdd(c, g, i);
            // g is no longer needed, so it is reused for tanh(c) and c is left unchanged.
            std::copy_n(c.data, n, mut(g.data));
            v_tanh(mut(g.data), n);
            // The output gate's peephole reads the new c, while the other two gates read the old
            // one.
            Common::elementMultiplyAdd(o, c, peepholes[2]);
            v_sigmoid(mut(o.data), n);
            float* hp = mut(h.data);
            // h = o * tanh(c), kept in scratch for the next step's recurrent product.
            for (int k = 0; k < n; ++k) hp[k] = g.data[k] * o.data[k];
            const VecView<float> dst = out.row(forward ? t : int(out.rows) - 1 - t);
            std::copy_n(hp, n, mut(dst.data));
        }
    }

private:
    AlignedVector32 inputStore, recurrentStore;
    MatView<float> inputWeights, recurrentWeights;
    AlignedVector32 bias;
    AlignedVector32 peepholes[3];
    bool forward;
};

// Single-direction GRU with gate blocks r, u and the candidate: r and u take input and recurrent
// terms, the candidate takes its input term plus candidate weights times r * h, and h moves to u *
// h + (1 - u) * candidate.
class Gru : public CblasLayer {
public:
    Gru(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra, int part, bool forward_)
        : forward(forward_) {
        const GruWeights w = gru_weights(size, W, b, extra, part);
        nIn = w.nIn;
        nOut = size;
        if (nIn == 0) {  // the stored block read as its transpose: no input column
            MatView<float> given;
            given.view(W.data(), 0, 3 * size, 1, 0);
        }
        // std::max keeps each row stride at least 1 when size is 0.
        inputWeights = store_matrix(w.input, std::max(3 * size, 1), inputStore);
        recurrentWeights = store_matrix(w.recurrent, std::max(2 * size, 1), recurrentStore);
        candidateWeights = store_matrix(w.candidate, std::max(size, 1), candidateStore);
        bias = aligned(w.bias);
    }

    // roundup8(nIn) for the input row at 4Z, plus 4Z for h and the 3n gate values; e.g. nIn 3 and
    // n 5 give 8 + 32 = 40.
    long GetTempDataSize(int) const override { return roundup8(nIn) + 4L * roundup8(nOut); }

    // Scratch: h at 0, gates s at Z (3n), the input row at 4Z.
    void Run(const MatView<float>& in, MatView<float>& out, float* scratch) const override {
        const int n = nOut, Z = roundup8(n);
        const int R = int(in.rows);
        VecView<float> h = vec(scratch, n), s = vec(scratch + Z, 3 * n), x = vec(scratch + 4 * Z, nIn);
        // resetUpdate covers r and u, the first 2n of s, which are the only part the recurrent
        // weights add to.
        VecView<float> resetUpdate = vec(s.data, 2 * n), reset = vec(s.data, n), cand = vec(s.data + 2 * n, n);
        // Only h is zeroed; s and x are overwritten at every step.
        std::fill_n(mut(h.data), n, 0.0f);
        for (int t = 0; t < R; ++t) {
            const int v = forward ? t : R - 1 - t;
            const VecView<float> src = in.row(v);
            float* xp = mut(x.data);
            for (int k = 0; k < nIn; ++k) xp[k] = src[k];
            // s = x W plus bias for all three blocks; the candidate block gets its hidden-state
            // term only once r is known.
            Common::matrixMultiply(s, x, inputWeights);
            Common::elementAdd(s, bias);
            Common::matrixMultiplyAdd(resetUpdate, h, recurrentWeights);
            // The sigmoid over the first 2n values gives r and u.
            v_sigmoid(mut(s.data), 2 * n);
            // reset now holds r * h, overwriting r, which is not used again.
            Common::elementMultiply(reset, h);
            Common::matrixMultiplyAdd(cand, reset, candidateWeights);
            v_tanh(mut(cand.data), n);
            float* hp = mut(h.data);
            const float* u = s.data + n;
            const float* cp = cand.data;
            // Equals u * h + (1 - u) * cand with one multiply; e.g. h 1, cand 0 and u 0.25 give
            // 0.25.
            for (int k = 0; k < n; ++k) hp[k] = (hp[k] - cp[k]) * u[k] + cp[k];
            const VecView<float> dst = out.row(forward ? t : int(out.rows) - 1 - t);
            std::copy_n(hp, n, mut(dst.data));
        }
    }

private:
    AlignedVector32 inputStore, recurrentStore, candidateStore;
    MatView<float> inputWeights, recurrentWeights, candidateWeights;
    AlignedVector32 bias;
    bool forward;
};

// A forward and a reverse direction over the same input, side by side. Both
// halves are viewed before either runs, so an output too narrow for them
// fails before anything is written.
template <typename Direction>
class Bidir : public CblasLayer {
public:
    // Each direction gets size / 2 units; add_layer calls check_even_size before building this.
    Bidir(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra)
        : forwardLayer(size / 2, W, b, extra, 1, true), reverseLayer(size / 2, W, b, extra, 2, false) {
        nIn = forwardLayer.nIn;
        nOut = size;
    }

    // The two directions run one after the other over the same scratch, so the larger of their
    // needs is enough.
    long GetTempDataSize(int rows) const override {
        return std::max(forwardLayer.GetTempDataSize(rows), reverseLayer.GetTempDataSize(rows));
    }

    void Run(const MatView<float>& in, MatView<float>& out, float* scratch) const override {
        MatView<float> fwd = out.submatrix(0, 0, int(out.rows), forwardLayer.nOut, 1, 1);
        // The reverse half takes the rightmost columns, so for an even size the two halves meet
        // exactly.
        MatView<float> rev =
            out.submatrix(0, int(out.cols) - reverseLayer.nOut, int(out.rows), reverseLayer.nOut, 1, 1);
        forwardLayer.Run(in, fwd, scratch);
        // Reusing the forward pass's scratch is sound because each Run zeroes its own state before
        // the first step.
        reverseLayer.Run(in, rev, scratch);
    }

private:
    Direction forwardLayer, reverseLayer;
};

}  // namespace

// Any value other than Tanh or Sigmoid builds an Identity layer.
std::unique_ptr<CblasLayer> make_feedforward(Activation act, int size, const WeightVector& W, const WeightVector& b) {
    switch (act) {
    case Activation::Tanh: return std::make_unique<Feedforward<Activation::Tanh>>(size, W, b);
    case Activation::Sigmoid: return std::make_unique<Feedforward<Activation::Sigmoid>>(size, W, b);
    default: return std::make_unique<Feedforward<Activation::Identity>>(size, W, b);
    }
}
std::unique_ptr<CblasLayer> make_softmax(int size, const WeightVector& W, const WeightVector& b) {
    return std::make_unique<Softmax>(size, W, b);
}
std::unique_ptr<CblasLayer> make_window(int insize, int winlen, int stride, int padBefore, int padAfter) {
    return std::make_unique<WindowLayer>(insize, winlen, stride, padBefore, padAfter);
}
std::unique_ptr<CblasLayer> make_lstm(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra,
                                      bool forward) {
    // Part 0 marks the weights of a single-direction layer.
    return std::make_unique<Lstm>(size, W, b, extra, 0, forward);
}
std::unique_ptr<CblasLayer> make_bidir_lstm(int size, const WeightVector& W, const WeightVector& b,
                                            const WeightVector& extra) {
    return std::make_unique<Bidir<Lstm>>(size, W, b, extra);
}
std::unique_ptr<CblasLayer> make_gru(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra,
                                     bool forward) {
    return std::make_unique<Gru>(size, W, b, extra, 0, forward);
}
std::unique_ptr<CblasLayer> make_bidir_gru(int size, const WeightVector& W, const WeightVector& b,
                                           const WeightVector& extra) {
    return std::make_unique<Bidir<Gru>>(size, W, b, extra);
}

}  // namespace cblas
}  // namespace BasecallNN
