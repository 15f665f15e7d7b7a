// Viterbi decoders against a direct scan of every candidate in the order that
// fixes the tie rules, on emissions and weights built to tie everywhere.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "hmm/hmm_caller.h"
#include "common/cpu_dispatch.h"
#include "hmm/kernels.h"

using namespace BasecallHMM;

namespace {

// Result of the reference decode: ok stays false when a normalisation fails, states holds one
// state per event, and score is the path's log-likelihood.
struct Path {
    bool ok = false;
    std::vector<int> states;
    float score = 0.0f;
};

// Candidates per destination: slip, stay, step predecessors, skip
// predecessors; a later one wins when greater or equal. SimpleDecode reduces
// each predecessor group to its first maximum before that comparison.
Path reference(int N, const std::vector<float>& em, const std::vector<float>& trans, float stay, float step,
               float skip, float slip, bool simple) {
    // Emissions are event-major with N states per event, so n is the event count. The first event
    // is scored from a uniform vector of 1/N.
    const int n = int(em.size()) / N;
    std::vector<float> v(N, 1.0f / N), vn(N), norms;
    std::vector<int> trace(size_t(n) * N);
    // The first event uses the caller's stay, step and skip weights, or unit weights in simple
    // mode. After event e, a non-empty trans replaces them with that event's row for event e+1.
    float wst = simple ? 1.0f : stay, wsp = simple ? 1.0f : step, wsk = simple ? 1.0f : skip, lsum = 0.0f;
    for (int e = 0; e < n; ++e) {
        // The slip candidate is the first maximum of the previous vector. It is offered before any
        // other, so each later candidate that only equals it still wins through the >= in offer.
        int best = 0;
        for (int s = 1; s < N; ++s)
            if (v[s] > v[best]) best = s;
        for (int d = 0; d < N; ++d) {
            float held = v[best] * slip;
            int pred = best;
            auto offer = [&](float c, int p) {
                if (c >= held) held = c, pred = p;
            };
            offer(v[d] * wst, d);
            if (simple) {
                // State d has step predecessors d/4 + j*N/4 and skip predecessors d/16 + j*N/16.
                // For N = 64 and d = 0 these are 0, 16, 32, 48 and 0, 4, ..., 60. g and k start at
                // each group's first member and move only on a strict increase.
                int g = d / 4, k = d / 16;
                for (int j = 1; j < 4; ++j)
                    if (v[d / 4 + j * N / 4] > v[g]) g = d / 4 + j * N / 4;
                for (int j = 1; j < 16; ++j)
                    if (v[d / 16 + j * N / 16] > v[k]) k = d / 16 + j * N / 16;
                // In simple mode each group offers only its first maximum, unweighted, after the
                // stay candidate.
                offer(v[g], g);
                offer(v[k], k);
            } else {
                for (int j = 0; j < 4; ++j) offer(v[d / 4 + j * N / 4] * wsp, d / 4 + j * N / 4);
                for (int j = 0; j < 16; ++j) offer(v[d / 16 + j * N / 16] * wsk, d / 16 + j * N / 16);
            }
            // Only the winning candidate's value times the emission is kept, and trace records
            // which predecessor gave it.
            vn[d] = held * em[size_t(e * N + d)];
            trace[size_t(e * N + d)] = pred;
        }
        float sum = 0.0f;
        for (int d = 0; d < N; ++d) sum += vn[d];
        // The negated comparison also rejects a NaN sum. A sum below 1e-38 or an infinite sum
        // fails the whole decode.
        if (!(sum >= 1e-38f) || !std::isfinite(sum)) return Path();
        const float inv = 1.0f / sum;
        for (int d = 0; d < N; ++d) v[d] = vn[d] * inv;
        // Each norm is kept for the simple-mode score and also added as a log to lsum. The two
        // modes sum in different orders, and the score is compared exactly.
        norms.push_back(sum);
        lsum += std::log(sum);
        if (!trans.empty()) {
            wst = trans[size_t(3 * e)];
            // The step row is split over 4 predecessors and the skip row over 16, hence the 0.25
            // and 0.0625 factors.
            wsp = trans[size_t(3 * e + 1)] * 0.25f;
            wsk = trans[size_t(3 * e + 2)] * 0.0625f;
        }
    }
    Path p;
    p.ok = true;
    p.states.resize(size_t(n));
    // The final state is the first maximum of the last normalised vector, and backtracking follows
    // trace from it.
    int last = 0;
    for (int s = 1; s < N; ++s)
        if (v[s] > v[last]) last = s;
    p.states[size_t(n - 1)] = last;
    for (int e = n - 1; e >= 1; --e) p.states[size_t(e - 1)] = trace[size_t(e * N + p.states[size_t(e)])];
    if (simple) {
        norms.push_back(v[last]);
        for (float x : norms) p.score += std::log(x);
    } else {
        p.score = lsum + std::log(v[last]);
    }
    return p;
}

// Emissions of two values only and equal stay, step, skip and slip weights, so
// that candidates tie at almost every state.
std::vector<float> tied_emissions(int n, int N, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<float> em(size_t(n) * N);
    // About a third of the emissions are 2 and the rest are 1, so many candidate products come out
    // exactly equal.
    for (float& x : em) x = (rng() % 3u == 0) ? 2.0f : 1.0f;
    return em;
}

template <int N>
void check_decoders(unsigned seed) {
    const int n = 30;
    const float t = 1.0f / 21.0f;
    Caller<N> caller(1, 4, 16, t * N, 0, 0);  // every move weight exactly t
    // These asserts confirm the equal weights that the ties depend on.
    ASSERT_EQ(caller.p_stay, caller.p_step);
    ASSERT_EQ(caller.p_skip, caller.p_slip);
    const std::vector<float> em = tied_emissions(n, N, seed);
    std::mt19937 rng(seed + 100);
    std::vector<float> trans(size_t(3) * n);
    // Each transition is 0.25 or 0.5. Scaled by 0.25 or 0.0625 they stay powers of two, so
    // products tie exactly instead of differing by rounding.
    for (float& x : trans) x = float(1 + rng() % 2u) * 0.25f;
    Common::MatView<float> ev, tv;
    ev.view(em.data(), n, N);
    tv.view(trans.data(), n, 3);

    // Mode 0 is Decode without transitions, mode 1 is Decode with them, and mode 2 is
    // SimpleDecode.
    for (int mode = 0; mode < 3; ++mode) {
        const bool simple = mode == 2;
        const Path ref = reference(N, em, mode == 1 ? trans : std::vector<float>(), caller.p_stay, caller.p_step,
                                   caller.p_skip, caller.p_slip, simple);
        ASSERT_TRUE(ref.ok);
        // The buffer is two longer than n and filled with -5, to show the decoder writes exactly n
        // states.
        std::vector<int> states(size_t(n) + 2, -5);
        Common::VecView<int> sv;
        sv.view(states);
        float score = 0.0f;
        const bool ok = simple ? caller.SimpleDecode(ev, sv, &score)
                               : caller.Decode(ev, sv, mode == 1 ? tv : Common::MatView<float>(), &score);
        ASSERT_TRUE(ok) << mode;
        EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + n), ref.states) << "mode " << mode;
        EXPECT_EQ(states[size_t(n)], -5);  // beyond n: untouched
        // Scores must match bit for bit, so the decoder has to sum in the same order as the
        // reference.
        EXPECT_EQ(score, ref.score) << "mode " << mode;
        EXPECT_EQ(caller.num_events, n);
    }
}

}  // namespace

TEST(Viterbi, MatchesCandidateScanWithTies) {
    check_decoders<64>(1);
    check_decoders<1024>(2);
    check_decoders<4096>(3);
}

TEST(Viterbi, InstructionSetVariantsAgreeExactly) {
    if (!Common::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2+FMA";
    const int n = 20, N = 1024;
    const std::vector<float> em = tied_emissions(n, N, 9);
    Kernels::ViterbiInput in{};
    in.emis = em.data();
    in.emisRow = N;
    in.emisCol = 1;
    in.stay = in.step = in.skip = in.slip = 0.25f;
    for (bool simple : {false, true}) {
        in.simple = simple;
        std::vector<int32_t> t1(size_t(n) * N), t2(size_t(n) * N);
        std::vector<float> v1(N), v2(N), n1(n + 1), n2(n + 1);
        float l1 = 0, l2 = 0;
        // Both kernels get the same input. The traceback, final vector, n + 1 norms and log sum
        // must then be bitwise equal.
        EXPECT_EQ(Kernels::Generic::viterbi_forward<N>(in, n, t1.data(), v1.data(), &l1, n1.data()), -1);
        EXPECT_EQ(Kernels::Avx2::viterbi_forward<N>(in, n, t2.data(), v2.data(), &l2, n2.data()), -1);
        EXPECT_EQ(t1, t2);
        EXPECT_EQ(v1, v2);
        EXPECT_EQ(n1, n2);
        EXPECT_EQ(l1, l2);
    }
}

TEST(Viterbi, TieRulesOnHomopolymerState) {
    // Uniform emissions: every move ties; a step beats a stay and the last step
    // predecessor of state 0 is 3N/4, while SimpleDecode takes the group's first.
    const int N = 64, n = 3;
    // Only state 0 and the tie rules decide the path here.
    Caller<N> caller(1, 4, 16, 0, 0, 0);
    std::vector<float> em(size_t(n) * N, 1.0f);
    Common::MatView<float> ev;
    ev.view(em.data(), n, N);
    std::vector<int> states(n);
    Common::VecView<int> sv;
    sv.view(states);
    ASSERT_TRUE(caller.Decode(ev, sv, Common::MatView<float>(), nullptr));
    // The last skip predecessor wins: 60 of state 0 (0, 4, ..., 60), 63 of state 60 (3, 7, ..., 63).
    EXPECT_EQ(states, (std::vector<int>{63, 60, 0}));
    ASSERT_TRUE(caller.SimpleDecode(ev, sv, nullptr));
    // SimpleDecode keeps each group's first maximum, so state 0 leads back to 0 at every event.
    EXPECT_EQ(states, (std::vector<int>{0, 0, 0}));
}

TEST(Viterbi, OneEventScoreAndEmptyInput) {
    const int N = 64;
    Caller<N> caller(2, 1, 1, 0.5f, 0, 0);
    std::vector<float> em(N, 0.5f);
    // States 9 and 12 tie on emission, and the final first-maximum scan picks 9.
    em[9] = em[12] = 4.0f;
    Common::MatView<float> ev;
    ev.view(em.data(), 1, N);
    std::vector<int> states(1, -1);
    Common::VecView<int> sv;
    sv.view(states);
    float score = 0;
    ASSERT_TRUE(caller.Decode(ev, sv, Common::MatView<float>(), &score));
    EXPECT_EQ(states[0], 9);
    // Uniform start 1/N, times the weight 0.5, times emission 4, gives the expected score.
    EXPECT_NEAR(score, std::log(0.5 * 4.0 / N), 1e-5);  // largest first-move weight is p_stay

    Common::MatView<float> none;
    none.view(em.data(), 0, N);
    // Zero events make both decoders fail and leave the state buffer as it was.
    EXPECT_FALSE(caller.Decode(none, sv, Common::MatView<float>(), &score));
    EXPECT_FALSE(caller.SimpleDecode(none, sv, &score));
    EXPECT_EQ(states[0], 9);
}

TEST(Viterbi, NormalisationFailureNamesTheEvent) {
    const int N = 1024, n = 5;
    Caller<N> caller(1, 1, 1, 0, 0, 0);
    std::vector<float> em(size_t(n) * N, 0.5f);
    // Event 3 has all-zero emissions, so its sum is 0 and normalisation fails there.
    std::fill(em.begin() + 3 * N, em.begin() + 4 * N, 0.0f);
    Common::MatView<float> ev;
    ev.view(em.data(), n, N);
    std::vector<int> states(n, -1);
    Common::VecView<int> sv;
    sv.view(states);
    float score = 1.0f;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(caller.Decode(ev, sv, Common::MatView<float>(), &score));
    // Decode reports the failing event index, while SimpleDecode fails silently. Neither writes
    // states or score on failure.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Normalization failed for event 3\n\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(caller.SimpleDecode(ev, sv, &score));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(states, std::vector<int>(n, -1));
    EXPECT_EQ(score, 1.0f);
}
