/*
 * Checks Viterbi2D, the banded decoder that aligns template and complement posteriors into one
 * state path, against a plain per-state reimplementation of its recurrence on each CPU kernel this
 * machine can run. MakeBand turns a rough event alignment into a template range per complement
 * event, node_count sizes the decoder from that band, Call decodes into an alignment and states,
 * and the moves are read from the decoder afterwards. Simulated pairs with known paths check that
 * truth is recovered, and small hand-built cases pin band shapes, node links, move choices, the
 * prior, workspace reuse, argument errors and LogScore's rounding.
 */
#include "twod/viterbi_2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "common/cpu_dispatch.h"

using Basecall2D::LogScore;
using Basecall2D::Viterbi2D;
using Band = std::vector<int>;
using Pairs = std::vector<std::pair<int, int>>;

namespace {

constexpr int kInf = Basecall2D::kMinusInfinity;

// Row-major matrix of rows events by n states: element (e, s) sits at e·n + s.
struct Posteriors {
    int rows = 0, n = 0;
    std::vector<float> data;
    Common::MatView<float> view() const {
        Common::MatView<float> v;
        v.view(data.data(), rows, n);
        return v;
    }
};

Common::VecView<float> vview(const std::vector<float>& v) {
    Common::VecView<float> out;
    out.view(v);
    return out;
}

using Kernel = Viterbi2D::Kernel;

// Every build of the node loop this CPU runs.
std::vector<Kernel> kernels() {
    // Baseline is always tested; the vector kernels are added only when the CPU reports the
    // instruction sets they need.
    std::vector<Kernel> k{Kernel::Baseline};
    if (Common::cpu_has_avx2_fma()) k.push_back(Kernel::Avx2);
    if (Common::cpu_has_avx512()) k.push_back(Kernel::Avx512);
    return k;
}

int node_count(const Band& start, const Band& end) {
    // One node per band cell plus one that has no position; a row whose end precedes its start
    // adds none. For start {0, 0, 2}, end {1, 2, 3}: 1 + 2 + 3 + 2 = 8.
    int n = 1;
    for (size_t c = 0; c < start.size(); ++c) n += std::max(end[c] - start[c] + 1, 0);
    return n;
}

struct Decoded {
    Pairs alignment;
    std::vector<int16_t> states;
    std::vector<signed char> moves;
};

Decoded decode(const Posteriors& tp, const Posteriors& cp, const std::vector<float>& stayT,
               const std::vector<float>& stayC, const Band& start, const Band& end, const std::vector<int>& prior,
               float skipT = 0.1f, float skipC = 0.1f, std::shared_ptr<Viterbi2D::Workspace> workspace = nullptr) {
    // Rows are sized to the longer strand; a shared workspace lets successive decodes reuse the
    // same buffers.
    Viterbi2D v(node_count(start, end), std::max(tp.rows, cp.rows), tp.n, skipT, skipC, std::move(workspace));
    Decoded d;
    v.Call(tp.view(), cp.view(), vview(stayT), vview(stayC), start, end, prior, d.alignment, d.states);
    d.moves = v.moves;
    return d;
}

// The recurrence written out per state and predecessor, with every cell of
// the band kept: the decoder must reproduce it exactly, ties included. The
// first band cell starts from the prior when it is (0, 0), else from zeros.
Decoded reference(const Posteriors& tp, const Posteriors& cp, const std::vector<float>& stayT,
                  const std::vector<float>& stayC, const Band& bs, const Band& be, const std::vector<int>& prior,
                  float skipT, float skipC) {
    const int N = tp.n, nT = tp.rows, nC = cp.rows;
    const int nsT = LogScore(1 - skipT), sT = LogScore(skipT), nsC = LogScore(1 - skipC), sC = LogScore(skipC);
    auto inBand = [&](int t, int c) { return c >= 0 && c < nC && t >= bs[c] && t <= be[c] && t >= 0; };
    // One vector of N scores and back-pointers per band cell, stored by complement event: cell (t,
    // c) at c·nT + t.
    std::vector<std::vector<int>> score(size_t(nT * nC)), bState(score.size()), bKind(score.size()), bMove(score.size());
    auto at = [&](int t, int c) { return size_t(c * nT + t); };
    // missing stands for a neighbour outside the band, so no path comes from it; zeros starts a
    // first cell that is not (0, 0).
    std::vector<int> missing(size_t(N), kInf), zeros(size_t(N), 0);
    int firstC = 0;
    while (firstC < nC && bs[firstC] > be[firstC]) ++firstC;
    for (int c = 0; c < nC; ++c)
        for (int t = bs[c]; t <= be[c]; ++t) {
            const int stT = LogScore(stayT[t]), mvT = LogScore(1 - stayT[t]);
            const int stC = LogScore(stayC[c]), mvC = LogScore(1 - stayC[c]);
            // When only one strand takes an event, the move score of the other strand's next event
            // is added, or 0 past its last event.
            const int mvCn = c < nC - 1 ? LogScore(1 - stayC[c + 1]) : 0;
            const int mvTn = t < nT - 1 ? LogScore(1 - stayT[t + 1]) : 0;
            // Each new base costs 138 (one of four), and 277 more when only
            // one strand shows it (the other skips to one of sixteen).
            const int b = 138, o = 138 + 277;
            // tr[k][m]: k is the predecessor cell, 0 the diagonal (t-1, c-1) where both strands
            // take an event, 1 (t-1, c) template only, 2 (t, c-1) complement only; m is the move,
            // 0 stay, 1 step, 2 skip.
            const int tr[3][3] = {{stT + stC, nsT + nsC + mvT + mvC - b, mvT + mvC + sT + sC - 24000 - 2 * b},
                                  {stT, nsT + mvT + sC + mvCn - o, mvT + sT + 2 * sC + mvCn - 24000 - 2 * o},
                                  {stC, nsC + mvC + sT + mvTn - o, mvC + sC + 2 * sT + mvTn - 24000 - 2 * o}};
            // Only the first band cell reads the prior (when it is (0, 0)) or zeros; any other
            // diagonal predecessor outside the band reads missing.
            const bool first = t == bs[firstC] && c == firstC;
            const std::vector<int>* src[3] = {
                first ? (t == 0 && c == 0 ? &prior : &zeros) : inBand(t - 1, c - 1) ? &score[at(t - 1, c - 1)] : &missing,
                inBand(t - 1, c) ? &score[at(t - 1, c)] : &missing,
                inBand(t, c - 1) ? &score[at(t, c - 1)] : &missing};
            auto& out = score[at(t, c)];
            out.resize(size_t(N));
            bState[at(t, c)].resize(size_t(N));
            bKind[at(t, c)].resize(size_t(N));
            bMove[at(t, c)].resize(size_t(N));
            for (int s = 0; s < N; ++s) {
                int best[3], st[3], mv[3];
                for (int k = 0; k < 3; ++k) {
                    const auto& S = *src[k];
                    // Stay keeps s. Step predecessors are the four p = s/4 + j·N/4, the states
                    // with p mod N/4 = s/4; skip predecessors the sixteen with p mod N/16 = s/16.
                    // Comparisons are strict, so a tie keeps stay, then the lowest j.
                    best[k] = S[size_t(s)] + tr[k][0];
                    st[k] = s;
                    mv[k] = 0;
                    int gb = S[size_t(s / 4)], gs = s / 4;
                    for (int j = 1; j < 4; ++j)
                        if (S[size_t(s / 4 + j * N / 4)] > gb) { gb = S[size_t(s / 4 + j * N / 4)]; gs = s / 4 + j * N / 4; }
                    if (gb + tr[k][1] > best[k]) { best[k] = gb + tr[k][1]; st[k] = gs; mv[k] = 1; }
                    gb = S[size_t(s / 16)], gs = s / 16;
                    for (int j = 1; j < 16; ++j)
                        if (S[size_t(s / 16 + j * N / 16)] > gb) { gb = S[size_t(s / 16 + j * N / 16)]; gs = s / 16 + j * N / 16; }
                    if (gb + tr[k][2] > best[k]) { best[k] = gb + tr[k][2]; st[k] = gs; mv[k] = 2; }
                }
                // The diagonal adds both strands' emissions; a one-strand move adds only that
                // strand's.
                const int eT = LogScore(tp.data[size_t(t * N + s)]), eC = LogScore(cp.data[size_t(c * N + s)]);
                const int d = best[0] + eT + eC, tt = best[1] + eT, cc = best[2] + eC;
                // The diagonal wins every tie; a tie between template-only and complement-only
                // goes to complement-only, since tt > cc is strict.
                const int kind = (d >= tt && d >= cc) ? 0 : tt > cc ? 1 : 2;
                out[size_t(s)] = kind == 0 ? d : kind == 1 ? tt : cc;
                bState[at(t, c)][size_t(s)] = st[kind];
                bKind[at(t, c)][size_t(s)] = kind;
                bMove[at(t, c)][size_t(s)] = mv[kind];
            }
        }
    Decoded d;
    // Traceback starts in the last complement row's last template cell, at the first state with
    // the highest score.
    int t = be[nC - 1], c = nC - 1;
    const auto& last = score[at(t, c)];
    int s = int(std::max_element(last.begin(), last.end()) - last.begin());
    // Each step records the cell's move and state, then moves to the predecessor its kind names;
    // it stops once the first band cell is recorded, or when the path leaves the band.
    while (inBand(t, c)) {
        const int kind = bKind[at(t, c)][size_t(s)];
        d.moves.push_back(static_cast<signed char>(bMove[at(t, c)][size_t(s)]));
        d.states.push_back(static_cast<int16_t>(s));
        const bool first = t == bs[firstC] && c == firstC;
        s = bState[at(t, c)][size_t(s)];
        if (kind == 0) { d.alignment.emplace_back(t, c); --t; --c; }
        else if (kind == 1) { d.alignment.emplace_back(t, -1); --t; }
        else { d.alignment.emplace_back(-1, c); --c; }
        if (first) break;
    }
    // The path was collected end first, so all three vectors are reversed to run from the first
    // position.
    std::reverse(d.alignment.begin(), d.alignment.end());
    std::reverse(d.states.begin(), d.states.end());
    std::reverse(d.moves.begin(), d.moves.end());
    return d;
}

// A simulated 2D path over N states: per position a move (mostly steps) and
// the strands it consumes an event of (mostly both).
struct Truth {
    Pairs alignment;
    std::vector<int> states;
    int nT = 0, nC = 0;
};

// Appending a base maps state to (state·4 + base) mod N, the relation the decoder's step
// predecessors invert. With r uniform, r < skipRate appends two bases, the next 0.1 none (a stay),
// otherwise one. A position is seen by both strands with probability 0.8, template only 0.1,
// complement only 0.1; the first and last are always seen by both.
Truth simulate(std::mt19937& rng, int positions, int N, double skipRate = 0.05) {
    Truth tr;
    std::uniform_real_distribution<double> u(0, 1);
    int state = int(rng() % unsigned(N));
    for (int i = 0; i < positions; ++i) {
        if (i > 0) {
            const double r = u(rng);
            const int move = r < skipRate ? 2 : r < skipRate + 0.1 ? 0 : 1;
            for (int m = 0; m < move; ++m) state = (state * 4 + int(rng() % 4)) % N;
        }
        const double k = i == 0 || i == positions - 1 ? 0 : u(rng);
        const bool both = k < 0.8, tOnly = k >= 0.8 && k < 0.9;
        // A strand that sees the position takes its next event index; the other records -1.
        tr.alignment.emplace_back(both || tOnly ? tr.nT++ : -1, both || !tOnly ? tr.nC++ : -1);
        tr.states.push_back(state);
    }
    return tr;
}

// Posteriors that favour the true state of each event by `strength`; the
// rest of the mass is spread over the other states with some noise.
Posteriors posteriors(std::mt19937& rng, const std::vector<int>& eventStates, int N, float strength) {
    Posteriors p;
    p.rows = int(eventStates.size());
    p.n = N;
    p.data.resize(eventStates.size() * size_t(N));
    std::uniform_real_distribution<float> u(0.5f, 1.5f);
    for (size_t e = 0; e < eventStates.size(); ++e) {
        // Other states get (1 − strength)/(N − 1) scaled by a factor drawn from [0.5, 1.5), so a
        // row need not sum to 1.
        for (int s = 0; s < N; ++s) p.data[e * size_t(N) + size_t(s)] = (1 - strength) / float(N - 1) * u(rng);
        p.data[e * size_t(N) + size_t(eventStates[e])] = strength;
    }
    return p;
}

}  // namespace

TEST(Viterbi2DBand, CoversSquaresAroundTheRoughAlignment) {
    struct Case {
        const char* name;
        Pairs alignment;
        int bandSize;
        Band start, end;
    };
    // Each complement index gets the template range covered by squares of half-width bandSize
    // around the alignment points, clipped to the alignment's largest indices. A -1 repeats that
    // strand's last index: (1, -1) counts as (1, 0), so complement 0 spans templates 0..1. With
    // width -1, start {1, 1} lies past end {0, 0} and both rows are empty.
    const Case cases[] = {
        {"empty", {}, 3, {}, {}},
        {"diagonal width 0", {{0, 0}, {1, 1}, {2, 2}}, 0, {0, 1, 2}, {0, 1, 2}},
        {"gaps carry the last index", {{0, 0}, {1, -1}, {2, 1}, {-1, 2}, {3, 3}}, 0, {0, 2, 2, 3}, {1, 2, 2, 3}},
        {"clipped to the chunk", {{0, 0}, {1, 1}, {2, 2}}, 1, {0, 0, 0}, {2, 2, 2}},
        {"steep alignment", {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 2}}, 0, {0, 3, 4}, {2, 3, 4}},
        {"wide band", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 1, {0, 0, 0, 1, 2}, {2, 3, 4, 4, 4}},
        {"negative width widens nothing", {{0, 0}, {1, 1}}, -1, {1, 1}, {0, 0}},
    };
    for (const auto& c : cases) {
        Band start, end;
        Viterbi2D::MakeBand(c.alignment, c.bandSize, start, end);
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(end, c.end) << c.name;
    }
    // Entries already present take part in the widening and are clipped.
    Band start{1, 0}, end{1, 0};
    // Existing rows merge with the new ranges: row 0 (1..1) with 0..1 gives 0..1, row 1 (0..0)
    // with 1..1 gives 0..1, and row 2 is appended.
    Viterbi2D::MakeBand({{0, 0}, {1, 1}, {2, 2}}, 0, start, end);
    EXPECT_EQ(start, (Band{0, 0, 2}));
    EXPECT_EQ(end, (Band{1, 1, 2}));
}

TEST(Viterbi2D, NodeGraphLinksNeighboursInsideTheBand) {
    // Bands: c0 -> t 0..1, c1 -> t 0..2, c2 -> t 2..3.
    const Band start{0, 0, 2}, end{1, 2, 3};
    // Flat posteriors: only the node graph is checked, not the path.
    Posteriors p{4, 64, std::vector<float>(4 * 64, 1.0f / 64)};
    Posteriors q{3, 64, std::vector<float>(3 * 64, 1.0f / 64)};
    Viterbi2D v(node_count(start, end), 4, 64, 0.1f, 0.1f);
    Pairs al;
    std::vector<int16_t> st;
    v.Call(p.view(), q.view(), vview(std::vector<float>(4, 0.1f)), vview(std::vector<float>(3, 0.1f)), start, end,
           std::vector<int>(64, 0), al, st);
    using N = Viterbi2D::Node;
    // Per node: templatePos, complementPos, leftNode (t-1, c), upNode (t, c-1), diagNode (t-1,
    // c-1), -1 outside the band. Nodes follow complement row, then template index; node 0 has no
    // position and is the diagonal of cell (0, 0). Node 6 at (2, 2) has no left neighbour because
    // row 2 starts at template 2.
    const std::vector<std::array<int, 5>> expected{
        {-1, -1, -1, -1, -1},
        {0, 0, -1, -1, 0}, {1, 0, 1, -1, -1},
        {0, 1, -1, 1, -1}, {1, 1, 3, 2, 1}, {2, 1, 4, -1, 2},
        {2, 2, -1, 5, 4}, {3, 2, 6, -1, 5}};
    const std::vector<N> nodes = v.Nodes();
    ASSERT_EQ(nodes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const N& n = nodes[i];
        EXPECT_EQ((std::array<int, 5>{n.templatePos, n.complementPos, n.leftNode, n.upNode, n.diagNode}), expected[i]) << i;
    }
}

TEST(Viterbi2D, MatchesThePlainRecurrenceIncludingTies) {
    std::mt19937 rng(5);
    for (int N : {64, 256, 1024}) {
        for (int trial = 0; trial < (N > 256 ? 3 : 6); ++trial) {
            const Truth tr = simulate(rng, 25, N);
            Band start, end;
            Pairs rough;
            // Gap entries repeat the previous index (0 at the start) so MakeBand gets a complete
            // rough alignment.
            for (const auto& pr : tr.alignment)
                rough.emplace_back(pr.first < 0 ? (rough.empty() ? 0 : rough.back().first) : pr.first,
                                   pr.second < 0 ? (rough.empty() ? 0 : rough.back().second) : pr.second);
            Viterbi2D::MakeBand(rough, 2, start, end);
            // Coarse posteriors and stays so that many scores tie.
            Posteriors tp{tr.nT, N, {}}, cp{tr.nC, N, {}};
            // Posteriors of 1/8, 2/8 or 3/8 and stays in quarters make many scores equal, so the
            // tie order is exercised; a stay of 0 scores at LogScore's floor.
            for (int e = 0; e < tr.nT * N; ++e) tp.data.push_back(float(1 + rng() % 3) / 8);
            for (int e = 0; e < tr.nC * N; ++e) cp.data.push_back(float(1 + rng() % 3) / 8);
            std::vector<float> stayT, stayC;
            for (int e = 0; e < tr.nT; ++e) stayT.push_back(trial % 2 ? 0.5f : float(rng() % 4) / 4);
            for (int e = 0; e < tr.nC; ++e) stayC.push_back(trial % 2 ? 0.5f : float(rng() % 4) / 4);
            std::vector<int> prior(size_t(N), 0);
            // Trials 3 and up allow only state 7 at the start; N = 1024 runs only trials 0 to 2,
            // so this covers N of 64 and 256.
            if (trial >= 3)
                for (int s = 0; s < N; ++s) prior[size_t(s)] = s == 7 ? 0 : kInf;
            // A skip probability of 0 scores at LogScore's floor, so skips stay possible but
            // costly.
            const float skip = trial == 2 ? 0.0f : 0.2f;
            const Decoded want = reference(tp, cp, stayT, stayC, start, end, prior, skip, 0.15f);
            for (const Kernel k : kernels()) {
                // The kernel choice is static and shared by every decoder, so it is restored to
                // Fastest before the asserts, which can return from the test.
                Viterbi2D::kernel = k;
                const Decoded got = decode(tp, cp, stayT, stayC, start, end, prior, skip, 0.15f);
                Viterbi2D::kernel = Kernel::Fastest;
                ASSERT_EQ(got.alignment, want.alignment) << N << " " << trial << " kernel " << int(k);
                ASSERT_EQ(got.states, want.states) << N << " " << trial << " kernel " << int(k);
                ASSERT_EQ(got.moves, want.moves) << N << " " << trial << " kernel " << int(k);
            }
        }
    }
}

TEST(Viterbi2D, FirstCellBeyondComplementEventZeroStartsFromZeros) {
    // A band in which complement event 0 has no cell: the first cell reads a
    // row that an earlier decode on the same workspace has filled.
    std::mt19937 rng(11);
    const int N = 256;
    const Truth tr = simulate(rng, 40, N);
    const Posteriors tp = posteriors(rng, std::vector<int>(size_t(tr.nT), 5), N, 0.5f);
    const Posteriors cp = posteriors(rng, std::vector<int>(size_t(tr.nC), 5), N, 0.5f);
    const std::vector<float> stayT(size_t(tr.nT), 0.2f), stayC(size_t(tr.nC), 0.2f);
    Band start, end;
    // A half-width of nT makes the band cover every cell.
    Viterbi2D::MakeBand({{0, 0}, {tr.nT - 1, tr.nC - 1}}, tr.nT, start, end);
    const std::vector<int> prior(size_t(N), 0);
    // Complement row 0 is emptied (start 1 past end 0) and row 1 starts at template 3, so the
    // first cell is (3, 1) and must start from zeros, not from the prior or from what the earlier
    // decodes left in the workspace.
    Band late = start, lateEnd = end;
    late[0] = 1;
    lateEnd[0] = 0;
    late[1] = 3;
    const Decoded want = reference(tp, cp, stayT, stayC, late, lateEnd, prior, 0.1f, 0.1f);
    ASSERT_EQ(want.alignment.front(), std::make_pair(3, 1));
    for (const Kernel k : kernels()) {
        Viterbi2D::kernel = k;
        const auto workspace = std::make_shared<Viterbi2D::Workspace>();
        // Two full-band decodes fill the shared workspace before the late band reuses it.
        decode(tp, cp, stayT, stayC, start, end, prior, 0.1f, 0.1f, workspace);
        decode(tp, cp, stayT, stayC, start, end, prior, 0.1f, 0.1f, workspace);
        const Decoded got = decode(tp, cp, stayT, stayC, late, lateEnd, prior, 0.1f, 0.1f, workspace);
        Viterbi2D::kernel = Kernel::Fastest;
        EXPECT_EQ(got.alignment, want.alignment) << int(k);
        EXPECT_EQ(got.states, want.states) << int(k);
        EXPECT_EQ(got.moves, want.moves) << int(k);
    }
}

TEST(Viterbi2D, RecoversTheKnownPathOfASimulatedPair) {
    std::mt19937 rng(17);
    const int N = 1024;
    // A skip rate of 0 leaves only stays and steps in the true path.
    const Truth tr = simulate(rng, 300, N, 0.0);
    std::vector<int> tStates, cStates;
    for (size_t i = 0; i < tr.alignment.size(); ++i) {
        if (tr.alignment[i].first >= 0) tStates.push_back(tr.states[i]);
        if (tr.alignment[i].second >= 0) cStates.push_back(tr.states[i]);
    }
    // Each event gives 0.6 to its true state, well above the rest, so each event's state is clear.
    const Posteriors tp = posteriors(rng, tStates, N, 0.6f), cp = posteriors(rng, cStates, N, 0.6f);
    Band start, end;
    Pairs rough;
    // The rough alignment keeps only positions both strands saw; a half-width of 4 must still
    // cover the one-strand events between them.
    for (const auto& pr : tr.alignment)
        if (pr.first >= 0 && pr.second >= 0) rough.push_back(pr);
    Viterbi2D::MakeBand(rough, 4, start, end);
    const Decoded d = decode(tp, cp, std::vector<float>(size_t(tr.nT), 0.1f), std::vector<float>(size_t(tr.nC), 0.1f),
                             start, end, std::vector<int>(size_t(N), 0));
    ASSERT_EQ(d.states.size(), d.alignment.size());
    ASSERT_EQ(d.moves.size(), d.alignment.size());
    // A complete path: both strands' events once each, in order.
    int nextT = 0, nextC = 0;
    for (const auto& pr : d.alignment) {
        ASSERT_FALSE(pr.first < 0 && pr.second < 0);
        if (pr.first >= 0) {
            ASSERT_EQ(pr.first, nextT++);
        }
        if (pr.second >= 0) {
            ASSERT_EQ(pr.second, nextC++);
        }
    }
    EXPECT_EQ(nextT, tr.nT);
    EXPECT_EQ(nextC, tr.nC);
    EXPECT_EQ(d.alignment.front(), std::make_pair(0, 0));
    // Every event is decoded to its true state, and the states and moves of
    // the path agree with each other.
    for (size_t i = 0; i < d.alignment.size(); ++i) {
        if (d.alignment[i].first >= 0) {
            EXPECT_EQ(d.states[i], tStates[size_t(d.alignment[i].first)]) << i;
        }
        if (d.alignment[i].second >= 0) {
            EXPECT_EQ(d.states[i], cStates[size_t(d.alignment[i].second)]) << i;
        }
        if (i > 0 && d.moves[i] == 0) {
            EXPECT_EQ(d.states[i], d.states[i - 1]);
        }
        if (i > 0 && d.moves[i] == 1) {
            // A step shifts in one base: with N = 1024, state 517 steps to (517·4 + b) mod 1024 =
            // 20 + b, and (20 + b)/4 = 5 = 517 mod 256.
            EXPECT_EQ(d.states[i] / 4, d.states[i - 1] % (N / 4));
        }
        if (i > 0 && d.moves[i] == 2) {
            EXPECT_EQ(d.states[i] / 16, d.states[i - 1] % (N / 16));
        }
    }
}

TEST(Viterbi2D, SpellsBasesBothStrandsShowOnce) {
    // k = 3: CAA, AAA, AAA, AAC on both strands spells CAAAC. The posteriors
    // cannot tell the second AAA event's stay from a step into AAA itself,
    // so the move scores decide; at a stay probability of 0.4 two strands
    // staying together is likelier than both moving on to the one next base
    // of four that repeats A.
    const int N = 64;
    // Each event is certain of its state and both strands use the same posteriors; the expected
    // moves are a stay from the zero prior, a step, a stay and a step.
    const std::vector<int> path{16, 0, 0, 1};
    Posteriors p{4, N, std::vector<float>(size_t(4 * N), 0.0f)};
    for (int e = 0; e < 4; ++e) p.data[size_t(e * N + path[size_t(e)])] = 1.0f;
    Band start, end;
    Viterbi2D::MakeBand({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 3, start, end);
    const std::vector<float> stay(4, 0.4f);
    for (const Kernel k : kernels()) {
        Viterbi2D::kernel = k;
        const Decoded d = decode(p, p, stay, stay, start, end, std::vector<int>(size_t(N), 0));
        Viterbi2D::kernel = Kernel::Fastest;
        EXPECT_EQ(d.states, (std::vector<int16_t>{16, 0, 0, 1})) << int(k);
        EXPECT_EQ(d.moves, (std::vector<signed char>{0, 1, 0, 1})) << int(k);
    }
    // One strand's spurious event: the template's middle event favours AAA
    // (0.9) over CAA (0.1), the complement stays on CAA. The A it would add
    // is one the complement skipped, at a skip probability of 0.3: the call
    // keeps CAAC.
    Posteriors t{3, N, std::vector<float>(size_t(3 * N), 0.0f)}, c{3, N, std::vector<float>(size_t(3 * N), 0.0f)};
    t.data[size_t(0 * N + 16)] = 1.0f;
    t.data[size_t(1 * N + 0)] = 0.9f;
    t.data[size_t(1 * N + 16)] = 0.1f;
    t.data[size_t(2 * N + 1)] = 1.0f;
    for (int e = 0; e < 3; ++e) c.data[size_t(e * N + (e < 2 ? 16 : 1))] = 1.0f;
    Viterbi2D::MakeBand({{0, 0}, {1, 1}, {2, 2}}, 2, start, end);
    const std::vector<float> stay3(3, 0.4f);
    for (const Kernel k : kernels()) {
        Viterbi2D::kernel = k;
        const Decoded d = decode(t, c, stay3, stay3, start, end, std::vector<int>(size_t(N), 0), 0.3f, 0.3f);
        Viterbi2D::kernel = Kernel::Fastest;
        // No position may be AAA (state 0), and the path must end on AAC (state 1).
        EXPECT_EQ(std::count(d.states.begin(), d.states.end(), int16_t(0)), 0) << int(k);
        EXPECT_EQ(d.states.back(), 1) << int(k);
    }
}

TEST(Viterbi2D, PriorFixesTheFirstStateOrItsSuccessor) {
    std::mt19937 rng(2);
    const int N = 64;
    // The posteriors favour state 9 for the first events; a prior on state 2
    // (a step predecessor of 9) makes the first position 9 reached by a step.
    const Posteriors tp = posteriors(rng, {9, 9, 9}, N, 0.9f), cp = posteriors(rng, {9, 9}, N, 0.9f);
    Band start, end;
    Viterbi2D::MakeBand({{0, 0}, {1, 1}, {2, 1}}, 1, start, end);
    std::vector<int> prior(N, kInf);
    prior[2] = 0;
    Decoded d = decode(tp, cp, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f}, start, end, prior);
    ASSERT_FALSE(d.states.empty());
    EXPECT_EQ(d.states[0], 9);
    // The first move is the one from the prior's state into the first position.
    EXPECT_EQ(d.moves[0], 1);
    prior.assign(N, kInf);
    prior[9] = 0;
    d = decode(tp, cp, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f}, start, end, prior);
    EXPECT_EQ(d.states[0], 9);
    // With the prior on 9 itself, the first position is a stay.
    EXPECT_EQ(d.moves[0], 0);
}

TEST(Viterbi2D, EmptyChunkAndLimits) {
    Posteriors none{0, 64, {}};
    // Zero events on both strands and an empty band decode to nothing.
    const Decoded d = decode(none, none, {}, {}, {}, {}, std::vector<int>(64, 0));
    EXPECT_TRUE(d.alignment.empty());
    EXPECT_TRUE(d.states.empty());
    EXPECT_TRUE(d.moves.empty());
    // The constructor refuses a state count of 100.
    EXPECT_THROW(Viterbi2D(1, 1, 100, 0.1f, 0.1f), std::runtime_error);
    // A node count that does not match the band, and a short prior.
    Posteriors one{1, 64, std::vector<float>(64, 1.0f / 64)};
    // The band {0}, {0} has one cell, so node_count gives 2; Call refuses 3, and below refuses a
    // prior of 63 entries for 64 states.
    Viterbi2D v(3, 1, 64, 0.1f, 0.1f);
    Pairs al;
    std::vector<int16_t> st;
    std::vector<float> stay{0.1f};
    EXPECT_THROW(v.Call(one.view(), one.view(), vview(stay), vview(stay), {0}, {0}, std::vector<int>(64, 0), al, st),
                 std::runtime_error);
    Viterbi2D w(2, 1, 64, 0.1f, 0.1f);
    EXPECT_THROW(w.Call(one.view(), one.view(), vview(stay), vview(stay), {0}, {0}, std::vector<int>(63, 0), al, st),
                 std::runtime_error);
}

TEST(Viterbi2D, LogScoreFloorsAtTenToTheMinusTen) {
    // Scores are 100·ln p truncated toward zero: 100·ln 0.5 is -69.3, so -69; 0.1 gives -230; 0,
    // 1e-20 and NaN all give -2302, the score of 1e-10.
    EXPECT_EQ(LogScore(1.0f), 0);
    EXPECT_EQ(LogScore(0.5f), -69);
    EXPECT_EQ(LogScore(0.1f), -230);
    EXPECT_EQ(LogScore(0.0f), -2302);
    EXPECT_EQ(LogScore(1e-20f), -2302);
    EXPECT_EQ(LogScore(std::nanf("")), -2302);
    // Above 1 no probability: a skip share skip / (step + skip) of a strand
    // with step = -skip is infinite, whose score no int holds.
    EXPECT_EQ(LogScore(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(LogScore(1e30f), 0);
    EXPECT_EQ(LogScore(std::nextafter(1.0f, 2.0f)), 0);
}
