#include "twod/scaling_fit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "common/mat_view.h"
#include "hmm/scaler.h"

// The largest single allocation while a test watches: the fit must not hold
// an events x states matrix.
namespace {
std::atomic<bool> watching{false};
std::atomic<size_t> largestAllocation{0};
}  // namespace

void* operator new(size_t n) {
    if (watching.load(std::memory_order_relaxed) && n > largestAllocation.load(std::memory_order_relaxed))
        largestAllocation.store(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Not inlined: GCC would then see free() on the result of operator new and
// warn of a mismatch, not knowing that new above is malloc.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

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

struct Model {
    std::vector<float> level, sigma, noise, lambda;
    explicit Model(int N) : level(size_t(N)), sigma(size_t(N), 1.5f), noise(size_t(N), 1.0f), lambda(size_t(N), 20.0f) {
        for (int s = 0; s < N; ++s) level[size_t(s)] = 60.0f + 0.05f * float(s % 1024);
    }
};

Strand simulate(const Model& model, int events, unsigned seed) {
    const int N = int(model.level.size());
    std::mt19937 rng(seed);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    Strand strand;
    for (int i = 0; i < events; ++i) {
        const int s = int(rng() % unsigned(N));
        strand.states.push_back(s);
        strand.events.mean.push_back(1.05f * model.level[size_t(s)] + 3.5f + jitter(rng));
        strand.events.stdv.push_back(1.0f + 0.1f * std::abs(jitter(rng)));
        strand.events.start.push_back(uint64_t(i) * 10);
        strand.events.length.push_back(10);
    }
    return strand;
}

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
    strand.events.mean[0] = std::nanf("");
    const BasecallHMM::ScaleObj bad = Basecall2D::FitScaling(strand.events.ShallowCopy(), strand.stateView(),
                                                             model.level, model.sigma, model.noise, model.lambda);
    EXPECT_EQ(bad.shift, 0.0f);
    EXPECT_EQ(bad.scale, 1.0f);
}

TEST(FitScaling, EqualsTheScalersEstimateWithoutAnEventsByStatesMatrix) {
    for (const int N : {1024, 4096}) {
        const Model model(N);
        const Strand strand = simulate(model, 3000, unsigned(N));
        watching = true;
        largestAllocation = 0;
        const BasecallHMM::ScaleObj fit = Basecall2D::FitScaling(strand.events.ShallowCopy(), strand.stateView(),
                                                                 model.level, model.sigma, model.noise, model.lambda);
        watching = false;
        // An events x states matrix would take 4 x 3000 x N bytes.
        EXPECT_LT(largestAllocation.load(), size_t(N) * 64) << N;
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
