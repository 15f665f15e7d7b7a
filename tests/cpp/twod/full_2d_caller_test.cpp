/*
 * Tests the full 2D caller with stub 1D callers whose posteriors come straight from each event's
 * mean, which holds its true k-mer state. Simulated reads give a template and a complement that
 * reads the reverse complement, possibly missing some events, so the joined call can be checked
 * against the true bases. Other tests cover the reverse-complement mapping of states and of
 * posterior tables of every shape, the transposing plan the kernel uses, the rough alignment built
 * from a pair path, input checks, and reads where one strand covers only part of the other.
 */
#include "twod/full_2d_caller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "common/cpu_dispatch.h"
#include "common/seq_utils.h"
#include "error_of.h"
#include "twod/reverse_complement_kernel.h"

using Basecall2D::CallerWrapperBase;
using Basecall2D::Full2DCaller;
using Matrix = boost::numeric::ublas::matrix<int>;

namespace {

// A 1D caller whose events carry their true state in the mean: the posterior
// row of an event puts `strength` on that state.
class TableCaller : public CallerWrapperBase {
public:
    TableCaller(int states, float strength_) : strength(strength_) {
        num_states = states;
        transition_probs = {0.1f, 0.8f, 0.1f, 0.0f};
    }
    void Call(Common::EventData<Shallow>& events, Common::LogSource&) override {
        const size_t n = events.size(), N = size_t(num_states);
        // Every state but the true one gets (1 - strength) / (states - 1), so each row sums to 1;
        // with strength 0.9 and 64 states that share is 0.1 / 63.
        buffer.assign(n * N, (1.0f - strength) / float(N - 1));
        for (size_t i = 0; i < n; ++i) buffer[i * N + size_t(events.mean[int64_t(i)])] = strength;
        // The posteriors view this caller's own buffer, which the next Call overwrites, so they
        // hold only the latest chunk.
        posteriors.view(buffer.data(), int(n), num_states);
        weights.assign(n, 1.0f);
        // Counted so a test can see how often this caller was run.
        ++calls;
    }
    float strength;
    std::vector<float> buffer;
    int calls = 0;
};

Matrix score_matrix() {
    // Matches score 20 and mismatches -10 over 64 states.
    Matrix m(64, 64);
    for (size_t i = 0; i < 64; ++i)
        for (size_t j = 0; j < 64; ++j) m(i, j) = i == j ? 20 : -10;
    return m;
}

struct Strand {
    Common::EventData<Deep> events;
    std::vector<int> states;
    void add(int state) {
        events.mean.push_back(float(state));
        events.stdv.push_back(1.0f);
        // The size is read before this event is added, so event i starts at 10 * i.
        events.start.push_back(events.start.size() * 10);
        events.length.push_back(10);
        states.push_back(state);
    }
    Common::VecView<int> view() const {
        Common::VecView<int> v;
        v.view(states);
        return v;
    }
};

std::vector<int> rc_permutation(int k) {
    std::vector<std::string> labels;
    std::map<std::string, int> index;
    Common::build_labls(labels, index, k);
    std::vector<int> p;
    // Entry i is the index of the reverse complement of label i, so for k = 3 state 1, AAC, maps
    // to 47, GTT.
    for (const auto& l : labels) p.push_back(index[Common::reverse_complement_strand(l)]);
    return p;
}

struct Pair {
    std::string bases;
    Strand templ, compl_;
};

// A read of n bases as k-mer states; the complement reads the reverse
// complement and misses a few of the template's positions.
Pair simulate(std::mt19937& rng, int n, int k, double missing) {
    const int N = 1 << (2 * k);
    Pair p;
    std::vector<int> states;
    int st = int(rng() % unsigned(N));
    // The first state spells k bases, most significant pair first; each later step appends one
    // base b.
    for (int i = 0; i < k; ++i) p.bases += "ACGT"[(st >> (2 * (k - 1 - i))) & 3];
    for (int i = 0; i < n - k + 1; ++i) {
        if (i > 0) {
            const int b = int(rng() % 4);
            st = (st * 4 + b) % N;
            p.bases += "ACGT"[b];
        }
        states.push_back(st);
    }
    const auto perm = rc_permutation(k);
    std::uniform_real_distribution<double> u(0, 1);
    for (int s : states) p.templ.add(s);
    // The complement walks the states backwards through the permutation, always keeping the last
    // and the first template state and dropping each other one with probability missing.
    for (size_t i = states.size(); i > 0; --i)
        if (i == states.size() || i == 1 || u(rng) >= missing) p.compl_.add(perm[size_t(states[i - 1])]);
    return p;
}

struct Output {
    std::vector<int> states;
    std::vector<float> quality;
    std::vector<signed char> moves;
    std::vector<std::pair<int, int>> alignment;
    BasecallCommon::ScoredSeq seq;
};

}  // namespace

TEST(Full2DCaller, ReverseComplementMapsStatesAndPosteriors) {
    auto caller = std::make_shared<TableCaller>(64, 0.9f);
    Full2DCaller full(caller, caller, score_matrix(), 5, 2, 100, 10, 5, {0.0f, 1.0f});
    const auto perm = full.ReverseComplementPermutation();
    // 6 is ACG, whose reverse complement CGT is 27; 0, AAA, maps to 63, TTT.
    EXPECT_EQ(perm[1], 47);
    EXPECT_EQ(perm[6], 27);
    EXPECT_EQ(perm[0], 63);
    const std::vector<int> path{1, 6, 0};
    Common::VecView<int> pv;
    pv.view(path);
    // The path is reversed and each state mapped: {1, 6, 0} becomes {perm[0], perm[6], perm[1]}.
    EXPECT_EQ(full.ReverseComplementStates(pv, 3), (std::vector<int>{63, 27, 47}));

    std::vector<float> data(3 * 64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = float(i);
    const std::vector<float> original = data;
    Common::MatView<float> m;
    m.view(data.data(), 3, 64);
    // Rows are reversed and columns permuted; as the reverse complement of a reverse complement is
    // the k-mer itself, a second application restores the table.
    full.ReverseComplementPosteriors(m);
    EXPECT_EQ(data[size_t(47)], original[2 * 64 + 1]);  // row 2 -> row 0, column 1 -> 47
    full.ReverseComplementPosteriors(m);
    EXPECT_EQ(data, original);

    // Even and odd row counts, dense and with interleaved columns: row r
    // becomes row rows - 1 - r with column j moved to perm[j].
    for (int rows : {1, 4, 5})
        for (int colStride : {1, 2}) {
            // With five rows, row 2 maps onto itself and is only permuted within.
            std::vector<float> table(size_t(rows * 64 * colStride));
            for (size_t i = 0; i < table.size(); ++i) table[i] = float(i);
            const std::vector<float> before = table;
            Common::MatView<float> v;
            v.view(table.data(), rows, 64, 64 * colStride, colStride);
            full.ReverseComplementPosteriors(v);
            for (int r = 0; r < rows; ++r)
                for (int j = 0; j < 64; ++j)
                    ASSERT_EQ(table[size_t((r * 64 + perm[size_t(j)]) * colStride)],
                              before[size_t(((rows - 1 - r) * 64 + j) * colStride)])
                        << rows << " rows, column stride " << colStride;
            if (colStride == 2) {
                for (size_t i = 1; i < table.size(); i += 2) ASSERT_EQ(table[i], before[i]);  // untouched columns
            }
        }
}

// Every state count, with dense rows (the transposing build on AVX-512
// CPUs), padded rows and interleaved columns (the plain loop): row r becomes
// row rows - 1 - r with column j moved to perm[j], and nothing else changes.
TEST(Full2DCaller, ReverseComplementPosteriorsOfEveryShape) {
    for (int states : {64, 256, 1024, 4096}) {
        auto caller = std::make_shared<TableCaller>(states, 0.9f);
        Full2DCaller full(caller, caller, score_matrix(), 5, 2, 100, 10, 5, {0.0f, 1.0f});
        const auto perm = full.ReverseComplementPermutation();
        for (int rows : {1, 2, 5, 6})
            for (int padding : {0, 19})
                for (int colStride : {1, 2}) {
                    const int rowStride = states * colStride + padding;
                    std::vector<float> table(size_t(rows * rowStride));
                    for (size_t i = 0; i < table.size(); ++i) table[i] = float(i) + 0.5f;
                    const std::vector<float> before = table;
                    Common::MatView<float> v;
                    v.view(table.data(), rows, states, rowStride, colStride);
                    full.ReverseComplementPosteriors(v);
                    // The expected table starts as a copy, so padding and skipped columns must
                    // come back unchanged.
                    std::vector<float> expected = before;
                    for (int r = 0; r < rows; ++r)
                        for (int j = 0; j < states; ++j)
                            expected[size_t(r * rowStride + perm[size_t(j)] * colStride)] =
                                before[size_t((rows - 1 - r) * rowStride + j * colStride)];
                    ASSERT_EQ(table, expected) << states << " states, " << rows << " rows, row stride " << rowStride
                                               << ", column stride " << colStride;
                }
    }
}

// The transposing kernel serves any column permutation of its form and
// refuses the rest.
TEST(Full2DCaller, RowTransposeSplitsOnlyPermutationsOfItsForm) {
    // The block counts are states / 256: 256 states give 1 block, 1024 give 4 and 4096 give 16,
    // while identity, shuffled and non-permutation inputs give 0.
    EXPECT_EQ(Basecall2D::RowTranspose(rc_permutation(3)).blocks, 0);  // 64 states: fewer than 16 x 16
    EXPECT_EQ(Basecall2D::RowTranspose(rc_permutation(4)).blocks, 1);
    EXPECT_EQ(Basecall2D::RowTranspose(rc_permutation(5)).blocks, 4);
    EXPECT_EQ(Basecall2D::RowTranspose(rc_permutation(6)).blocks, 16);
    std::vector<int> identity(1024);
    for (int j = 0; j < 1024; ++j) identity[size_t(j)] = j;
    EXPECT_EQ(Basecall2D::RowTranspose(identity).blocks, 0);
    std::vector<int> shuffled = identity;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    EXPECT_EQ(Basecall2D::RowTranspose(shuffled).blocks, 0);
    std::vector<int> notAPermutation = identity;
    notAPermutation[5] = 7;
    EXPECT_EQ(Basecall2D::RowTranspose(notAPermutation).blocks, 0);

    // A plain transpose of 16 x 64 with reordered rows and columns.
    std::vector<int> rows(16), cols(64), p(1024);
    // 7 is coprime to 16 and 5 to 64, so both reorders are permutations and p is one too.
    for (int i = 0; i < 16; ++i) rows[size_t(i)] = (i * 7) % 16;
    for (int i = 0; i < 64; ++i) cols[size_t(i)] = (i * 5 + 3) % 64;
    // Input j = rows[r] * 64 + cols[c] goes to output c * 16 + r, a 16 x 64 transpose, which the
    // plan splits into 4 blocks.
    for (int o = 0; o < 1024; ++o) p[size_t(rows[size_t(o % 16)] * 64 + cols[size_t(o / 16)])] = o;
    const Basecall2D::RowTranspose plan(p);
    ASSERT_EQ(plan.blocks, 4);
    // The plan is checked on every CPU; only running the kernel needs AVX-512.
    if (!Common::cpu_has_avx512()) GTEST_SKIP() << "no AVX-512";
    // Output starts at -1, so any slot the kernel misses fails the check.
    std::vector<float> in(1024), out(1024, -1.0f);
    for (int j = 0; j < 1024; ++j) in[size_t(j)] = float(j);
    Basecall2D::Kernels::Avx512::transpose_row(plan, in.data(), out.data());
    for (int j = 0; j < 1024; ++j) ASSERT_EQ(out[size_t(p[size_t(j)])], in[size_t(j)]) << j;
}

TEST(Full2DCaller, RoughAlignmentFillsGapsFromNeighbours) {
    const std::vector<PairAlignment::AlignPos> path{{0, -1}, {1, 0}, {2, -1}, {-1, 1}, {3, 2}, {4, -1}};
    // Pairs with one strand before the first full pair or after the last one are dropped; inside,
    // (2, -1) becomes (2, 1), taking the next pair's complement, and (-1, 1) becomes (2, 1),
    // taking the previous pair's template.
    EXPECT_EQ(Full2DCaller::RoughAlignment(path), (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {2, 1}, {3, 2}}));
    // With no pair that has both strands, the alignment is empty.
    EXPECT_TRUE(Full2DCaller::RoughAlignment({{0, -1}, {-1, 0}}).empty());
}

TEST(Full2DCaller, CallsASimulatedPairOverManyChunks) {
    std::mt19937 rng(21);
    for (int k : {3, 5}) {
        // 900 bases with 3% of the complement's events dropped, for k = 3 and k = 5.
        const Pair p = simulate(rng, 900, k, 0.03);
        auto t = std::make_shared<TableCaller>(1 << (2 * k), 0.7f);
        auto c = std::make_shared<TableCaller>(1 << (2 * k), 0.7f);
        Full2DCaller full(t, c, score_matrix(), 8, 4, 100, 10, 6, {0.0f, 1.0f});
        Output o;
        full.Call(p.templ.events.ShallowCopy(), p.compl_.events.ShallowCopy(), p.templ.view(), p.compl_.view(), o.states,
                  o.quality, o.moves, o.alignment, o.seq, false);
        // Chunk size 100 over some 900 events means the template caller is run more than five
        // times.
        EXPECT_GT(t->calls, 5);
        EXPECT_EQ(o.seq.sequence, p.bases) << k;
        EXPECT_EQ(o.seq.qscores.size(), o.seq.sequence.size());
        ASSERT_EQ(o.states.size(), o.alignment.size());
        EXPECT_EQ(o.moves.size(), o.alignment.size());
        // 4 * k quality values per aligned pair.
        EXPECT_EQ(o.quality.size(), o.alignment.size() * size_t(4 * k));
        // Every event of both strands once, in order (complement reversed).
        int nextT = 0, nextC = 0;
        for (const auto& a : o.alignment) {
            if (a.first >= 0) {
                ASSERT_EQ(a.first, nextT++);
            }
            if (a.second >= 0) {
                ASSERT_EQ(a.second, nextC++);
            }
        }
        EXPECT_EQ(nextT, int(p.templ.states.size()));
        EXPECT_EQ(nextC, int(p.compl_.states.size()));
    }
}

TEST(Full2DCaller, MismatchedInputsAndStrandsWithoutPairs) {
    auto caller = std::make_shared<TableCaller>(64, 0.9f);
    Full2DCaller full(caller, caller, score_matrix(), 5, 2, 100, 10, 5, {0.0f, 1.0f});
    std::mt19937 rng(1);
    Pair p = simulate(rng, 40, 3, 0.0);
    Output o;
    o.states = {7};
    std::vector<int> longer = p.templ.states;
    longer.push_back(0);
    Common::VecView<int> lv;
    lv.view(longer);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
                  full.Call(p.templ.events.ShallowCopy(), p.compl_.events.ShallowCopy(), lv, p.compl_.view(), o.states,
                            o.quality, o.moves, o.alignment, o.seq, false);
              }),
              "Inputs to Full2DCaller::Call() have non-matching size.");
    // The failed call leaves the outputs as they were.
    EXPECT_EQ(o.states, std::vector<int>{7});
    // States of another k-mer length than the callers'.
    std::vector<int> wide = p.templ.states;
    // 64 is past the last state for k = 3, so it cannot be a state of these callers.
    wide[3] = 64;
    Common::VecView<int> wv;
    wv.view(wide);
    EXPECT_THROW(full.Call(p.templ.events.ShallowCopy(), p.compl_.events.ShallowCopy(), wv, p.compl_.view(), o.states,
                           o.quality, o.moves, o.alignment, o.seq, false),
                 std::runtime_error);
    Strand empty;
    o.seq.sequence = "AC";
    // An empty complement gives an empty call, and every output, including the preset sequence, is
    // cleared rather than kept.
    full.Call(p.templ.events.ShallowCopy(), empty.events.ShallowCopy(), p.templ.view(), empty.view(), o.states,
              o.quality, o.moves, o.alignment, o.seq, false);
    EXPECT_TRUE(o.states.empty() && o.quality.empty() && o.moves.empty() && o.alignment.empty());
    EXPECT_TRUE(o.seq.sequence.empty() && o.seq.qscores.empty());
    // Callers of another state count, or a score matrix of another shape.
    auto odd = std::make_shared<TableCaller>(100, 0.9f);
    // A 100-state caller and a 4 x 4 score matrix are both refused at construction.
    EXPECT_THROW(Full2DCaller(odd, odd, score_matrix(), 5, 2, 100, 10, 5, {0.0f, 1.0f}), std::runtime_error);
    EXPECT_THROW(Full2DCaller(caller, caller, Matrix(4, 4), 5, 2, 100, 10, 5, {0.0f, 1.0f}), std::runtime_error);
    // The rough alignment's pieces are ten chunks long, in int.
    EXPECT_EQ(ErrorOf<std::runtime_error>(
                  [&] { Full2DCaller(caller, caller, score_matrix(), 5, 2, 2000000000, 10, 5, {0.0f, 1.0f}); }),
              "Full2DCaller: chunk size 2000000000 is above the largest taken, 214748364.");
}

// A strand that covers only part of the other (a complement cut short, or a
// template whose read ended early) pairs with the stretch it came from when
// an overhang costs less than an interior gap: the call is that stretch,
// however short, and no more.
TEST(Full2DCaller, PartialStrandGivesTheStretchBothStrandsRead) {
    std::mt19937 rng(5);
    // 402 bases make 400 states for k = 3, with no complement events dropped.
    const Pair p = simulate(rng, 402, 3, 0.0);
    // The complement reads the template's last events first.
    const auto firstEvents = [](const Strand& s, int n) {
        Strand out;
        for (int i = 0; i < n; ++i) out.add(s.states[size_t(i)]);
        return out;
    };
    const int full = int(p.templ.states.size());
    ASSERT_EQ(full, 400);
    const int bases = int(p.bases.size());
    struct Case {
        int templateEvents, complementEvents;
    };
    for (const Case& c : {Case{full, 1}, Case{full, 2}, Case{full, 5}, Case{full, 20}, Case{full, 199},
                          Case{full, 200}, Case{1, full}, Case{3, full}, Case{199, full}, Case{200, full},
                          Case{full, full}}) {
        const Strand t = firstEvents(p.templ, c.templateEvents), co = firstEvents(p.compl_, c.complementEvents);
        // A template's first n events read its first n + 2 bases, a
        // complement's first n events the template's last n + 2.
        const std::string stretch = c.complementEvents < full ? p.bases.substr(size_t(bases - c.complementEvents - 2))
                                                               : p.bases.substr(0, size_t(c.templateEvents + 2));
        auto tc = std::make_shared<TableCaller>(64, 0.9f);
        auto cc = std::make_shared<TableCaller>(64, 0.9f);
        Full2DCaller caller(tc, cc, score_matrix(), 8, 4, 100, 10, 6, {0.0f, 1.0f});
        Output o;
        caller.Call(t.events.ShallowCopy(), co.events.ShallowCopy(), t.view(), co.view(), o.states, o.quality, o.moves,
                    o.alignment, o.seq, false);
        const std::string what = std::to_string(c.templateEvents) + " template and " +
                                 std::to_string(c.complementEvents) + " complement events";
        EXPECT_EQ(o.seq.sequence, stretch) << what;
        EXPECT_EQ(o.seq.qscores.size(), stretch.size()) << what;
    }
}
