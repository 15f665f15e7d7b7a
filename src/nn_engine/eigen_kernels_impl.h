// Body of the Eigen kernels, included once per instruction-set variant with
// EIGEN_KERNELS_VARIANT naming the variant's namespace. No include guard: each
// including unit compiles its own copy.

#include <cmath>

#include <Eigen/Core>

#include "nn_engine/eigen_kernels.h"

namespace BasecallNN {
namespace eigen_kernels {
namespace EIGEN_KERNELS_VARIANT {
namespace {

using Mat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstMap = Eigen::Map<const Mat, 0, Eigen::OuterStride<>>;
using MutMap = Eigen::Map<Mat, 0, Eigen::OuterStride<>>;
using RowVec = Eigen::Matrix<float, 1, Eigen::Dynamic>;
using ConstRow = Eigen::Map<const RowVec>;
using MutRow = Eigen::Map<RowVec>;
using MutArray = Eigen::Map<Eigen::ArrayXf>;
using ConstArray = Eigen::Map<const Eigen::ArrayXf>;

// The activations widen each float to double, evaluate in double precision
// and round back. Chunks of the values pass through a stack buffer of
// doubles, so that Eigen's double exp runs on whole packets (a mixed
// float-double expression would fall back to scalar code) and nothing is
// allocated.
constexpr int kChunk = 64;
using DoubleChunk = Eigen::Map<Eigen::ArrayXd, Eigen::Aligned32>;

template <typename F>
void in_double(float* x, int n, F f) {
    alignas(32) double d[kChunk];
    for (int s = 0; s < n; s += kChunk) {
        const int m = n - s < kChunk ? n - s : kChunk;
        for (int i = 0; i < m; ++i) d[i] = x[s + i];
        DoubleChunk v(d, m);
        f(v);
        for (int i = 0; i < m; ++i) x[s + i] = float(d[i]);
    }
}

// tanh through exp: 1 - 2 / (exp(2|x|) + 1) carries an absolute error near
// 1e-16, far below half a float ulp of the result once |x| >= 1e-4; below
// that the series x - x^3 / 3 is exact to double precision.
void tanh_d(float* x, int n) {
    in_double(x, n, [](DoubleChunk& v) {
        v = (v.abs() < 1e-4).select(v - v * v * v / 3.0, v.sign() * (1.0 - 2.0 / ((2.0 * v.abs()).exp() + 1.0)));
    });
}

void sigmoid_d(float* x, int n) {
    in_double(x, n, [](DoubleChunk& v) { v = 1.0 / ((-v).exp() + 1.0); });
}

void exp_d(float* x, int n) {
    in_double(x, n, [](DoubleChunk& v) { v = v.exp(); });
}

ConstMap map(ConstBlock b) { return ConstMap(b.data, b.rows, b.cols, Eigen::OuterStride<>(b.stride)); }
MutMap map(Block b) { return MutMap(b.data, b.rows, b.cols, Eigen::OuterStride<>(b.stride)); }

void feedforward(Activation act, ConstBlock in, const float* W, const float* bias, Block out) {
    const long nOut = out.cols;
    MutMap y = map(out);
    y.noalias() = map(in) * ConstMap(W, in.cols, nOut, Eigen::OuterStride<>(nOut));
    y.rowwise() += ConstRow(bias, nOut);
    if (act == Activation::Tanh)
        for (long r = 0; r < out.rows; ++r) tanh_d(out.data + r * out.stride, int(nOut));
    else if (act == Activation::Sigmoid)
        for (long r = 0; r < out.rows; ++r) sigmoid_d(out.data + r * out.stride, int(nOut));
}

void softmax(ConstBlock in, const float* W, const float* bias, Block out, float* scratch) {
    const long nOut = out.cols;
    MutMap y = map(out);
    y.noalias() = map(in) * ConstMap(W, in.cols, nOut, Eigen::OuterStride<>(nOut));
    y.rowwise() += ConstRow(bias, nOut);
    for (long r = 0; r < out.rows; ++r) {
        MutArray row(out.data + r * out.stride, nOut);
        exp_d(row.data(), int(nOut));
        row += 1e-6f;
        scratch[r] = 1.0f / row.sum();
        row *= scratch[r];
    }
}

// Scratch: cell state c (n), then the gate vector a (4n: g, i, f, o). The
// previous output lives in the output row written by the previous step; the
// zeroed cell state stands in for it at the first step.
void lstm(const LstmParams& p, ConstBlock in, Block out, float* scratch) {
    const int n = p.n;
    const long R = in.rows;
    if (R < 1) return;
    const ConstMap Wi(p.input, p.nIn, 4 * n, Eigen::OuterStride<>(4 * n));
    const ConstMap Wr(p.recurrent, n, 4 * n, Eigen::OuterStride<>(4 * n));
    const ConstRow bias(p.bias, 4 * n);
    const ConstArray pi(p.peepholes[0], n), pf(p.peepholes[1], n), po(p.peepholes[2], n);
    MutArray c(scratch, n);
    MutRow a(scratch + n, 4 * n);
    MutArray g(scratch + n, n), i(scratch + 2 * n, n), f(scratch + 3 * n, n), o(scratch + 4 * n, n);
    c.setZero();
    for (long t = 0; t < R; ++t) {
        const long v = p.forward ? t : R - 1 - t;
        const float* h = t == 0 ? scratch : out.data + (p.forward ? v - 1 : v + 1) * out.stride;
        a.noalias() = ConstRow(h, n) * Wr;
        a.noalias() += ConstRow(in.data + v * in.stride, p.nIn) * Wi;
        a += bias;
        f += pf * c;
        sigmoid_d(f.data(), n);
        i += pi * c;
        sigmoid_d(i.data(), n);
        tanh_d(g.data(), n);
        c = c * f + g * i;
        g = c;
        tanh_d(g.data(), n);
        o += po * c;
        sigmoid_d(o.data(), n);
        MutArray(out.data + v * out.stride, n) = g * o;
    }
}

// Scratch: the gate vector s (3n: r, u, c). The state lives in the output
// rows; output row 0 is zeroed first and serves as the initial state.
void gru(const GruParams& p, ConstBlock in, Block out, float* scratch) {
    const int n = p.n;
    const long R = in.rows;
    if (R < 1) return;
    const ConstMap Wi(p.input, p.nIn, 3 * n, Eigen::OuterStride<>(3 * n));
    const ConstMap Wr(p.recurrent, n, 2 * n, Eigen::OuterStride<>(2 * n));
    const ConstMap Wc(p.candidate, n, n, Eigen::OuterStride<>(n));
    const ConstRow bias(p.bias, 3 * n);
    MutRow s(scratch, 3 * n);
    MutRow ru(scratch, 2 * n), rh(scratch, n), cand(scratch + 2 * n, n);
    const ConstArray u(scratch + n, n), c(scratch + 2 * n, n);
    MutArray(out.data, n).setZero();
    for (long t = 0; t < R; ++t) {
        const long v = p.forward ? t : R - 1 - t;
        const float* hp = t == 0 ? out.data : out.data + (p.forward ? v - 1 : v + 1) * out.stride;
        const ConstArray h(hp, n);
        s.noalias() = ConstRow(in.data + v * in.stride, p.nIn) * Wi;
        s += bias;
        ru.noalias() += ConstRow(hp, n) * Wr;
        sigmoid_d(scratch, 2 * n);
        rh.array() *= h;
        cand.noalias() += rh * Wc;
        tanh_d(scratch + 2 * n, n);
        MutArray(out.data + v * out.stride, n) = (h - c) * u + c;
    }
}

}  // namespace

const Kernels table = {tanh_d, sigmoid_d, feedforward, softmax, lstm, gru};

}  // namespace EIGEN_KERNELS_VARIANT
}  // namespace eigen_kernels
}  // namespace BasecallNN
