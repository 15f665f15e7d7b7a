// The Eigen back-end's layers: dense row-major weights, outputs re-seated as
// dense maps, and the arithmetic in the kernels of the processor's variant.

#include "nn_engine/eigen_layers.h"

#include <algorithm>
#include <new>

#include "nn_engine/eigen_kernels.h"
#include "nn_engine/weight_checks.h"
#include "nn_engine/weight_layout.h"
#include "nn_engine/window_rows.h"

namespace BasecallNN {
namespace eigen {

// Looks up the kernel table through eigen_kernels::kernels() on every call and applies its tanh to
// the n floats at x in place; v_sigmoid below works the same way.
void v_tanh(float* x, int n) { eigen_kernels::kernels().tanh(x, n); }
void v_sigmoid(float* x, int n) { eigen_kernels::kernels().sigmoid(x, n); }

namespace {

using eigen_kernels::Block;
using eigen_kernels::ConstBlock;

// Copies m.values in stored order into a row-major matrix, so the values are read row by row: with
// 2 rows and 3 columns, values[3] lands at (1, 0).
EigenMatrix to_eigen(const DenseMatrix& m) {
    EigenMatrix e(m.rows, m.cols);
    std::copy(m.values.begin(), m.values.end(), e.data());
    return e;
}

// Copies into an owning vector, so the layer keeps no pointer into the weight vector it was built
// from; an empty vector gives a vector of size 0.
Eigen::VectorXf to_eigen(const std::vector<float>& v) { return Eigen::Map<const Eigen::VectorXf>(v.data(), long(v.size())); }

// Points `out` at its own data with `rows` dense rows of `cols` columns.
void reseat(EigenMap& out, long rows, long cols) {
    // Assigning to an Eigen::Map copies values and cannot change its dimensions, so the map is
    // rebuilt in place over the same pointer with stride cols. The buffer must already hold rows ×
    // cols floats: for 10 rows of 4 columns, row r starts at data + 4r.
    float* data = out.data();
    new (&out) EigenMap(data, rows, cols, Eigen::OuterStride<>(cols));
}

// Input rows as the layer's own width: the runner maps them that way.
ConstBlock input_block(const EigenMap& in, int nIn) { return ConstBlock{in.data(), in.rows(), nIn, in.outerStride()}; }

// Dense layer: the kernel multiplies each input row by the weights, adds the bias and applies the
// chosen activation.
class Feedforward : public EigenLayer {
public:
    // The kernel reads the transposed weights as nIn rows of size floats, so nIn is taken from
    // their row count rather than passed in.
    Feedforward(eigen_kernels::Activation act, int size, const WeightVector& W, const WeightVector& b)
        : act_(act), inputWeights(to_eigen(transposed_weights("Feedforward", size, W))) {
        require_length("Feedforward", "b", b.size(), size_t(size));
        nIn = int(inputWeights.rows());
        nOut = size;
        bias = Eigen::Map<const Eigen::VectorXf>(b.data(), size);
    }

    // The input is read as nIn columns at its own stride, whatever the width of the runner's map;
    // out is reseated to in.rows() dense rows of nOut before the kernel writes it.
    void Run(const EigenMap& in, EigenMap& out, float*) const override {
        reseat(out, in.rows(), nOut);
        eigen_kernels::kernels().feedforward(act_, input_block(in, nIn), inputWeights.data(), bias.data(),
                                             Block{out.data(), out.rows(), nOut, nOut});
    }

private:
    eigen_kernels::Activation act_;
    EigenMatrix inputWeights;
    Eigen::VectorXf bias;
};

class Softmax : public EigenLayer {
public:
    Softmax(int size, const WeightVector& W, const WeightVector& b)
        : inputWeights(to_eigen(transposed_weights("Softmax", size, W))) {
        require_length("Softmax", "b", b.size(), size_t(size));
        nIn = int(inputWeights.rows());
        nOut = size;
        bias = Eigen::Map<const Eigen::VectorXf>(b.data(), size);
    }

    // One float per input row: the softmax kernel stores the reciprocal of each row's sum there
    // before scaling that row.
    long GetTempDataSize(int rows) const override { return rows; }

    // The kernel exponentiates each row in double precision, adds 1e-6 to every entry and divides
    // by the row sum: logits 0 and 0 give 1.000001 each and end as 0.5 and 0.5.
    void Run(const EigenMap& in, EigenMap& out, float* scratch) const override {
        reseat(out, in.rows(), nOut);
        eigen_kernels::kernels().softmax(input_block(in, nIn), inputWeights.data(), bias.data(),
                                         Block{out.data(), out.rows(), nOut, nOut}, scratch);
    }

private:
    EigenMatrix inputWeights;
    Eigen::VectorXf bias;
};

// Concatenates winlen consecutive input rows, starting every stride rows, into one output row,
// with zeros standing in for rows before the start or past the end.
class WindowLayer : public EigenLayer {
public:
    WindowLayer(int insize, int winlen_, int stride_, int padBefore_, int padAfter_)
        : winlen(winlen_), stride(stride_), padBefore(padBefore_), padAfter(padAfter_) {
        nIn = insize;
        nOut = insize * winlen;
    }

    int GetRowsOut(int rowsIn) const override { return window_rows_out(rowsIn, winlen, stride, padBefore, padAfter); }

    void Run(const EigenMap& in, EigenMap& out, float*) const override {
        // With no output rows the layer returns before reseating, so out keeps the shape the
        // runner built it with.
        const int rowsOut = GetRowsOut(int(in.rows()));
        if (rowsOut < 1) return;
        reseat(out, rowsOut, nOut);
        for (int i = 0; i < rowsOut; ++i)
            for (int j = 0; j < winlen; ++j) {
                // Input row for block j of output row i: with stride 2, winlen 3 and padBefore 1,
                // output row 0 reads rows -1 (zeros), 0 and 1, and output row 1 reads rows 1, 2
                // and 3.
                const long s = long(i) * stride + j - padBefore;
                // Output rows are dense after the reseat, so block j starts at column j × nIn of
                // row i.
                float* o = out.data() + long(i) * nOut + long(j) * nIn;
                if (s >= 0 && s < in.rows()) std::copy_n(in.data() + s * in.outerStride(), nIn, o);
                else std::fill_n(o, nIn, 0.0f);
            }
    }

    int winlen, stride, padBefore, padAfter;
};

// LSTM over one direction with peephole weights on the input, forget and output gates; RunInternal
// lets Bidir aim it at a column range of a wider output.
class Lstm : public EigenLayer {
public:
    // part is 0 for a layer of its own and 1 or 2 for Bidir's forward and reverse halves;
    // lstm_weights uses it to select the weights from W, b and extra.
    Lstm(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra, int part, bool forward_)
        : forward(forward_) {
        const LstmWeights w = lstm_weights(size, W, b, extra, part);
        nIn = w.nIn;
        nOut = size;
        inputWeights = to_eigen(w.input);
        recurrentWeights = to_eigen(w.recurrent);
        bias = to_eigen(w.bias);
        for (int k = 0; k < 3; ++k) peepholes[k] = to_eigen(w.peepholes[k]);
    }

    // Cell state of nOut floats plus four gate vectors of nOut each, the kernel's scratch layout;
    // it does not grow with the row count.
    long GetTempDataSize(int) const override { return 5L * nOut; }

    void Run(const EigenMap& in, EigenMap& out, float* scratch) const override {
        reseat(out, in.rows(), nOut);
        RunInternal(in, Block{out.data(), out.rows(), nOut, nOut}, scratch);
    }

    // out.stride may exceed nOut: inside Bidir it is the full output width, and the kernel reads
    // the previous step's output from the neighbouring row at that stride.
    void RunInternal(const EigenMap& in, Block out, float* scratch) const {
        // The order must follow LstmParams: the kernel adds peepholes[0] to the input gate, [1] to
        // the forget gate and [2] to the output gate.
        const eigen_kernels::LstmParams p{nIn,           nOut,
                                          inputWeights.data(), recurrentWeights.data(),
                                          bias.data(),   {peepholes[0].data(), peepholes[1].data(), peepholes[2].data()},
                                          forward};
        eigen_kernels::kernels().lstm(p, input_block(in, nIn), out, scratch);
    }

private:
    EigenMatrix inputWeights, recurrentWeights;
    Eigen::VectorXf bias;
    Eigen::VectorXf peepholes[3];
    bool forward;
};

// GRU over one direction; its state lives in the output rows, and the kernel zeroes row 0 of its
// own columns first as the initial state.
class Gru : public EigenLayer {
public:
    Gru(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra, int part, bool forward_)
        : forward(forward_) {
        const GruWeights w = gru_weights(size, W, b, extra, part);
        nIn = w.nIn;
        nOut = size;
        inputWeights = to_eigen(w.input);
        recurrentWeights = to_eigen(w.recurrent);
        candidateWeights = to_eigen(w.candidate);
        bias = to_eigen(w.bias);
    }

    // Three gate vectors of nOut floats each: reset, update and candidate.
    long GetTempDataSize(int) const override { return 3L * nOut; }

    void Run(const EigenMap& in, EigenMap& out, float* scratch) const override {
        reseat(out, in.rows(), nOut);
        RunInternal(in, Block{out.data(), out.rows(), nOut, nOut}, scratch);
    }

    void RunInternal(const EigenMap& in, Block out, float* scratch) const {
        const eigen_kernels::GruParams p{nIn,
                                         nOut,
                                         inputWeights.data(),
                                         recurrentWeights.data(),
                                         candidateWeights.data(),
                                         bias.data(),
                                         forward};
        eigen_kernels::kernels().gru(p, input_block(in, nIn), out, scratch);
    }

private:
    // The recurrent weights cover only the reset and update gates, nOut by 2 × nOut; the candidate
    // weights, nOut by nOut, are applied to the state scaled by the reset gate.
    EigenMatrix inputWeights, recurrentWeights, candidateWeights;
    Eigen::VectorXf bias;
    bool forward;
};

// A forward and a reverse direction over the same input, the reverse half
// right after the forward half.
template <typename Direction>
class Bidir : public EigenLayer {
public:
    // Each direction gets size / 2 units from its own part of the weights: size 256 gives 128
    // forward columns and 128 reverse ones starting at column 128.
    Bidir(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra)
        : forwardLayer(size / 2, W, b, extra, 1, true), reverseLayer(size / 2, W, b, extra, 2, false) {
        nIn = forwardLayer.nIn;
        nOut = size;
    }

    // The two directions run one after the other on the same scratch, so the larger of their needs
    // is enough.
    long GetTempDataSize(int rows) const override {
        return std::max(forwardLayer.GetTempDataSize(rows), reverseLayer.GetTempDataSize(rows));
    }

    void Run(const EigenMap& in, EigenMap& out, float* scratch) const override {
        reseat(out, in.rows(), nOut);
        // Both halves share the reseated output with row stride nOut; the forward one fills the
        // first forwardLayer.nOut columns of each row.
        forwardLayer.RunInternal(in, Block{out.data(), out.rows(), forwardLayer.nOut, nOut}, scratch);
        // The reverse half starts forwardLayer.nOut floats into each row and reads the same input
        // rows as the forward half.
        reverseLayer.RunInternal(in, Block{out.data() + forwardLayer.nOut, out.rows(), reverseLayer.nOut, nOut},
                                 scratch);
    }

private:
    Direction forwardLayer, reverseLayer;
};

}  // namespace

// Maps the public enum onto the kernels' one; any value other than Tanh or Sigmoid gives Identity.
std::unique_ptr<EigenLayer> make_feedforward(Activation act, int size, const WeightVector& W, const WeightVector& b) {
    const auto kind = act == Activation::Tanh      ? eigen_kernels::Activation::Tanh
                      : act == Activation::Sigmoid ? eigen_kernels::Activation::Sigmoid
                                                   : eigen_kernels::Activation::Identity;
    return std::make_unique<Feedforward>(kind, size, W, b);
}
std::unique_ptr<EigenLayer> make_softmax(int size, const WeightVector& W, const WeightVector& b) {
    return std::make_unique<Softmax>(size, W, b);
}
std::unique_ptr<EigenLayer> make_window(int insize, int winlen, int stride, int padBefore, int padAfter) {
    return std::make_unique<WindowLayer>(insize, winlen, stride, padBefore, padAfter);
}
std::unique_ptr<EigenLayer> make_lstm(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra,
                                      bool forward) {
    return std::make_unique<Lstm>(size, W, b, extra, 0, forward);
}
std::unique_ptr<EigenLayer> make_bidir_lstm(int size, const WeightVector& W, const WeightVector& b,
                                            const WeightVector& extra) {
    return std::make_unique<Bidir<Lstm>>(size, W, b, extra);
}
std::unique_ptr<EigenLayer> make_gru(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra,
                                     bool forward) {
    return std::make_unique<Gru>(size, W, b, extra, 0, forward);
}
std::unique_ptr<EigenLayer> make_bidir_gru(int size, const WeightVector& W, const WeightVector& b,
                                           const WeightVector& extra) {
    return std::make_unique<Bidir<Gru>>(size, W, b, extra);
}

}  // namespace eigen
}  // namespace BasecallNN
