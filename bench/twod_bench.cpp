// Speed of the 2D call on one core: a simulated 2,000-base read pair with
// 1024-state (5-mer) posteriors from stand-in 1D callers and a 64 x 64 score
// matrix, through the whole 2D caller (rough alignment, chunking, banded
// decode, joining), the banded decoder alone on one 500-pair chunk with each
// build of its node loop that the CPU runs, and the rough aligner alone on
// one 2,600 x 2,600 piece of 3-mer paths (the size of a whole read pair's
// piece), and the turn of one chunk's complement posteriors into template
// orientation, and the joint quality kernel (base probabilities only, as the
// 2D caller uses it) on one chunk's path with each build the CPU runs. Prints
// the median of several runs: reads per second, band nodes per second,
// alignment cells per second, microseconds per posterior row and per path
// position.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/cpu_dispatch.h"
#include "common/seq_utils.h"
#include "common/work_vector.h"
#include "twod/full_2d_caller.h"
#include "twod/joint_quality_kernel.h"
#include "twod/nw_align.h"
#include "twod/viterbi_2d.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStates = 1024, kBases = 2000, kRuns = 7, kBand = 6, kGap = 400;

// A 1D caller whose events carry their true state in the mean: each posterior
// row puts 0.6 on that state and spreads the rest with noise.
class StandInCaller : public Basecall2D::CallerWrapperBase {
public:
    StandInCaller() {
        num_states = kStates;
        transition_probs = {0.1f, 0.85f, 0.05f, 0.0f};
    }
    void Call(Common::EventData<Shallow>& events, Common::LogSource&) override {
        const size_t n = events.size();
        buffer.resize(n * kStates);
        std::mt19937 rng{static_cast<unsigned>(n)};
        std::uniform_real_distribution<float> u(0.5f, 1.5f);
        for (size_t i = 0; i < n; ++i) {
            float* row = buffer.data() + i * kStates;
            for (int s = 0; s < kStates; ++s) row[s] = 0.4f / (kStates - 1) * u(rng);
            row[size_t(events.mean[int64_t(i)])] = 0.6f;
        }
        posteriors.view(buffer.data(), int(n), kStates);
        weights.assign(n, 1.0f);
    }
    std::vector<float> buffer;
};

struct Strand {
    Common::EventData<Deep> events;
    std::vector<int> states;
    void add(int s) {
        events.mean.push_back(float(s));
        events.stdv.push_back(1.0f);
        events.start.push_back(events.start.size() * 9);
        events.length.push_back(9);
        states.push_back(s);
    }
};

// Template and complement of a random read: one event per k-mer plus 10 %
// stays, and each strand misses a few percent of the other's positions.
void simulate(Strand& t, Strand& c) {
    std::vector<std::string> labels;
    std::map<std::string, int> index;
    Common::build_labls(labels, index, 5);
    std::mt19937 rng(3);
    std::vector<int> path;
    int s = int(rng() % kStates);
    for (int i = 0; i < kBases - 4; ++i) {
        if (i > 0) s = (s * 4 + int(rng() % 4)) % kStates;
        path.push_back(s);
        if (rng() % 10 == 0) path.push_back(s);
    }
    for (int x : path)
        if (rng() % 30 != 0) t.add(x);
    for (size_t i = path.size(); i > 0; --i)
        if (rng() % 30 != 0) c.add(index[Common::reverse_complement_strand(labels[size_t(path[i - 1])])]);
}

// Two 3-mer state paths of `length` codes each: a random walk, and a copy of
// it with stays, skips and substitutions.
void simulate_paths(int length, std::vector<int>& a, std::vector<int>& b) {
    std::mt19937 rng(5);
    std::vector<int> walk;
    int s = int(rng() % 64);
    for (int i = 0; i < 2 * length; ++i) {
        s = (s * 4 + int(rng() % 4)) % 64;
        walk.push_back(s);
    }
    a.assign(walk.begin(), walk.begin() + length);
    b.clear();
    for (size_t i = 0; b.size() < size_t(length); ++i) {
        const unsigned r = rng() % 20;
        if (r == 0) continue;                             // skip
        b.push_back(r == 1 ? int(rng() % 64) : walk[i]);  // substitution or copy
        if (r == 2) b.push_back(walk[i]);                 // stay
    }
    b.resize(size_t(length));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    Strand t, c;
    simulate(t, c);
    boost::numeric::ublas::matrix<int> scores(64, 64);
    for (size_t i = 0; i < 64; ++i)
        for (size_t j = 0; j < 64; ++j) scores(i, j) = i == j ? -35 : -534;
    auto workspace = std::make_shared<Basecall2D::Viterbi2D::Workspace>();
    Common::VecView<int> tv, cv;
    tv.view(t.states);
    cv.view(c.states);

    std::vector<double> callTimes;
    size_t bases = 0;
    for (int run = 0; run < kRuns; ++run) {
        Basecall2D::Full2DCaller caller(std::make_shared<StandInCaller>(), std::make_shared<StandInCaller>(), scores, kGap,
                                        1000, 500, 30, kBand, {0.0f, 1.0f}, workspace);
        std::vector<int> states;
        std::vector<float> quality;
        std::vector<signed char> moves;
        std::vector<std::pair<int, int>> alignment;
        BasecallCommon::ScoredSeq seq;
        const auto start = Clock::now();
        caller.Call(t.events.ShallowCopy(), c.events.ShallowCopy(), tv, cv, states, quality, moves, alignment, seq, false);
        callTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        bases = seq.sequence.size();
    }

    // The decoder alone on a 500-pair diagonal chunk.
    const int n = 500;
    std::vector<std::pair<int, int>> rough;
    for (int i = 0; i < n; ++i) rough.emplace_back(i, i);
    std::vector<int> bandStart, bandEnd;
    Basecall2D::Viterbi2D::MakeBand(rough, kBand, bandStart, bandEnd);
    int nodes = 1;
    for (size_t i = 0; i < bandStart.size(); ++i) nodes += bandEnd[i] - bandStart[i] + 1;
    StandInCaller post;
    Common::EventData<Shallow> chunk = t.events.ShallowCopy().Slice(0, n);
    post.Call(chunk, *std::make_unique<Common::LogSource>("bench"));
    const std::vector<float> stay(n, 0.1f);
    Common::VecView<float> stayView;
    stayView.view(stay);
    const double callTime = median(callTimes);
    std::printf("2D call, %d-base pair (%zu + %zu events, %d states, band %d): %.1f ms, %.2f reads/s, %zu bases out\n",
                kBases, t.states.size(), c.states.size(), kStates, kBand, callTime * 1e3, 1.0 / callTime, bases);
    using Kernel = Basecall2D::Viterbi2D::Kernel;
    const std::pair<Kernel, const char*> builds[] = {
        {Kernel::Baseline, "baseline"}, {Kernel::Avx2, "AVX2"}, {Kernel::Avx512, "AVX-512"}};
    for (const auto& [kernel, name] : builds) {
        if ((kernel == Kernel::Avx2 && !Common::cpu_has_avx2_fma()) || (kernel == Kernel::Avx512 && !Common::cpu_has_avx512()))
            continue;
        Basecall2D::Viterbi2D::kernel = kernel;
        std::vector<double> decodeTimes;
        for (int run = 0; run < kRuns; ++run) {
            Basecall2D::Viterbi2D v(nodes, n, kStates, 0.05f, 0.05f, workspace);
            std::vector<std::pair<int, int>> path;
            std::vector<int16_t> states;
            const auto start = Clock::now();
            v.Call(post.posteriors, post.posteriors, stayView, stayView, bandStart, bandEnd,
                   std::vector<int>(kStates, 0), path, states);
            decodeTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        const double decodeTime = median(decodeTimes);
        std::printf("banded decoder (%s), %d-pair chunk: %d nodes in %.1f ms, %.2f M nodes/s\n", name, n, nodes,
                    decodeTime * 1e3, nodes / decodeTime / 1e6);
    }

    // The rough aligner alone on one piece, with the example 2D road's penalties.
    const int side = 2600;
    std::vector<int> a, b;
    simulate_paths(side, a, b);
    Common::VecView<int> av, bv;
    av.view(a);
    bv.view(b);
    PairAlignment::NWAlign nw(scores, {1000, 1000, kGap, kGap, 1000, 1000, kGap, kGap});
    std::vector<PairAlignment::AlignPos> alignPath;
    std::vector<double> alignTimes;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        nw.Align(av, bv, alignPath);
        alignTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }

    // Turning one chunk's complement posteriors into template orientation.
    const int rcRows = 501;
    Basecall2D::Full2DCaller rcCaller(std::make_shared<StandInCaller>(), std::make_shared<StandInCaller>(), scores, kGap,
                                      1000, 500, 30, kBand, {0.0f, 1.0f}, workspace);
    std::vector<float> rcTable(size_t(rcRows) * kStates);
    for (size_t i = 0; i < rcTable.size(); ++i) rcTable[i] = float(i % 977) * 1e-3f;
    Common::MatView<float> rcView;
    rcView.view(rcTable.data(), rcRows, kStates);
    constexpr int rcRepeats = 200;
    std::vector<double> rcTimes;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        for (int i = 0; i < rcRepeats; ++i) rcCaller.ReverseComplementPosteriors(rcView);
        rcTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count() / rcRepeats);
    }

    // The joint quality kernel along one chunk's path.
    const int jqRows = 500;
    std::vector<float> jqTable(size_t(2 * jqRows) * kStates);
    for (size_t i = 0; i < jqTable.size(); ++i) jqTable[i] = float(i % 977) * 1e-3f;
    std::vector<const float*> jqFirst, jqSecond;
    for (int i = 0; i < jqRows; ++i) {
        jqFirst.push_back(jqTable.data() + size_t(i) * kStates);
        jqSecond.push_back(jqTable.data() + size_t(jqRows + i) * kStates);
    }
    const std::vector<int32_t> jqJoint(jqRows, -1);
    Common::WorkVector<float> jqScratch(size_t(Basecall2D::Kernels::joint_scratch_size<kStates>()));
    const Basecall2D::Kernels::JointRows jq{jqRows, jqFirst.data(), jqSecond.data(), jqJoint.data(), jqScratch.data()};
    std::vector<float> jqQuality(size_t(jqRows) * 4 * Common::kmer_length(kStates));
    const std::tuple<const char*, void (*)(const Basecall2D::Kernels::JointRows&, float*, float*), bool> jqBuilds[] = {
        {"baseline", &Basecall2D::Kernels::Generic::joint_quality<kStates>, true},
        {"AVX2", &Basecall2D::Kernels::Avx2::joint_quality<kStates>, Common::cpu_has_avx2_fma()}};
    std::vector<std::pair<const char*, double>> jqTimes;
    constexpr int jqRepeats = 20;
    for (const auto& [name, kernel, runs] : jqBuilds) {
        if (!runs) continue;
        std::vector<double> times;
        for (int run = 0; run < kRuns; ++run) {
            const auto start = Clock::now();
            for (int i = 0; i < jqRepeats; ++i) kernel(jq, jqQuality.data(), nullptr);
            times.push_back(std::chrono::duration<double>(Clock::now() - start).count() / jqRepeats);
        }
        jqTimes.emplace_back(name, median(times));
    }

    const double alignTime = median(alignTimes);
    const double cells = double(side + 1) * double(side + 1);
    std::printf("rough aligner, %d x %d piece: %.1f ms, %.0f M cells/s (%.2f ns/cell)\n", side, side, alignTime * 1e3,
                cells / alignTime / 1e6, alignTime / cells * 1e9);
    std::printf("reverse-complement posteriors, %d x %d: %.3f us per row\n", rcRows, kStates,
                median(rcTimes) / rcRows * 1e6);
    for (const auto& [name, time] : jqTimes)
        std::printf("joint quality (%s), %d positions x %d states: %.3f us per position\n", name, jqRows, kStates,
                    time / jqRows * 1e6);
    return 0;
}
