// Speed of decoding one 1,000-event chunk of network output on one core:
// the transducer Viterbi and the transition estimate for 1024 and 4096
// states, and a whole runner call (features, a small bidirectional GRU
// network on the BLAS back-end, bucket removal, transition estimate, HMM
// Viterbi and quality data). Prints the median of 7 timed runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/vector_math.h"
#include "nn/nn_runner.h"
#include "nn/transducer_decode.h"

namespace {

// Row count shared by the posteriors, the views, the runner and the simulated chunk.
const int events = 1000;

// One untimed warm-up call, then 7 timed ones; after sorting, t[3] is the middle of the seven.
double MedianSeconds(const std::function<void()>& run) {
    run();
    std::vector<double> t;
    for (int i = 0; i < 7; ++i) {
        const auto a = std::chrono::steady_clock::now();
        run();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[3];
}

// Rows of a peaked posterior over `cols` columns, each summing to 1.
std::vector<float> Posterior(int cols, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> p(size_t(events) * size_t(cols));
    for (int t = 0; t < events; ++t) {
        float sum = 0.0f;
        // Assigns each cell and adds it to the row sum in one step. A product of three uniforms is
        // skewed towards zero, so a few columns carry most of each row once it is divided by the
        // sum.
        for (int c = 0; c < cols; ++c) sum += p[size_t(t) * cols + c] = u(rng) * u(rng) * u(rng);
        for (int c = 0; c < cols; ++c) p[size_t(t) * cols + c] /= sum;
    }
    return p;
}

// Text of a JSON array of n normal values with standard deviation 0.3, comma-separated, for the
// model weights below.
std::string Array(int n, std::mt19937& rng) {
    std::normal_distribution<float> z(0.0f, 0.3f);
    std::ostringstream s;
    s << "[";
    for (int i = 0; i < n; ++i) s << (i ? "," : "") << z(rng);
    s << "]";
    return s.str();
}

}  // namespace

int main() {
    Common::SetMathThreadsOne();
    std::mt19937 rng(5);
    for (int states : {1024, 4096}) {
        // The transducer posterior has one more column than there are states.
        const std::vector<float> post = Posterior(states + 1, rng);
        Common::MatView<float> view;
        view.view(post.data(), events, states + 1);
        std::vector<int> path(events);
        std::vector<signed char> moves(events);
        float score = 0.0f;
        Common::VecView<int> pathView;
        pathView.view(path);
        // path, moves and score are written on every run of the decode, and only the time is kept.
        const double decode = MedianSeconds([&] { BasecallNN::TransducerDecode(view, pathView, moves, score); });

        // The transition estimate reads a posterior of exactly states columns, drawn separately.
        const std::vector<float> dense = Posterior(states, rng);
        Common::MatView<float> denseView, perEvent;
        denseView.view(dense.data(), events, states);
        std::vector<float> T(size_t(events) * 3);
        perEvent.view(T.data(), events, 3, 3, 1);
        BasecallNN::TransProbs trans;
        const double estimate =
            MedianSeconds([&] { BasecallNN::NNCaller::EstimateTransitionProbs(denseView, trans, perEvent); });
        std::printf("%d states: transducer decode %.2f ms (%.0f kevents/s), transition estimate %.2f ms\n", states,
                    decode * 1e3, events / decode / 1e3, estimate * 1e3);
    }

    // A small event model: 12 features -> bidirectional GRU of 2 x 32 -> 1025 classes.
    const int h = 32, width = 2 * h, classes = 1025;
    // Weight counts for width 64 and 12 inputs: input 3 x 64 x 12 = 2,304, bias 192, internal 6 x
    // 32 x 32 = 6,144; softmax input 1,025 x 64 = 65,600 and bias 1,025. The 1,025 classes are
    // what the runner line below reports as 1,024 states.
    std::string text = "{\"meta\": {\"feature_function\": \"studentise\"}, \"layers\": ["
                       "{\"type\": \"bgru\", \"name\": \"g\", \"size\": " + std::to_string(width) + "},"
                       "{\"type\": \"softmax\", \"name\": \"s\", \"size\": " + std::to_string(classes) + "}],"
                       "\"weights\": {\"g\": {\"input\": " + Array(3 * width * 12, rng) + ", \"bias\": " +
                       Array(3 * width, rng) + ", \"internal\": " + Array(6 * h * h, rng) + "},"
                       "\"s\": {\"input\": " + Array(classes * width, rng) + ", \"bias\": " + Array(classes, rng) +
                       "}}}";
    std::istringstream in(text);
    const auto model = BasecallNN::NNCaller::from_stream(in, "cblas");
    // The runner is sized for one chunk of events rows.
    const auto runner = model->NewRunnerOverload(model, events);
    std::normal_distribution<float> level(90.0f, 10.0f);
    Common::EventData<Deep> chunk;
    for (int i = 0; i < events; ++i) {
        chunk.mean.push_back(level(rng));
        chunk.stdv.push_back(1.5f);
        chunk.start.push_back(10UL * unsigned(i));
        chunk.length.push_back(10UL);
    }
    const double call = MedianSeconds([&] {
        // Each call works on a fresh copy of the chunk, so every call starts from the same events.
        Common::EventData<Deep> events = chunk;
        BasecallNN::TransProbs trans;
        runner->Call(events, nullptr, 4000.0f, trans, 1e-5f, 0, int(events.size()), true, true, false);
    });
    std::printf("runner call, 1024 states, BLAS back-end: %.2f ms per %d-event chunk (%.0f kevents/s)\n", call * 1e3,
                events, events / call / 1e3);
    return 0;
}
