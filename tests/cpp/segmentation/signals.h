#pragma once
// Signals for the detectors' tests.

#include <random>
#include <utility>
#include <vector>

namespace segtest {

// Levels held for the given numbers of samples, in order.
inline std::vector<float> steps(const std::vector<std::pair<float, int>>& levels) {
    std::vector<float> x;
    for (auto [level, count] : levels) x.insert(x.end(), count, level);
    return x;
}

// A noisy signal of random steps, as the detector sees it in practice.
inline std::vector<float> simulated(size_t n, unsigned seed, float noise_sd = 1.5f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, noise_sd);
    std::uniform_real_distribution<float> level(60.0f, 120.0f);
    std::geometric_distribution<int> dwell(0.1);
    std::vector<float> x;
    while (x.size() < n) {
        const float l = level(rng);
        for (int k = dwell(rng) + 2; k > 0 && x.size() < n; --k) x.push_back(l + noise(rng));
    }
    return x;
}

}  // namespace segtest
