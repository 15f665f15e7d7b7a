// Scaling estimator on posteriors whose answer is known.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "error_of.h"
#include "hmm/scaler.h"
#include "hmm/spread_floor.h"
#include "sim_model.h"

using namespace BasecallHMM;

namespace {

struct Block {
    std::vector<float> means, stdvs, post;
    std::vector<unsigned long> starts;
    Common::VecView<float> mv, sv;
    Common::VecView<unsigned long> tv;
    Common::MatView<float> pv;
    void views(int N) {
        mv.view(means);
        sv.view(stdvs);
        tv.view(starts);
        pv.view(post.data(), int(means.size()), N);
    }
};

// One event per listed state, all posterior weight on that state.
Block one_hot(const HmmTest::Model& m, const std::vector<int>& states, float shift, float scale) {
    const int N = int(m.level.size());
    Block b;
    b.post.assign(states.size() * size_t(N), 0.0f);
    for (size_t i = 0; i < states.size(); ++i) {
        b.means.push_back(m.level[size_t(states[i])] * scale + shift);
        b.stdvs.push_back(m.noise[size_t(states[i])]);
        b.starts.push_back(100 + 10 * i);
        b.post[i * size_t(N) + size_t(states[i])] = 1.0f;
    }
    b.views(N);
    return b;
}

}  // namespace

TEST(Scaler, RecoversShiftAndScale) {
    for (int N : {1024, 4096}) {
        const HmmTest::Model m = HmmTest::make_model(N);
        const Block b = one_hot(m, {3, 17, 400, 999, 5, 64}, 5.0f, 2.0f);
        auto scaler = ScalerBase::make_scaler(N);
        scaler->Accumulate(b.tv, b.mv, b.sv, b.pv);
        const ScaleObj s = scaler->GetScaling(m.view(m.level), m.view(m.sigma), m.view(m.noise), m.view(m.lambda), ScaleObj(), 4);
        EXPECT_NEAR(s.shift, 5.0f, 2e-3f);
        EXPECT_NEAR(s.scale, 2.0f, 2e-5f);
        EXPECT_EQ(s.drift, 0.0f);
        EXPECT_GE(s.var, 1e-4f);
        EXPECT_LT(s.var, 0.05f);  // float accumulators: a residual of rounding only
        // The spreads are exactly the model's means: the mean factor is 1.
        EXPECT_NEAR(s.scale_sd, 1.0f, 1e-5f);
    }
}

// Events given wholly to their called states sum as one-hot posteriors give
// them; events in states the model lacks count for nothing.
TEST(Scaler, AccumulateCalledEqualsOneHotPosteriors) {
    const int N = 1024;
    const HmmTest::Model m = HmmTest::make_model(N);
    const std::vector<int> states = {3, 17, 400, 999, 5, 64};
    const Block b = one_hot(m, states, 5.0f, 2.0f);
    Scaler<N> expected, called;
    expected.Accumulate(b.tv, b.mv, b.sv, b.pv);

    Block c = b;
    std::vector<int> calledStates = states;
    for (const int outside : {-1, N}) {
        c.means.push_back(70.0f);
        c.stdvs.push_back(1.0f);
        c.starts.push_back(900);
        calledStates.push_back(outside);
    }
    c.mv.view(c.means);
    c.sv.view(c.stdvs);
    c.tv.view(c.starts);
    Common::VecView<int> sv;
    sv.view(calledStates);
    called.AccumulateCalled(c.tv, c.mv, c.sv, sv);
    EXPECT_EQ(std::memcmp(called.acc, expected.acc, sizeof(expected.acc)), 0);
}

TEST(Scaler, FixedParameters) {
    const int N = 1024;
    const HmmTest::Model m = HmmTest::make_model(N);
    const Block b = one_hot(m, {3, 17, 400, 999}, 5.0f, 2.0f);
    auto scaler = ScalerBase::make_scaler(N);
    scaler->Accumulate(b.tv, b.mv, b.sv, b.pv);
    auto get = [&](ScaleObj init, int mask) {
        return scaler->GetScaling(m.view(m.level), m.view(m.sigma), m.view(m.noise), m.view(m.lambda), init, mask);
    };
    ScaleObj init;
    init.shift = 1.0f;
    const ScaleObj s = get(init, 3);
    EXPECT_EQ(s.shift, 1.0f);
    EXPECT_EQ(s.scale, 1.0f);
    EXPECT_NE(s.drift, 0.0f);

    init.var = -2.0f;
    EXPECT_FLOAT_EQ(get(init, 8 | 4).var, 2.0f);
    init.var = 0.0f;
    EXPECT_FLOAT_EQ(get(init, 8 | 4).var, 1e-4f);
    init.scale_sd = 3.0f;
    init.var_sd = 1e-9f;
    const ScaleObj t = get(init, 16 | 32 | 4);
    EXPECT_EQ(t.scale_sd, 3.0f);
    EXPECT_EQ(t.var_sd, 1e-8f);
}

TEST(Scaler, DegenerateInputs) {
    const int N = 1024;
    const HmmTest::Model m = HmmTest::make_model(N);
    for (int n : {64, 256, 0})
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { ScalerBase::make_scaler(n); }), "Unsupported number of states.")
            << n;

    Block b = one_hot(m, {3, 17}, 0.0f, 1.0f);
    std::fill(b.post.begin(), b.post.end(), 0.0f);
    auto scaler = ScalerBase::make_scaler(N);
    scaler->Accumulate(b.tv, b.mv, b.sv, b.pv);
    const ScaleObj z = scaler->GetScaling(m.view(m.level), m.view(m.sigma), m.view(m.noise), m.view(m.lambda), ScaleObj(), 4);
    EXPECT_TRUE(std::isnan(z.shift));
    EXPECT_TRUE(std::isnan(z.scale));
    EXPECT_TRUE(std::isnan(z.scale_sd));
    EXPECT_EQ(z.drift, 0.0f);
    EXPECT_FLOAT_EQ(z.var, 1e-4f);
    EXPECT_EQ(z.var_sd, 1e-8f);

}

// A spread of 0 (a source without per-event spreads) adds to the level sums
// only: the spread factors are those of the events with a spread, and with
// none they stay as given while shift and scale are fitted. (Its inverse made
// the inverse-spread sum infinite, var_sd took its floor, and a strand
// without spreads was not rescaled at all.) With the model's spread floor
// set, a spread at or below it counts as none too.
TEST(Scaler, EventsWithoutASpreadFitTheLevelsOnly) {
    const int N = 1024;
    const HmmTest::Model m = HmmTest::make_model(N);
    std::vector<float> work;
    const float floor = spread_floor(m.view(m.noise), work);
    ScaleObj init;
    init.scale_sd = 3.0f;
    init.var_sd = 0.5f;
    const auto fit = [&](const Block& b, bool called) {
        auto scaler = ScalerBase::make_scaler(N);
        scaler->SetSpreadFloor(floor);
        std::vector<int> states;
        for (int64_t i = 0; i < b.pv.rows; ++i)
            states.push_back(int(std::max_element(b.post.begin() + i * N, b.post.begin() + (i + 1) * N) -
                                 (b.post.begin() + i * N)));
        Common::VecView<int> sv;
        sv.view(states);
        for (int pass = 0; pass < 2; ++pass) {  // a second block after Reset starts afresh
            scaler->Reset();
            if (called)
                scaler->AccumulateCalled(b.tv, b.mv, b.sv, sv);
            else
                scaler->Accumulate(b.tv, b.mv, b.sv, b.pv);
        }
        return scaler->GetScaling(m.view(m.level), m.view(m.sigma), m.view(m.noise), m.view(m.lambda), init, 4);
    };
    const Block others = one_hot(m, {3, 400, 999}, 5.0f, 2.0f);
    for (const float quiet : {0.0f, 1e-20f, 1e-6f, floor}) {
        Block some = one_hot(m, {3, 17, 400, 999}, 5.0f, 2.0f);
        some.stdvs[1] = quiet;
        Block none = one_hot(m, {3, 17, 400, 999}, 5.0f, 2.0f);
        std::fill(none.stdvs.begin(), none.stdvs.end(), quiet);
        for (const bool called : {false, true}) {
            const ScaleObj s = fit(some, called), o = fit(others, called), z = fit(none, called);
            EXPECT_EQ(s.scale_sd, o.scale_sd) << quiet << called;
            EXPECT_EQ(s.var_sd, o.var_sd) << quiet << called;
            EXPECT_NEAR(s.scale_sd, 1.0f, 1e-5f) << quiet << called;
            EXPECT_EQ(z.scale_sd, 3.0f) << quiet << called;
            EXPECT_EQ(z.var_sd, 0.5f) << quiet << called;
            for (const ScaleObj& x : {s, z}) {
                EXPECT_NEAR(x.shift, 5.0f, 2e-3f) << quiet << called;
                EXPECT_NEAR(x.scale, 2.0f, 1e-4f) << quiet << called;
            }
        }
    }
}

TEST(Scaler, PivotingSolve) {
    float m[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 2}};
    float b[3] = {3, 4, 6};
    lu_solve3(m, b);
    EXPECT_EQ(b[0], 4.0f);
    EXPECT_EQ(b[1], 3.0f);
    EXPECT_EQ(b[2], 3.0f);
    float n[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
    float c[3] = {6, 15, 25};  // x = (1, 1, 1)
    lu_solve3(n, c);
    for (float x : c) EXPECT_NEAR(x, 1.0f, 1e-5f);
}
