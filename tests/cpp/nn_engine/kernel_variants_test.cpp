// The baseline and AVX2+FMA builds of the Eigen kernels compute the same
// layers: the layer tests exercise whichever this processor selects, this
// one runs both side by side.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/cpu_dispatch.h"
#include "nn_engine/eigen_kernels.h"

namespace {

using namespace BasecallNN::eigen_kernels;

// Uniform values in [-1, 1). Since the rng is shared, the order of calls decides every buffer.
std::vector<float> random_floats(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// Largest absolute elementwise difference, read over a's length.
float max_diff(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

TEST(EigenKernelVariants, AgreeOnEveryKernel) {
    // Without AVX2+FMA the avx2 table cannot run, so the test is skipped rather than failed.
    if (!Common::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2+FMA on this processor";
    std::mt19937 rng(8);
    const int rows = 23, nIn = 5, n = 13;
    const std::vector<float> x = random_floats(rng, rows * nIn);
    const ConstBlock in{x.data(), rows, nIn, nIn};
    const std::vector<float> wl = random_floats(rng, nIn * 4 * n), rl = random_floats(rng, n * 4 * n),
                             bl = random_floats(rng, 4 * n), p0 = random_floats(rng, n), p1 = random_floats(rng, n),
                             p2 = random_floats(rng, n);
    const std::vector<float> wc = random_floats(rng, n * n);
    // The weight and bias buffers are sized for the LSTM's four gate blocks. The feedforward,
    // softmax and GRU kernels reuse them.
    const LstmParams lstm{nIn, n, wl.data(), rl.data(), bl.data(), {p0.data(), p1.data(), p2.data()}, false};
    const GruParams gru{nIn, n, wl.data(), rl.data(), wc.data(), bl.data(), true};

    // Each call gets fresh zeroed output and scratch, so neither variant sees the other's writes.
    // which picks kernel 0 to 4.
    auto run = [&](const Kernels& k, int which) {
        std::vector<float> out(rows * n), scratch(5 * n + rows);
        const Block o{out.data(), rows, n, n};
        if (which == 0) k.feedforward(Activation::Tanh, in, wl.data(), bl.data(), o);
        if (which == 1) k.feedforward(Activation::Sigmoid, in, wl.data(), bl.data(), o);
        if (which == 2) k.softmax(in, wl.data(), bl.data(), o, scratch.data());
        if (which == 3) k.lstm(lstm, in, o, scratch.data());
        if (which == 4) k.gru(gru, in, o, scratch.data());
        return out;
    };
    for (int which = 0; which < 5; ++which)
        EXPECT_LT(max_diff(run(baseline::table, which), run(avx2::table, which)), 2e-6f) << "kernel " << which;
    // On a processor with AVX2+FMA, kernels() must hand out the avx2 table.
    EXPECT_EQ(&kernels(), &avx2::table);
}

}  // namespace
