// The rescaling call on events simulated from a known model, path and scaling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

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
    try {
        c64.Call(ev, scaling, trans, 1, -1, true, true);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported number of states.");
    }
    Common::EventData<Shallow> view = ev.ShallowCopy();
    try {
        caller.Call(view, scaling, trans, 2, 0, true, true);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Event removal not possible for VecView data.");
    }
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
