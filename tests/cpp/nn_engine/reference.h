#pragma once
// Float64 reference of every layer type, written straight from the formulas
// and reading the weight vectors in the layouts AddLayer receives, so that a
// misread layout in the engine shows up as a mismatch.

#include <cmath>
#include <vector>

#include "nn/nn_caller.h"

namespace nnref {

struct Matrix {
    int rows = 0;
    int cols = 0;
    std::vector<double> v;
    Matrix() = default;
    Matrix(int r, int c) : rows(r), cols(c), v(size_t(r) * size_t(c), 0.0) {}
    double& operator()(int i, int j) { return v[size_t(i) * cols + j]; }
    double operator()(int i, int j) const { return v[size_t(i) * cols + j]; }
};

using BasecallNN::WeightVector;

inline double logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }

enum class Act { Tanh, Sigmoid, Identity };

// W: size runs of nIn weights, one per output unit.
inline Matrix affine(const Matrix& x, int size, const WeightVector& W, const WeightVector& b) {
    const int nIn = int(W.size() / size_t(size));
    Matrix y(x.rows, size);
    for (int r = 0; r < x.rows; ++r)
        for (int o = 0; o < size; ++o) {
            double s = b[o];
            for (int i = 0; i < nIn; ++i) s += x(r, i) * W[size_t(o) * nIn + i];
            y(r, o) = s;
        }
    return y;
}

inline Matrix feedforward(Act act, const Matrix& x, int size, const WeightVector& W, const WeightVector& b) {
    Matrix y = affine(x, size, W, b);
    for (double& e : y.v) e = act == Act::Tanh ? std::tanh(e) : act == Act::Sigmoid ? logistic(e) : e;
    return y;
}

// No maximum subtracted; 1e-6 added to each exponential.
inline Matrix softmax(const Matrix& x, int size, const WeightVector& W, const WeightVector& b) {
    Matrix y = affine(x, size, W, b);
    for (int r = 0; r < y.rows; ++r) {
        double sum = 0;
        for (int c = 0; c < size; ++c) sum += (y(r, c) = std::exp(y(r, c)) + 1e-6);
        for (int c = 0; c < size; ++c) y(r, c) /= sum;
    }
    return y;
}

inline Matrix window(const Matrix& x, int winlen, int stride, int padBefore, int padAfter) {
    const int rowsOut = (x.rows + padBefore + padAfter - winlen) / stride + 1;
    Matrix y(rowsOut > 0 ? rowsOut : 0, x.cols * winlen);
    for (int i = 0; i < y.rows; ++i)
        for (int j = 0; j < winlen; ++j) {
            const int s = i * stride + j - padBefore;
            if (s >= 0 && s < x.rows)
                for (int c = 0; c < x.cols; ++c) y(i, j * x.cols + c) = x(s, c);
        }
    return y;
}

// One LSTM direction of n units. Blocks of the gates g, i, f, o; with two
// directions the forward and reverse blocks of each gate alternate, in W, b,
// the recurrent matrices and the peepholes (i, f, o) alike.
inline Matrix lstm(const Matrix& x, int n, const WeightVector& W, const WeightVector& b, const WeightVector& extra,
                   int directions, int which, bool forward) {
    const size_t N = size_t(n);
    const int nIn = int(W.size() / (4 * directions * N));
    auto block = [&](int gate) { return size_t(directions * gate + which); };
    auto w = [&](int gate, int u, int i) { return double(W[(block(gate) * N + u) * nIn + i]); };
    auto rec = [&](int gate, int u, int k) { return double(extra[block(gate) * N * N + u * N + k]); };
    auto bias = [&](int gate, int u) { return double(b[block(gate) * N + u]); };
    auto peep = [&](int gate, int u) {  // gate 1, 2, 3 -> peephole block 0, 1, 2
        return double(extra[4 * directions * N * N + block(gate - 1) * N + u]);
    };
    Matrix y(x.rows, n);
    std::vector<double> h(N, 0.0), c(N, 0.0), hn(N), cn(N);
    for (int t = 0; t < x.rows; ++t) {
        const int v = forward ? t : x.rows - 1 - t;
        for (int u = 0; u < n; ++u) {
            double pre[4];
            for (int gate = 0; gate < 4; ++gate) {
                double s = bias(gate, u);
                for (int i = 0; i < nIn; ++i) s += x(v, i) * w(gate, u, i);
                for (int k = 0; k < n; ++k) s += h[k] * rec(gate, u, k);
                pre[gate] = s;
            }
            const double g = std::tanh(pre[0]);
            const double in = logistic(pre[1] + peep(1, u) * c[u]);
            const double f = logistic(pre[2] + peep(2, u) * c[u]);
            cn[u] = f * c[u] + in * g;
            const double o = logistic(pre[3] + peep(3, u) * cn[u]);
            hn[u] = o * std::tanh(cn[u]);
        }
        h = hn;
        c = cn;
        for (int u = 0; u < n; ++u) y(v, u) = h[u];
    }
    return y;
}

// One GRU direction of n units; with two directions the whole forward set
// of each vector precedes the reverse set.
inline Matrix gru(const Matrix& x, int n, const WeightVector& W, const WeightVector& b, const WeightVector& extra,
                  int directions, int which, bool forward) {
    const size_t N = size_t(n);
    const int nIn = int(W.size() / (3 * directions * N));
    const float* w = W.data() + which * 3 * N * nIn;
    const float* bb = b.data() + which * 3 * N;
    const float* e = extra.data() + which * 3 * N * N;
    Matrix y(x.rows, n);
    std::vector<double> h(N, 0.0), r(N), u(N), hn(N);
    for (int t = 0; t < x.rows; ++t) {
        const int v = forward ? t : x.rows - 1 - t;
        for (size_t j = 0; j < N; ++j) {
            double sr = bb[j], su = bb[N + j];
            for (int i = 0; i < nIn; ++i) {
                sr += x(v, i) * w[j * nIn + i];
                su += x(v, i) * w[(N + j) * nIn + i];
            }
            for (size_t k = 0; k < N; ++k) {
                sr += h[k] * e[j * N + k];
                su += h[k] * e[(N + j) * N + k];
            }
            r[j] = logistic(sr);
            u[j] = logistic(su);
        }
        for (size_t j = 0; j < N; ++j) {
            double sc = bb[2 * N + j];
            for (int i = 0; i < nIn; ++i) sc += x(v, i) * w[(2 * N + j) * nIn + i];
            for (size_t k = 0; k < N; ++k) sc += r[k] * h[k] * e[2 * N * N + j * N + k];
            const double cand = std::tanh(sc);
            hn[j] = u[j] * h[j] + (1.0 - u[j]) * cand;
        }
        h = hn;
        for (size_t j = 0; j < N; ++j) y(v, int(j)) = h[j];
    }
    return y;
}

inline Matrix side_by_side(const Matrix& a, const Matrix& b) {
    Matrix y(a.rows, a.cols + b.cols);
    for (int r = 0; r < a.rows; ++r) {
        for (int c = 0; c < a.cols; ++c) y(r, c) = a(r, c);
        for (int c = 0; c < b.cols; ++c) y(r, a.cols + c) = b(r, c);
    }
    return y;
}

}  // namespace nnref
