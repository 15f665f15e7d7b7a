// Steady-state speed of decoding one 1,000-event chunk on one core: states to
// sequence with qscores, and the read stitcher's Accept of consecutive chunks
// (decode, join, qscore characters), for 5- and 6-mers. Prints events per second.

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "common/cpu_dispatch.h"
#include "decoding/moves.h"
#include "decoding/read_stitcher.h"
#include "decoding/states_to_sequence.h"

namespace {

// Holds one chunk's events beside the call result that the decoders read; N only shapes the state
// path that make_chunk draws.
template <int N>
struct Chunk {
    Common::EventData<Deep> events;
    BasecallCommon::CallResult<Deep> result{0};
};

template <int N>
Chunk<N> make_chunk(int n, int k, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Chunk<N> c;
    c.events.resize(size_t(n));
    // The loop below writes state and weight at indices up to n, so it relies on
    // ResizeFromPosterior sizing the result from the n rows set here; the posterior itself is then
    // left as an empty view.
    c.result = BasecallCommon::CallResult<Deep>(k);
    c.result.posterior.rows = n;
    c.result.ResizeFromPosterior();
    c.result.posterior = Common::MatView<float>();
    // State path as a random walk: each event shifts 0, 1 or 2 bases in (m), ORs in 2m random low
    // bits and masks with N-1, which keeps the k-mer only because N is a power of four. Example
    // for N=1024 and m=1: state 0x3FF becomes 0xFFC plus 0 to 3, masked back to 0x3FC to 0x3FF.
    // With m=0 the modulus is 1, so the state stays put.
    int state = int(rng() % N);
    for (int i = 0; i < n; ++i) {
        const int m = int(rng() % 3);
        state = ((state << (2 * m)) | int(rng() % (1u << (2 * m)))) & (N - 1);
        c.result.called.state[size_t(i)] = state;
        c.result.weight[size_t(i)] = u(rng);
        c.events.mean[size_t(i)] = 80.0f + 40.0f * u(rng);
        c.events.stdv[size_t(i)] = 1.0f + u(rng);
    }
    for (float& q : c.result.quality_data) q = u(rng);
    Common::VecView<int> states;
    states.view(c.result.called.state);
    Common::VecView<signed char> moves;
    moves.view(c.result.move.data(), n, 1);
    // Moves are derived from the drawn state path with the chunk's k, so they agree with the
    // shifts chosen above instead of being drawn on their own.
    BasecallCommon::compute_moves(states, moves, k, true);
    return c;
}

// Runs f 20 times untimed, then repeats it until 0.5 s have passed, so at least one timed call
// always counts. Example: 1,000 events and 4,000 repetitions in 0.5 s give 8,000,000 events per
// second.
template <typename F>
double per_second(int events, F&& f) {
    for (int i = 0; i < 20; ++i) f();
    int reps = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    while (elapsed < 0.5) {
        f();
        ++reps;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return double(events) * reps / elapsed;
}

template <int N>
void run(int k) {
    const int n = 1000, overlap = 50;
    const Chunk<N> c = make_chunk<N>(n, k, 11);
    Common::VecView<int> states;
    states.view(c.result.called.state);
    Common::VecView<signed char> moves;
    moves.view(c.result.move);
    Common::VecView<float> weights;
    weights.view(c.result.weight);
    Common::MatView<float> quality;
    // Quality data is viewed as n rows of 4k values each.
    quality.view(c.result.quality_data.data(), n, 4 * k);
    std::vector<signed char> codes;
    std::vector<float> qscores;
    // codes and qscores are declared once outside the lambda, so every repetition writes into the
    // same vectors.
    const double decode = per_second(n, [&] {
        BasecallCommon::StatesToSequence<N>::SequenceAndScores(states, moves, quality, weights, {0.0f, 1.0f}, codes,
                                                               qscores);
    });
    BasecallCommon::ReadStitcher stitcher({0.0f, 1.0f}, overlap, k);
    // The same chunk is handed to the one stitcher on every repetition, so each timed call
    // stitches it onto what earlier calls accepted.
    const double accept = per_second(n, [&] { stitcher.Accept(c.events, c.result, -1.0f); });
    std::printf("k=%d  SequenceAndScores %8.2f Mevent/s   ReadStitcher::Accept %8.2f Mevent/s\n", k, decode / 1e6,
                accept / 1e6);
}

}  // namespace

int main() {
    // Reports which kernel set the CPU check selects, since the figures depend on it.
    std::printf("decoding benchmark, 1000-event chunks, %s kernels\n",
                Common::cpu_has_avx2_fma() ? "AVX2+FMA" : "baseline");
    // The state count is 4^k: 1,024 for 5-mers and 4,096 for 6-mers.
    run<1024>(5);
    run<4096>(6);
    return 0;
}
