#include "twod/scaling_fit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/mat_view.h"
#include "hmm/scaler.h"
#include "scaling_fit_fixture.h"

using namespace ScalingFitTest;

namespace {

Common::VecView<float> view(const std::vector<float>& v) {
    Common::VecView<float> out;
    out.view(v);
    return out;
}

// The scaler's own estimate from posteriors that give each event wholly to
// its called state.
BasecallHMM::ScaleObj fromOneHotPosteriors(const Strand& strand, const Model& model) {
    const size_t N = model.level.size(), n = strand.states.size();
    std::vector<float> posterior(n * N, 0.0f);
    for (size_t i = 0; i < n; ++i) posterior[i * N + size_t(strand.states[i])] = 1.0f;
    Common::MatView<float> post;
    post.view(posterior.data(), int64_t(n), int64_t(N));
    const auto scaler = BasecallHMM::ScalerBase::make_scaler(int(N));
    const auto shallow = strand.events.ShallowCopy();
    scaler->Accumulate(shallow.start, shallow.mean, shallow.stdv, post);
    return scaler->GetScaling(view(model.level), view(model.sigma), view(model.noise), view(model.lambda),
                              BasecallHMM::ScaleObj(), 4);
}

}  // namespace

TEST(FitScaling, RecoversShiftAndScaleOfTheCalledStates) {
    const Model model(1024);
    Strand strand = simulate(model, 900, 1);
    const BasecallHMM::ScaleObj fit = Basecall2D::FitScaling(strand.events.ShallowCopy(), strand.stateView(),
                                                             model.level, model.sigma, model.noise, model.lambda);
    EXPECT_NEAR(fit.scale, 1.05f, 0.01f);
    EXPECT_NEAR(fit.shift, 3.5f, 0.6f);
    EXPECT_EQ(fit.drift, 0.0f);
    EXPECT_GT(fit.var, 0.0f);

    // Nothing to fit, and an estimate that is not finite, give the identity.
    Strand empty;
    const BasecallHMM::ScaleObj none = Basecall2D::FitScaling(empty.events.ShallowCopy(), empty.stateView(),
                                                              model.level, model.sigma, model.noise, model.lambda);
    EXPECT_EQ(none.shift, 0.0f);
    EXPECT_EQ(none.scale, 1.0f);
    // Every state outside the model: nothing to fit from, the estimate is not
    // a number. (An event that is not a number is left out of the fit.)
    for (auto& state : strand.states) state = -1;
    const BasecallHMM::ScaleObj bad = Basecall2D::FitScaling(strand.events.ShallowCopy(), strand.stateView(),
                                                             model.level, model.sigma, model.noise, model.lambda);
    EXPECT_EQ(bad.shift, 0.0f);
    EXPECT_EQ(bad.scale, 1.0f);
}

TEST(FitScaling, EqualsTheScalersEstimateFromOneHotPosteriors) {
    for (const int N : {1024, 4096}) {
        const Model model(N);
        const Strand strand = simulate(model, 3000, unsigned(N));
        const BasecallHMM::ScaleObj fit = Basecall2D::FitScaling(strand.events.ShallowCopy(), strand.stateView(),
                                                                 model.level, model.sigma, model.noise, model.lambda);
        // The same sums in another order: equal up to float rounding, which
        // the spread estimates (differences of large sums) magnify most.
        const BasecallHMM::ScaleObj expected = fromOneHotPosteriors(strand, model);
        EXPECT_NEAR(fit.shift, expected.shift, 1e-4f) << N;
        EXPECT_FLOAT_EQ(fit.scale, expected.scale) << N;
        EXPECT_EQ(fit.drift, 0.0f) << N;
        EXPECT_NEAR(fit.var, expected.var, 1e-5f * expected.var) << N;
        EXPECT_FLOAT_EQ(fit.scale_sd, expected.scale_sd) << N;
        EXPECT_NEAR(fit.var_sd, expected.var_sd, 1e-5f * expected.var_sd) << N;
    }
}

// One event far outside the strand's levels (a glitch sample of thousands of
// pA inside it), above or below, leaves the fit where the clean strand takes it.
TEST(FitScaling, GlitchEventDoesNotSteerTheFit) {
    const Model model(1024);
    Strand strand = simulate(model, 900, 1);
    const auto fit = [&] {
        return Basecall2D::FitScaling(strand.events.ShallowCopy(), strand.stateView(), model.level, model.sigma,
                                      model.noise, model.lambda);
    };
    const BasecallHMM::ScaleObj clean = fit();
    const float level = strand.events.mean[450];
    for (const float glitch : {1200.0f, -1100.0f, 1e5f}) {
        strand.events.mean[450] = glitch;
        const BasecallHMM::ScaleObj s = fit();
        EXPECT_NEAR(s.shift, clean.shift, 0.05f) << glitch;
        EXPECT_NEAR(s.scale, clean.scale, 0.001f) << glitch;
        EXPECT_NEAR(s.var, clean.var, 0.01f) << glitch;
    }
    strand.events.mean[450] = level;
}

// A spread near 0 is fitted as a spread of 0 is, on every event of a strand
// or on one in twenty: it adds to the level sums only. (Its inverse outweighed
// every other event's and set var_sd to its floor.)
TEST(FitScaling, SpreadsNearZeroFitAsSpreadsOfZero) {
    const Model model(1024);
    const Strand clean = simulate(model, 900, 1);
    const auto fit = [&](float quiet, size_t every) {
        Strand strand = clean;
        for (size_t i = 0; i < strand.events.size(); i += every) strand.events.stdv[i] = quiet;
        return Basecall2D::FitScaling(strand.events.ShallowCopy(), strand.stateView(), model.level, model.sigma,
                                      model.noise, model.lambda);
    };
    for (const size_t every : {size_t(1), size_t(20)}) {
        const BasecallHMM::ScaleObj zero = fit(0.0f, every);
        for (const float quiet : {1e-20f, 1e-6f}) {
            const BasecallHMM::ScaleObj s = fit(quiet, every);
            EXPECT_EQ(s.shift, zero.shift) << quiet << " every " << every;
            EXPECT_EQ(s.scale, zero.scale) << quiet << " every " << every;
            EXPECT_EQ(s.var, zero.var) << quiet << " every " << every;
            EXPECT_EQ(s.scale_sd, zero.scale_sd) << quiet << " every " << every;
            EXPECT_EQ(s.var_sd, zero.var_sd) << quiet << " every " << every;
        }
    }
}
