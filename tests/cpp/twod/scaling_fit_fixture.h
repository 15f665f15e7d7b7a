#pragma once
// A flat k-mer model and a strand of events called in known states, read at
// 1.05 times the model's levels plus 3.5, for the scaling fit tests.

#include <cmath>
#include <random>
#include <vector>

#include "common/event_data.h"
#include "common/vec_view.h"

namespace ScalingFitTest {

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

inline Strand simulate(const Model& model, int events, unsigned seed) {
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

}  // namespace ScalingFitTest
