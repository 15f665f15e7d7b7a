#pragma once
// A synthetic k-mer model and events simulated along a known state path, for
// the HMM tests.

#include <cmath>
#include <random>
#include <vector>

#include "common/event_data.h"
#include "common/vec_view.h"

namespace HmmTest {

struct Model {
    std::vector<float> level, sigma, noise, lambda;
    Common::VecView<float> view(const std::vector<float>& v) const {
        Common::VecView<float> out;
        out.view(v);
        return out;
    }
};

inline Model make_model(int n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> lv(50.0f, 130.0f), sd(1.0f, 2.0f), nz(0.8f, 1.5f), lam(8.0f, 20.0f);
    Model m;
    for (int i = 0; i < n; ++i) {
        m.level.push_back(lv(rng));
        m.sigma.push_back(sd(rng));
        m.noise.push_back(nz(rng));
        m.lambda.push_back(lam(rng));
    }
    return m;
}

/// Events along a random path of stays (10%), steps (80%) and skips (10%);
/// mean = level x scale + shift plus level noise, spread near the model's.
inline Common::EventData<Deep> simulate(const Model& m, int n, float shift, float scale, std::vector<int>& path,
                                        unsigned seed = 11) {
    const int N = int(m.level.size());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::normal_distribution<float> z(0.0f, 1.0f);
    Common::EventData<Deep> ev;
    path.clear();
    int s = int(rng() % unsigned(N));
    unsigned long start = 1000;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            const float r = u(rng);
            if (r >= 0.1f) s = (s * 4 + int(rng() % 4u)) % N;
            if (r >= 0.9f) s = (s * 4 + int(rng() % 4u)) % N;
        }
        path.push_back(s);
        const unsigned long len = 5 + rng() % 10u;
        ev.mean.push_back(m.level[s] * scale + shift + z(rng) * m.sigma[s]);
        ev.stdv.push_back(m.noise[s] * (0.85f + 0.3f * u(rng)));
        ev.start.push_back(start);
        ev.length.push_back(len);
        start += len;
    }
    return ev;
}

}  // namespace HmmTest
