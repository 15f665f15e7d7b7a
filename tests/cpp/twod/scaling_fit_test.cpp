#include "twod/scaling_fit.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Strand {
    Common::EventData<Deep> events;
    std::vector<int> states;
    Common::VecView<int> stateView() const {
        Common::VecView<int> v;
        v.view(states);
        return v;
    }
};

}  // namespace

TEST(FitScaling, RecoversShiftAndScaleOfTheCalledStates) {
    const int N = 1024;
    std::vector<float> level(N), sigma(N, 1.5f), noise(N, 1.0f), lambda(N, 20.0f);
    for (int s = 0; s < N; ++s) level[size_t(s)] = 60.0f + 0.05f * float(s);
    std::mt19937 rng(1);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    Strand strand;
    for (int i = 0; i < 900; ++i) {
        const int s = int(rng() % N);
        strand.states.push_back(s);
        strand.events.mean.push_back(1.05f * level[size_t(s)] + 3.5f + jitter(rng));
        strand.events.stdv.push_back(1.0f + 0.1f * std::abs(jitter(rng)));
        strand.events.start.push_back(uint64_t(i) * 10);
        strand.events.length.push_back(10);
    }
    const BasecallHMM::ScaleObj fit =
        Basecall2D::FitScaling(strand.events.ShallowCopy(), strand.stateView(), level, sigma, noise, lambda);
    EXPECT_NEAR(fit.scale, 1.05f, 0.01f);
    EXPECT_NEAR(fit.shift, 3.5f, 0.6f);
    EXPECT_EQ(fit.drift, 0.0f);
    EXPECT_GT(fit.var, 0.0f);

    // Nothing to fit, and an estimate that is not finite, give the identity.
    Strand empty;
    const BasecallHMM::ScaleObj none =
        Basecall2D::FitScaling(empty.events.ShallowCopy(), empty.stateView(), level, sigma, noise, lambda);
    EXPECT_EQ(none.shift, 0.0f);
    EXPECT_EQ(none.scale, 1.0f);
    strand.events.mean[0] = std::nanf("");
    const BasecallHMM::ScaleObj bad =
        Basecall2D::FitScaling(strand.events.ShallowCopy(), strand.stateView(), level, sigma, noise, lambda);
    EXPECT_EQ(bad.shift, 0.0f);
    EXPECT_EQ(bad.scale, 1.0f);
}
