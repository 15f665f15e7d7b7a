// The rescaling call on events simulated from a known model, path and scaling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "error_of.h"
#include "fb_reference.h"
#include "hmm/emission.h"
#include "hmm/hmm_caller_scaled.h"
#include "sim_model.h"

using namespace BasecallHMM;

namespace {

struct Fixture {
    explicit Fixture(int N) : m(HmmTest::make_model(N)) {}
    HMMCallerScaled caller(float ignore_prob = 0.1f, float ignore_penalty = 0.5f) const {
        return HMMCallerScaled(m.view(m.level), m.view(m.sigma), m.view(m.noise), m.view(m.lambda), ignore_prob,
                               ignore_penalty);
    }
    HmmTest::Model m;
};

float median(std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

TEST(HMMCallerScaled, RecoversPathAndScaling) {
    for (int N : {1024, 4096}) {
        Fixture f(N);
        std::vector<int> path;
        Common::EventData<Deep> ev = HmmTest::simulate(f.m, 400, 6.0f, 1.1f, path);
        ScaleObj scaling;
        scaling.drift = 3.0f;
        scaling.shift = median(ev.mean) - median(f.m.level);  // coarse start, as the module does
        std::vector<float> trans = {0.2f, 0.6f, 0.2f, 0.001f};
        HMMCallerScaled caller = f.caller();
        const BasecallCommon::CallResult<Deep> r = caller.Call(ev, scaling, trans, 12, -1, true, false);
        ASSERT_GT(r.score, -std::numeric_limits<float>::infinity());
        ASSERT_EQ(r.size(), 400u);
        EXPECT_EQ(r.labllen, N == 1024 ? 5 : 6);
        int right = 0;
        for (size_t i = 0; i < path.size(); ++i) right += r.called.state[i] == path[i];
        EXPECT_GT(right, 375) << N;
        EXPECT_NEAR(scaling.shift, 6.0f, 0.5f);
        EXPECT_NEAR(scaling.scale, 1.1f, 0.005f);
        EXPECT_EQ(scaling.drift, 0.0f);
        // Stays partly go to the ignore path, which is not counted as a move.
        EXPECT_LT(trans[0], 0.15f);
        EXPECT_NEAR(trans[1], 0.8f, 0.08f);
        EXPECT_NEAR(trans[3], 0.001f, 1e-7f);
        // Per-event members agree with the posteriors they came from.
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r.called.prob[i], r.posterior(int64_t(i), r.called.state[i]));
            EXPECT_GE(r.mp.prob[i], r.called.prob[i]);
        }
        EXPECT_EQ(r.quality_data.size(), r.size() * 4 * size_t(r.labllen));
        EXPECT_NEAR(r.quality_data[0] + r.quality_data[1] + r.quality_data[2] + r.quality_data[3], 1.0f, 1e-4f);
        EXPECT_EQ(r.move[0], 1);
    }
}

// One iteration is one EM step: the model's emissions under the starting
// scaling, a forward-backward pass, posteriors weighted by the real-event
// share, then the weighted maximum-likelihood fit of the level line, the level
// spread and the two inverse-Gaussian factors of the event spread, and the
// expected shares of stay, step and skip. The reference fits the estimates in
// their textbook form, so a slip in the estimator's normal-equation form shows.
TEST(HMMCallerScaled, OneIterationIsAnEmStep) {
    const int N = 1024, n = 150;
    Fixture f(N);
    const HmmTest::Model& m = f.m;
    std::vector<int> path;
    Common::EventData<Deep> ev = HmmTest::simulate(m, n, 6.0f, 1.05f, path);
    ScaleObj start;
    start.shift = 3.0f;  // 3 pA off
    start.var = 1.2f;
    start.scale_sd = 1.1f;
    start.var_sd = 0.9f;
    const std::vector<float> trans0 = {0.15f, 0.7f, 0.15f, 0.01f};
    const double ignore = 0.1 * 0.5;

    auto emission = EmissionBase<float>::make_emission(m.view(m.level), m.view(m.sigma), start.shift, start.scale,
                                                       start.var);
    emission->AddModelNoise(m.view(m.noise), m.view(m.lambda), start.scale_sd, start.var_sd, 0.0f);
    Common::VecView<float> means, stdvs;
    means.view(ev.mean);
    stdvs.view(ev.stdv);
    emission->SetEvents(means, stdvs);
    std::vector<float> em(size_t(n) * N);
    for (int t = 0; t < n; ++t) {
        Common::VecView<float> row;
        row.view(em.data() + size_t(t) * N, N, 1);
        emission->GetEmissions(t, row, Common::PROB_SPACE);
    }
    const double sum = double(trans0[0]) + trans0[1] + trans0[2];
    const HmmTest::FBReference r = HmmTest::fb_reference(N, em, trans0[0] / sum, trans0[1] / sum / 4,
                                                         trans0[2] / sum / 16, trans0[3] / N, ignore);

    // Weighted least squares of mean on level (weights posterior / sigma^2).
    double sw = 0, sl = 0, sll = 0, sm = 0, sml = 0;
    for (int t = 0; t < n; ++t)
        for (int j = 0; j < N; ++j) {
            const double w = r.post[size_t(t) * N + j] * r.weights[size_t(t)] / (double(m.sigma[j]) * m.sigma[j]);
            const double l = m.level[j], x = ev.mean[size_t(t)];
            sw += w, sl += w * l, sll += w * l * l, sm += w * x, sml += w * x * l;
        }
    const double scale = (sw * sml - sl * sm) / (sw * sll - sl * sl), shift = (sm - scale * sl) / sw;
    // Level spread, then the inverse-Gaussian mean factor a and shape factor.
    double total = 0, resid = 0, aNum = 0, aDen = 0;
    for (int t = 0; t < n; ++t)
        for (int j = 0; j < N; ++j) {
            const double p = r.post[size_t(t) * N + j] * r.weights[size_t(t)];
            const double d = (ev.mean[size_t(t)] - shift - scale * m.level[j]) / m.sigma[j];
            total += p, resid += p * d * d;
            aNum += p * m.lambda[j] * ev.stdv[size_t(t)] / (double(m.noise[j]) * m.noise[j]);
            aDen += p * m.lambda[j] / m.noise[j];
        }
    const double a = aNum / aDen;
    double shape = 0;
    for (int t = 0; t < n; ++t)
        for (int j = 0; j < N; ++j) {
            const double p = r.post[size_t(t) * N + j] * r.weights[size_t(t)];
            const double mu = m.noise[j] * a, s = ev.stdv[size_t(t)];
            shape += p * m.lambda[j] * (s - mu) * (s - mu) / (mu * mu * s);
        }
    const double counts = r.counts[0] + r.counts[1] + r.counts[2];

    ScaleObj scaling = start;
    std::vector<float> trans = trans0;
    HMMCallerScaled caller = f.caller();
    ASSERT_GT(caller.Call(ev, scaling, trans, 1, -1, false, true).score, -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(scaling.shift, shift, 5e-3);
    EXPECT_NEAR(scaling.scale, scale, 5e-5);
    EXPECT_EQ(scaling.drift, 0.0f);
    EXPECT_NEAR(scaling.var, std::sqrt(resid / total), 1e-3 * scaling.var);
    EXPECT_NEAR(scaling.scale_sd, a, 1e-4 * a);
    EXPECT_NEAR(scaling.var_sd, total / shape, 1e-3 * scaling.var_sd);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(trans[size_t(i)], r.counts[i] / counts, 1e-4) << i;
    EXPECT_NEAR(trans[3], 0.01f, 1e-8f);
}

TEST(HMMCallerScaled, NothingToCall) {
    Fixture f(1024);
    std::vector<int> path;
    Common::EventData<Deep> ev = HmmTest::simulate(f.m, 50, 0.0f, 1.0f, path);
    ScaleObj scaling;
    scaling.drift = 2.0f;
    std::vector<float> trans = {0.2f, 0.6f, 0.2f, 0.001f};
    HMMCallerScaled caller = f.caller();
    EXPECT_EQ(caller.Call(ev, scaling, trans, 0, -1, true, true).score, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(ev.size(), 50u);
    EXPECT_EQ(scaling.drift, 2.0f);
    EXPECT_EQ(trans[0], 0.2f);
    Common::EventData<Deep> empty;
    EXPECT_EQ(caller.Call(empty, scaling, trans, 3, -1, true, true).score, -std::numeric_limits<float>::infinity());

    Fixture small(64);
    HMMCallerScaled c64 = small.caller();
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { c64.Call(ev, scaling, trans, 1, -1, true, true); }),
              "Unsupported number of states.");
    Common::EventData<Shallow> view = ev.ShallowCopy();
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { caller.Call(view, scaling, trans, 2, 0, true, true); }),
              "Event removal not possible for VecView data.");
}

TEST(HMMCallerScaled, EventRemovalAndPlausibility) {
    Fixture f(1024);
    std::vector<int> path;
    Common::EventData<Deep> ev = HmmTest::simulate(f.m, 200, 0.0f, 1.0f, path);
    // Five outliers from event 20 on, and one before the removal start.
    for (int i : {5, 40, 41, 90, 150, 151}) ev.mean[size_t(i)] = 400.0f;
    const unsigned long len39 = ev.length[39], len40 = ev.length[40], len41 = ev.length[41];
    ScaleObj scaling;
    std::vector<float> trans = {0.1f, 0.8f, 0.1f, 0.001f};
    HMMCallerScaled caller = f.caller(0.5f, 1e-4f);
    const auto r = caller.Call(ev, scaling, trans, 3, 20, true, true);
    ASSERT_GT(r.score, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(ev.size(), 195u);
    EXPECT_EQ(r.size(), 195u);
    EXPECT_EQ(ev.mean[5], 400.0f);                     // before the removal start
    EXPECT_EQ(ev.length[39], len39 + len40 + len41);   // removed run joins the event before it

    // Weights of ignored events near zero: weighted posterior rows sum to the weight.
    double rowSum = 0;
    for (int j = 0; j < 1024; ++j) rowSum += r.posterior(5, j);
    EXPECT_NEAR(rowSum, r.weight[5], 1e-4);
    EXPECT_LT(r.weight[5], 0.5f);

    // Removing more than half of the events fails the call even though every pass worked.
    Common::EventData<Deep> bad = HmmTest::simulate(f.m, 100, 0.0f, 1.0f, path);
    for (int i = 40; i < 100; ++i) bad.mean[size_t(i)] = 400.0f;
    ScaleObj s2;
    std::vector<float> t2 = {0.1f, 0.8f, 0.1f, 0.001f};
    EXPECT_EQ(caller.Call(bad, s2, t2, 3, 0, true, true).score, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(bad.size(), 0u);
}

TEST(HMMCallerScaled, DegenerateBlockKeepsFiniteScalingAndTransitions) {
    Fixture f(1024);
    std::vector<int> path;
    Common::EventData<Deep> ev = HmmTest::simulate(f.m, 1, 0.0f, 1.0f, path);
    ScaleObj scaling;
    std::vector<float> trans = {0.1f, 0.8f, 0.1f, 0.001f};
    HMMCallerScaled caller = f.caller();
    // One event: no transition counts, so the re-estimate would be NaN.
    caller.Call(ev, scaling, trans, 2, -1, false, true);
    EXPECT_EQ(trans, (std::vector<float>{0.1f, 0.8f, 0.1f, 0.001f}));
    EXPECT_TRUE(std::isfinite(scaling.shift) && std::isfinite(scaling.scale) && std::isfinite(scaling.var));
}

TEST(HMMCallerScaled, WithoutDecodeOnlyWeightAndScore) {
    Fixture f(1024);
    std::vector<int> path;
    Common::EventData<Deep> ev = HmmTest::simulate(f.m, 30, 0.0f, 1.0f, path);
    ScaleObj scaling;
    std::vector<float> trans = {0.1f, 0.8f, 0.1f, 0.001f};
    HMMCallerScaled caller = f.caller();
    const auto r = caller.Call(ev, scaling, trans, 1, 0, false, true);
    EXPECT_LT(r.score, 0.0f);
    ASSERT_EQ(r.size(), 30u);
    EXPECT_GT(r.weight[3], 0.0f);
    EXPECT_EQ(r.called.state, std::vector<int>(30, 0));
    EXPECT_EQ(*std::max_element(r.quality_data.begin(), r.quality_data.end()), 0.0f);
}

TEST(HMMCallerScaled, PathDetailMatchesFullCall) {
    // The lean call gives the same posteriors, weights, score, path, moves and
    // re-estimates as the full one, and leaves the per-event probabilities
    // and quality data out; an implausible block fails in both.
    Fixture f(1024);
    std::vector<int> path;
    const Common::EventData<Deep> good = HmmTest::simulate(f.m, 200, 0.3f, 1.05f, path);
    Common::EventData<Deep> stuck;  // one k-mer throughout: no plausible number of bases
    for (int i = 0; i < 200; ++i) {
        stuck.mean.push_back(f.m.level[7]);
        stuck.stdv.push_back(f.m.noise[7]);
        stuck.start.push_back(10 * i);
        stuck.length.push_back(10);
    }
    for (const Common::EventData<Deep>* events : std::vector<const Common::EventData<Deep>*>{&good, &stuck}) {
        BasecallCommon::CallResult<Deep> results[2];
        ScaleObj scalings[2];
        std::vector<float> trans[2];
        std::vector<float> posteriors[2];
        for (int d = 0; d < 2; ++d) {
            Common::EventData<Deep> ev = *events;
            trans[d] = {0.1f, 0.8f, 0.1f, 0.001f};
            HMMCallerScaled caller = f.caller(0.0f, 0.0f);
            results[d] = caller.Call(ev, scalings[d], trans[d], 2, -1, true, false,
                                     d == 0 ? CallDetail::Full : CallDetail::Path);
            const auto& post = results[d].posterior;
            posteriors[d].assign(post.data, post.data + post.rows * post.cols);
        }
        const auto &full = results[0], &lean = results[1];
        EXPECT_EQ(std::isfinite(full.score), events == &good);
        EXPECT_EQ(lean.score, full.score);
        EXPECT_EQ(posteriors[1], posteriors[0]);
        EXPECT_EQ(trans[1], trans[0]);
        EXPECT_EQ(scalings[1].shift, scalings[0].shift);
        EXPECT_EQ(scalings[1].scale, scalings[0].scale);
        if (!std::isfinite(full.score)) continue;
        EXPECT_EQ(lean.weight, full.weight);
        EXPECT_EQ(lean.called.state, full.called.state);
        EXPECT_EQ(lean.move, full.move);
        EXPECT_TRUE(lean.called.prob.empty() && lean.mp.state.empty() && lean.quality_data.empty());
        EXPECT_EQ(full.quality_data.size(), full.size() * 20);
    }
}

TEST(HMMCallerScaled, PlausibleBasesPerEvent) {
    // Events along a path whose k-mers each last `dwell` events and then move
    // by `step` bases: the call gives step / dwell bases per event, and only
    // 0.4 to 1.5 bases per event are plausible. (Skips are decoded as skips
    // only when the transitions favour them.)
    Fixture f(1024);
    struct Case {
        int dwell, step;
        bool plausible;
    };
    const Case cases[] = {{1, 1, true}, {2, 1, true}, {3, 1, false}, {1, 2, false}};
    for (const Case& c : cases) {
        std::mt19937 rng(5);
        std::normal_distribution<float> z(0.0f, 0.2f);
        Common::EventData<Deep> ev;
        int s = 17;
        for (int i = 0; ev.size() < 300; ++i) {
            for (int b = 0; b < c.step; ++b) s = (s * 4 + int(rng() % 4u)) % 1024;
            for (int d = 0; d < c.dwell; ++d) {
                ev.mean.push_back(f.m.level[size_t(s)] + z(rng));
                ev.stdv.push_back(f.m.noise[size_t(s)]);
                ev.start.push_back(ev.start.empty() ? 0 : ev.start.back() + 10);
                ev.length.push_back(10);
            }
        }
        ScaleObj scaling;
        std::vector<float> trans = c.step == 2 ? std::vector<float>{0.01f, 0.1f, 0.89f, 0.001f}
                                               : std::vector<float>{0.3f, 0.4f, 0.3f, 0.001f};
        HMMCallerScaled caller = f.caller(0.0f, 0.0f);
        const auto r = caller.Call(ev, scaling, trans, 1, 0, true, true);
        EXPECT_EQ(r.score > -std::numeric_limits<float>::infinity(), c.plausible) << c.dwell << "/" << c.step;
        if (c.plausible) {
            int bases = 0;
            for (signed char m : r.move) bases += m;
            EXPECT_NEAR(double(bases) / double(r.size()), double(c.step) / c.dwell, 0.05) << c.dwell << "/" << c.step;
        }
    }
}

// One event far outside the model (a glitch sample of thousands of pA inside
// it), above or below, leaves the fitted scaling where the clean block takes
// it, and the call keeps the clean path around it.
TEST(HMMCallerScaled, GlitchEventDoesNotSteerTheFit) {
    Fixture f(1024);
    std::vector<int> path;
    const Common::EventData<Deep> clean = HmmTest::simulate(f.m, 400, 6.0f, 1.1f, path);
    const auto call = [&](Common::EventData<Deep> ev, ScaleObj& scaling) {
        scaling = ScaleObj();
        scaling.shift = median(ev.mean) - median(f.m.level);
        std::vector<float> trans = {0.2f, 0.6f, 0.2f, 0.0f};
        HMMCallerScaled caller = f.caller(0.0f, 0.0f);
        return caller.Call(ev, scaling, trans, 6, -1, true, false);
    };
    ScaleObj expected;
    const BasecallCommon::CallResult<Deep> reference = call(clean, expected);
    for (const float glitch : {1200.0f, -1100.0f, 1e5f}) {
        Common::EventData<Deep> ev = clean.DeepCopy();
        ev.mean[200] = glitch;
        ev.stdv[200] = std::fabs(glitch) * 3.0f;
        ScaleObj scaling;
        const BasecallCommon::CallResult<Deep> r = call(ev, scaling);
        ASSERT_EQ(r.size(), 400u) << glitch;
        EXPECT_NEAR(scaling.shift, expected.shift, 0.05f) << glitch;
        EXPECT_NEAR(scaling.scale, expected.scale, 0.001f) << glitch;
        EXPECT_NEAR(scaling.var, expected.var, 0.02f) << glitch;
        int same = 0;
        for (size_t i = 0; i < r.size(); ++i) same += r.called.state[i] == reference.called.state[i];
        EXPECT_GE(same, 396) << glitch;
    }
}

// Spreads near 0 are read as spreads of 0 are: every spread of a block at
// 1e-37 to 1e-6, or one event in twenty so, gives the call and the scaling that spreads of
// 0 there give. (Such spreads were taken as exact: a block of them got no
// call, and a few of them set the spread fit's shape factor to its floor.)
TEST(HMMCallerScaled, SpreadsNearZeroCallAsSpreadsOfZero) {
    Fixture f(1024);
    std::vector<int> path;
    const Common::EventData<Deep> clean = HmmTest::simulate(f.m, 400, 4.0f, 1.05f, path);
    const auto call = [&](float quiet, int every) {
        Common::EventData<Deep> ev = clean;
        for (size_t i = 0; i < ev.size(); i += size_t(every)) ev.stdv[i] = quiet;
        ScaleObj scaling;
        scaling.shift = median(ev.mean) - median(f.m.level);
        std::vector<float> trans = {0.1f, 0.8f, 0.1f, 0.001f};
        HMMCallerScaled caller = f.caller();
        const BasecallCommon::CallResult<Deep> r = caller.Call(ev, scaling, trans, 6, -1, true, false);
        return std::make_pair(r.called.state, scaling);
    };
    for (const int every : {1, 20}) {
        const auto [zeroStates, zeroScaling] = call(0.0f, every);
        int right = 0;
        for (size_t i = 0; i < zeroStates.size() && i < path.size(); ++i) right += zeroStates[i] == path[i];
        // The means alone, on this model's closely packed levels, give fewer
        // states right than with the spreads, but still most of them.
        EXPECT_GT(right, every == 1 ? 250 : 360) << every;
        for (const float quiet : {1e-37f, 1e-20f, 1e-10f, 1e-6f}) {
            const auto [states, scaling] = call(quiet, every);
            EXPECT_EQ(states, zeroStates) << quiet << " every " << every;
            for (const auto& [x, y] : {std::make_pair(scaling.shift, zeroScaling.shift),
                                       std::make_pair(scaling.scale, zeroScaling.scale),
                                       std::make_pair(scaling.var, zeroScaling.var),
                                       std::make_pair(scaling.scale_sd, zeroScaling.scale_sd),
                                       std::make_pair(scaling.var_sd, zeroScaling.var_sd)})
                EXPECT_EQ(x, y) << quiet << " every " << every;
        }
    }
}

// A block whose every spread is one value, as a front end without per-event
// spreads may send, is called as with spreads of 0: the same states and
// scaling at any value. (Scored as spreads, 1e-3 to 0.2 made the spread term
// choose every state, and the block got no call.)
TEST(HMMCallerScaled, OneSpreadForEveryEventCallsAsSpreadsOfZero) {
    Fixture f(1024);
    std::vector<int> path;
    const Common::EventData<Deep> clean = HmmTest::simulate(f.m, 400, 4.0f, 1.05f, path);
    const auto call = [&](float value) {
        Common::EventData<Deep> ev = clean;
        std::fill(ev.stdv.begin(), ev.stdv.end(), value);
        ScaleObj scaling;
        scaling.shift = median(ev.mean) - median(f.m.level);
        std::vector<float> trans = {0.1f, 0.8f, 0.1f, 0.001f};
        HMMCallerScaled caller = f.caller();
        const BasecallCommon::CallResult<Deep> r = caller.Call(ev, scaling, trans, 6, -1, true, false);
        return std::make_tuple(r.called.state, scaling, r.score);
    };
    const auto [zeroStates, zeroScaling, zeroScore] = call(0.0f);
    ASSERT_GT(zeroStates.size(), 300u);
    for (const float value : {1e-3f, 0.2f, 1.0f, 5.0f}) {
        const auto [states, scaling, score] = call(value);
        EXPECT_EQ(states, zeroStates) << value;
        EXPECT_EQ(score, zeroScore) << value;
        EXPECT_EQ(scaling.scale, zeroScaling.scale) << value;
        EXPECT_EQ(scaling.scale_sd, zeroScaling.scale_sd) << value;
        EXPECT_EQ(scaling.var_sd, zeroScaling.var_sd) << value;
    }
}
