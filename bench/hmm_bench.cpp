// Steady-state speed of one rescaling HMM call on a simulated 1,000-event
// chunk with 3 iterations, for 1024 and 4096 states, on one core.
// Prints events per second and GFLOP/s against (60 x iterations + 35) x
// events x states floating-point operations.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "common/cpu_dispatch.h"
#include "common/event_data.h"
#include "common/vector_math.h"
#include "hmm/hmm_caller_scaled.h"

namespace {

// Per-state parameters, one entry per state in each vector, passed to the caller as views.
struct Model {
    std::vector<float> level, sigma, noise, lambda;
};

Model make_model(int n) {
    std::mt19937 rng(7);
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

// Each event stays in its state when r < 0.1, takes one base step when 0.1 <= r < 0.9, and takes
// two steps when r >= 0.9, because both ifs then fire. Means use level x 1.05 + 3 plus sigma
// noise; events are 8 samples long and follow one another without gaps.
Common::EventData<Deep> simulate(const Model& m, int n) {
    const int N = int(m.level.size());
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::normal_distribution<float> z(0.0f, 1.0f);
    Common::EventData<Deep> ev;
    int s = 0;
    unsigned long start = 0;
    for (int i = 0; i < n; ++i) {
        const float r = u(rng);
        if (r >= 0.1f) s = (s * 4 + int(rng() % 4u)) % N;
        if (r >= 0.9f) s = (s * 4 + int(rng() % 4u)) % N;
        ev.mean.push_back(m.level[s] * 1.05f + 3.0f + z(rng) * m.sigma[s]);
        ev.stdv.push_back(m.noise[s] * (0.85f + 0.3f * u(rng)));
        ev.start.push_back(start);
        ev.length.push_back(8);
        start += 8;
    }
    return ev;
}

Common::VecView<float> view(const std::vector<float>& v) {
    Common::VecView<float> out;
    out.view(v);
    return out;
}

// Keeps the fastest of reps timed calls, after two untimed ones.
void run(int N, int events, int iterations, int reps) {
    const Model m = make_model(N);
    const Common::EventData<Deep> events0 = simulate(m, events);
    BasecallHMM::HMMCallerScaled caller(view(m.level), view(m.sigma), view(m.noise), view(m.lambda), 0.1f, 0.5f);
    double best = 1e30;
    int called = 0;
    for (int r = 0; r < reps + 2; ++r) {  // the first two calls warm the buffers up
        // Every call gets its own deep copy of the simulated events, so none sees what an earlier
        // call left in them.
        Common::EventData<Deep> ev = events0.DeepCopy();
        BasecallHMM::ScaleObj scaling;
        // Matches the +3 offset that simulate adds to every mean; the 1.05 factor is not set here.
        scaling.shift = 3.0f;
        std::vector<float> trans = {0.1f, 0.8f, 0.1f, 0.005f};
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = caller.Call(ev, scaling, trans, iterations, 0, true, true);
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        called = int(result.size());
        if (r >= 2 && dt < best) best = dt;
    }
    // Example: 3 iterations, 1,000 events and 1,024 states give (180 + 35) x 1,000 x 1,024, about
    // 0.22 GFLOP; a 10 ms call is then about 22 GFLOP/s.
    const double flops = (60.0 * iterations + 35.0) * events * N;
    std::printf("states %5d  events %d  iterations %d  called %d  %.2f ms  %9.0f events/s  %.1f GFLOP/s\n", N, events,
                iterations, called, best * 1e3, events / best, flops / best * 1e-9);
}

}  // namespace

int main() {
    // Limits the maths library to one thread, so the figures are one-core figures.
    Common::SetMathThreadsOne();
    std::printf("AVX2+FMA kernels: %s\n", Common::cpu_has_avx2_fma() ? "yes" : "no");
    run(1024, 1000, 3, 10);
    run(4096, 1000, 3, 5);
    return 0;
}
