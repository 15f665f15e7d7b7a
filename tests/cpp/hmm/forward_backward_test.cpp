// k-mer HMM transitions and the forward-backward pass, checked against a
// direct transcription of the recursion that walks every successor.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "hmm/hmm_caller.h"
#include "common/cpu_dispatch.h"
#include "error_of.h"
#include "hmm/kernels.h"
#include "fb_reference.h"

using namespace BasecallHMM;

namespace {

// Emission source over a dense events x N table.
class TableEmission : public Common::EmissionBase<float> {
public:
    // event_count is the table length divided by states, so a partial trailing row is dropped.
    TableEmission(std::vector<float> values, int states) : values(std::move(values)) {
        state_count = states;
        event_count = int(this->values.size()) / states;
    }
    // Copies row e into out through its stride; the requested space is ignored and e is not
    // range-checked.
    void GetEmissions(int e, Common::VecView<float>& out, Common::ProbSpace) const override {
        for (int s = 0; s < state_count; ++s) const_cast<float*>(out.data)[s * out.stride] = values[size_t(e * state_count + s)];
    }
    std::vector<float> values;
};

std::vector<float> random_emissions(int n, int N, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> em(size_t(n) * N);
    // u^4 pushes values toward 0 so emissions span orders of magnitude; +1e-6 keeps every entry
    // positive, so no event is impossible.
    for (float& x : em) x = std::pow(u(rng), 4.0f) + 1e-6f;
    return em;
}

// Runs 40 random events through Caller<N>::ForwardBackward and compares posteriors, normalisers,
// weights, transition counts and log likelihood with fb_reference.
template <int N>
void check_against_reference(unsigned seed) {
    const int n = 40;
    const std::vector<float> em = random_emissions(n, N, seed);
    Caller<N> caller(0.2f, 0.7f, 0.1f, 0.05f, 0.1f, 0.5f);
    TableEmission src(em, N);
    // The matrix view covers n rows; the extra row of -7 sentinels shows nothing is written past
    // it.
    std::vector<float> post(size_t(n) * N + N, -7.0f);  // one extra row must stay untouched
    Common::MatView<float> pv;
    pv.view(post.data(), n, N);
    caller.InitTransitions();
    ASSERT_TRUE(caller.ForwardBackward(src, pv));
    const HmmTest::FBReference r =
        HmmTest::fb_reference(N, em, caller.p_stay, caller.p_step, caller.p_skip, caller.p_slip, 0.1 * 0.5);
    for (size_t i = 0; i < size_t(n) * N; ++i) ASSERT_NEAR(post[i], r.post[i], 1e-5 + 1e-3 * r.post[i]) << i;
    for (int i = 0; i < N; ++i) EXPECT_EQ(post[size_t(n) * N + size_t(i)], -7.0f);
    for (int t = 0; t < n; ++t) {
        EXPECT_NEAR(caller.scale[size_t(t)], r.scale[size_t(t)], 1e-4 * r.scale[size_t(t)]);
        EXPECT_NEAR(caller.weights[size_t(t)], r.weights[size_t(t)], 1e-5);
    }
    EXPECT_NEAR(caller.stay_count, r.counts[0], 1e-3);
    EXPECT_NEAR(caller.step_count, r.counts[1], 1e-3);
    EXPECT_NEAR(caller.skip_count, r.counts[2], 1e-3);
    // Each of the n - 1 transitions contributes a normalised 1, so the three counts sum to 39.
    EXPECT_NEAR(caller.stay_count + caller.step_count + caller.skip_count, n - 1, 1e-3);
    double ll = 0;
    // The expected log likelihood is the sum of the log normalisers.
    for (double s : r.scale) ll += std::log(s);
    EXPECT_NEAR(caller.GetLogLikelihood(), ll, 1e-3 * std::fabs(ll));
}

}  // namespace

TEST(CallerModel, MakeCallerStateCountsAndWeights) {
    // 0, 16, 256 and 16384 are each rejected with the count in the message.
    for (int n : {0, 16, 256, 16384})
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { CallerBase::make_caller(n, 1, 1, 1, 0, 0, 0); }),
                  "Unsupported number of states: " + std::to_string(n));
    auto c = std::dynamic_pointer_cast<Caller<1024>>(CallerBase::make_caller(1024, 1, 1, 1, 0, 0, 0));
    ASSERT_TRUE(c);
    // Weights 1, 1, 1 normalise to 1/3 each; step splits its third over 4 successors (1/12) and
    // skip over 16 (1/48).
    EXPECT_FLOAT_EQ(c->p_stay, 1.0f / 3);
    EXPECT_FLOAT_EQ(c->p_step, 1.0f / 12);
    EXPECT_FLOAT_EQ(c->p_skip, 1.0f / 48);
    EXPECT_EQ(c->p_slip, 0.0f);
    EXPECT_EQ(c->NumStates(), 1024);

    // Weights 2, 1, 1 sum to 4: stay 2/4 = 0.5, step 1/4 over 4 = 0.0625, skip 1/4 over 16 =
    // 0.015625, and slip 0.5 / 64 = 0.0078125.
    Caller<64> d(2, 1, 1, 0.5f, 0, 0);
    EXPECT_EQ(d.p_stay, 0.5f);
    EXPECT_EQ(d.p_step, 0.0625f);
    EXPECT_EQ(d.p_skip, 0.015625f);
    EXPECT_EQ(d.p_slip, 0.0078125f);
}

TEST(CallerModel, BaseClassThrowsItsTexts) {
    // Each unimplemented virtual of CallerBase throws its own message.
    CallerBase base;
    Common::MatView<float> m;
    Common::VecView<int> s;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { base.SetTrans(1, 1, 1, 0); }), "SetTrans() not implemented.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { base.GetWeights(); }), "GetWeights() not implemented.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { base.SimpleDecode(m, s, nullptr); }),
              "SimpleDecode() not implemented.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { base.Decode(m, s, m, nullptr); }), "Decode() not implemented.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { base.FinalizeTransitions(); }),
              "FinalizeTransitions() not implemented.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { base.GetQualityData(m, m); }), "GetQualityData() not implemented.");
}

TEST(ForwardBackward, MatchesDirectRecursion) {
    check_against_reference<64>(1);
    check_against_reference<1024>(2);
    check_against_reference<4096>(3);
}

TEST(ForwardBackward, UniformEmissionsGiveUniformPosteriors) {
    const int n = 6, N = 1024;
    Caller<N> caller(0.3f, 0.6f, 0.1f, 0.01f, 0.0f, 0.0f);
    // Equal emissions keep the posterior uniform, because each state receives stay, step and skip
    // mass from equally many sources.
    TableEmission src(std::vector<float>(size_t(n) * N, 0.25f), N);
    std::vector<float> post(size_t(n) * N);
    Common::MatView<float> pv;
    pv.view(post.data(), n, N);
    caller.InitTransitions();
    ASSERT_TRUE(caller.ForwardBackward(src, pv));
    for (float p : post) ASSERT_NEAR(p, 1.0f / N, 1e-7f);
    for (float w : caller.weights) EXPECT_FLOAT_EQ(w, 1.0f);  // no ignore weight
    // Re-estimation of what the model put in, slip unchanged.
    const std::vector<float> t = caller.FinalizeTransitions();
    // With uniform posteriors the expected counts split in the prior proportions, so re-estimation
    // returns 0.3, 0.6 and 0.1.
    EXPECT_NEAR(t[0], 0.3f, 1e-5f);
    EXPECT_NEAR(t[1], 0.6f, 1e-5f);
    EXPECT_NEAR(t[2], 0.1f, 1e-5f);
    EXPECT_NEAR(t[3], 0.01f, 1e-8f);
}

TEST(ForwardBackward, OneHotEmissionsFollowThePath) {
    const int N = 64;
    // 5→5 stay; 5→17 = (16·5+1) mod 64 skip; 17→6 = (4·17+2) mod 64 step; 6→40 = (16·6+8) mod 64
    // skip; 40→40 stay; 40→33 = (4·40+1) mod 64 step.
    const std::vector<int> path = {5, 5, 17, 6, 40, 40, 33};  // stay, skip, step, skip, stay, step
    const int n = int(path.size());
    // Off-path emissions of 1e-30 with slip 0 leave the path as the only route of real weight, so
    // each posterior is near 1 and each move type is counted twice.
    std::vector<float> em(size_t(n) * N, 1e-30f);
    for (int t = 0; t < n; ++t) em[size_t(t * N + path[size_t(t)])] = 1.0f;
    Caller<N> caller(0.2f, 0.6f, 0.2f, 0.0f, 0.0f, 0.0f);
    TableEmission src(em, N);
    std::vector<float> post(size_t(n) * N);
    Common::MatView<float> pv;
    pv.view(post.data(), n, N);
    caller.InitTransitions();
    ASSERT_TRUE(caller.ForwardBackward(src, pv));
    for (int t = 0; t < n; ++t) EXPECT_NEAR(post[size_t(t * N + path[size_t(t)])], 1.0f, 1e-5f) << t;
    EXPECT_NEAR(caller.stay_count, 2.0f, 1e-4f);
    EXPECT_NEAR(caller.step_count, 2.0f, 1e-4f);
    EXPECT_NEAR(caller.skip_count, 2.0f, 1e-4f);
}

TEST(ForwardBackward, FailuresAndEmptyInput) {
    const int N = 64;
    std::vector<float> post(size_t(4) * N);
    Common::MatView<float> pv;
    pv.view(post.data(), 4, N);

    std::vector<float> em(size_t(4) * N, 0.5f);
    // A row of zeros gives event 2 a normaliser of 0, so the pass returns false; scale[1] > 0
    // shows earlier events were still processed.
    std::fill(em.begin() + 2 * N, em.begin() + 3 * N, 0.0f);  // event 2 impossible
    Caller<N> caller(0.3f, 0.6f, 0.1f, 0.0f, 0.5f, 0.5f);
    caller.InitTransitions();
    EXPECT_FALSE(caller.ForwardBackward(TableEmission(em, N), pv));
    EXPECT_GT(caller.scale[1], 0.0f);

    em.assign(em.size(), 0.5f);
    // A single NaN emission, in event 0, also makes the pass fail.
    em[7] = std::nanf("");
    EXPECT_FALSE(caller.ForwardBackward(TableEmission(em, N), pv));

    // Normalising zero transition weights gives 0/0, which the pass reports as failure.
    Caller<N> zero(0, 0, 0, 0, 0, 0);  // weights are NaN
    zero.InitTransitions();
    EXPECT_FALSE(zero.ForwardBackward(TableEmission(std::vector<float>(size_t(4) * N, 0.5f), N), pv));

    caller.InitTransitions();
    // An empty table succeeds with no events, log likelihood 0 and an empty weights view;
    // re-estimation from zero counts gives NaN for stay while slip keeps its value 0.
    ASSERT_TRUE(caller.ForwardBackward(TableEmission({}, N), pv));
    EXPECT_EQ(caller.num_events, 0);
    EXPECT_EQ(caller.GetLogLikelihood(), 0.0f);
    EXPECT_EQ(caller.GetWeights().size, 0);
    EXPECT_EQ(caller.GetWeights().data, nullptr);
    const std::vector<float> t = caller.FinalizeTransitions();
    EXPECT_TRUE(std::isnan(t[0]));
    EXPECT_FLOAT_EQ(t[3], 0.0f);
}

TEST(ForwardBackward, InstructionSetVariantsAgree) {
    if (!Common::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2+FMA";
    const int n = 30, N = 4096;
    const std::vector<float> em = random_emissions(n, N, 5);
    // Per-successor parameters as the caller derives them: stay 0.2, step 0.7/4, skip 0.1/16 and
    // slip 0.05/N, plus a fifth value 0.05.
    const Kernels::FBParams p{0.2f, 0.7f / 4, 0.1f / 16, 0.05f / N, 0.05f};
    std::vector<float> post[2], fwd[2];
    float counts[2][3] = {{0, 0, 0}, {0, 0, 0}};
    for (int v = 0; v < 2; ++v) {
        post[v].assign(size_t(n) * N, 0.0f);
        fwd[v].assign(size_t(n) * N, 0.0f);
        const std::vector<float> uniform(N, 1.0f / N);
        for (int t = 0; t < n; ++t) {
            float scale = 0, weight = 0;
            // Event 0 starts from a uniform row and later events from the previous forward row, as
            // in fb_reference.
            const float* prev = t == 0 ? uniform.data() : fwd[v].data() + size_t(t - 1) * N;
            auto step = v == 0 ? Kernels::Generic::forward_step<N> : Kernels::Avx2::forward_step<N>;
            ASSERT_TRUE(step(p, prev, em.data() + size_t(t) * N, post[v].data() + size_t(t) * N,
                             fwd[v].data() + size_t(t) * N, scale, weight));
        }
        auto back = v == 0 ? Kernels::Generic::backward_pass<N> : Kernels::Avx2::backward_pass<N>;
        // Each variant fills its own post, fwd and counts, so the comparison below does not depend
        // on shared buffers.
        ASSERT_TRUE(back(p, n, em.data(), fwd[v].data(), post[v].data(), counts[v]));
    }
    for (size_t i = 0; i < post[0].size(); ++i) ASSERT_NEAR(post[0][i], post[1][i], 1e-6f + 1e-4f * post[0][i]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(counts[0][k], counts[1][k], 1e-4f);
}

TEST(ForwardBackward, AfterADecodeOfTheSameLength) {
    // A decode sizes the emission buffer alone; the pass must still size the others.
    const int n = 5, N = 64;
    Caller<N> caller(0.3f, 0.6f, 0.1f, 0.01f, 0.0f, 0.0f);
    TableEmission src(random_emissions(n, N, 4), N);
    std::vector<int> states(n);
    Common::VecView<int> sv;
    sv.view(states);
    ASSERT_TRUE(caller.Decode(src, sv));
    std::vector<float> post(size_t(n) * N);
    Common::MatView<float> pv;
    pv.view(post.data(), n, N);
    caller.InitTransitions();
    ASSERT_TRUE(caller.ForwardBackward(src, pv));
    // Both sizes must match this pass's n after the decode.
    EXPECT_EQ(caller.forward.size(), size_t(n) * N);
    EXPECT_EQ(caller.weights.size(), size_t(n));
}
