#pragma once
// The Eigen back-end's compute kernels behind a plain-pointer interface. They
// are compiled twice, for baseline x86-64 and for AVX2+FMA, each copy with its
// own Eigen namespace so that the linker cannot mix template instances of the
// two; this header therefore names no Eigen type. tanh, the logistic function
// and exp are evaluated in double precision and rounded to float.

namespace BasecallNN {
namespace eigen_kernels {

/// Row-major matrix over caller memory: rows x cols, `stride` floats between rows.
struct ConstBlock {
    const float* data;
    long rows;
    long cols;
    long stride;
};
struct Block {
    float* data;
    long rows;
    long cols;
    long stride;
};

enum class Activation { Tanh, Sigmoid, Identity };

/// Gate blocks g, i, f, o; matrices input-major and dense.
struct LstmParams {
    int nIn;
    int n;
    const float* input;      // nIn x 4n
    const float* recurrent;  // n x 4n
    const float* bias;       // 4n
    const float* peepholes[3];
    bool forward;
};

/// Gate blocks r, u, c; matrices input-major and dense.
struct GruParams {
    int nIn;
    int n;
    const float* input;      // nIn x 3n
    const float* recurrent;  // n x 2n
    const float* candidate;  // n x n
    const float* bias;       // 3n
    bool forward;
};

struct Kernels {
    void (*tanh)(float* x, int n);
    void (*sigmoid)(float* x, int n);
    /// out = act(in W + bias); W is nIn x out.cols, dense.
    void (*feedforward)(Activation act, ConstBlock in, const float* W, const float* bias, Block out);
    /// out = normalised exp(in W + bias) + 1e-6; scratch holds one float per row.
    void (*softmax)(ConstBlock in, const float* W, const float* bias, Block out, float* scratch);
    /// One direction over all rows; the previous output is read back from `out`.
    void (*lstm)(const LstmParams& p, ConstBlock in, Block out, float* scratch);
    void (*gru)(const GruParams& p, ConstBlock in, Block out, float* scratch);
};

namespace baseline {
extern const Kernels table;
}
namespace avx2 {
extern const Kernels table;
}

/// The variant for this processor, chosen once.
const Kernels& kernels();

}  // namespace eigen_kernels
}  // namespace BasecallNN
