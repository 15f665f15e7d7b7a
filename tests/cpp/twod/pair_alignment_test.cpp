#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "twod/chunked_aligner.h"
#include "common/cpu_dispatch.h"
#include "twod/nw_align.h"
#include "twod/nw_row_kernel.h"

using PairAlignment::AlignPos;
using PairAlignment::ChunkedAligner;
using PairAlignment::NWAlign;
using Matrix = boost::numeric::ublas::matrix<int>;

namespace {

constexpr int kNone = PairAlignment::kNoAlignment;
// Unreachable cells of the exact form in the full-table programme: any score
// below every sum of a path will do (the kernels take another).
constexpr int64_t kBelowEverySum = INT64_MIN / 2;

Matrix diagonal(int size, int match, int mismatch) {
    Matrix m(static_cast<size_t>(size), static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) m(size_t(i), size_t(j)) = i == j ? match : mismatch;
    return m;
}

Common::VecView<int> view(const std::vector<int>& v) {
    Common::VecView<int> out;
    out.view(v);
    return out;
}

std::vector<std::pair<int, int>> pairs(const std::vector<AlignPos>& path) {
    std::vector<std::pair<int, int>> out;
    for (const auto& c : path) out.emplace_back(c.pos1, c.pos2);
    return out;
}

// Straightforward three-table programme with every cell kept, filled in the
// documented order and walked back from the three scores of each cell; the
// aligner must reproduce its paths and scores exactly. Its sums are exact
// (64 bits), and unreachable cells score `unreachable`: kNone as Align has
// them, or kBelowEverySum for the exact form. With cellSteps, also gives the
// step of every cell (0 pairing, 1 gap in the second sequence, 2 gap in the
// first).
int64_t reference_programme(const Matrix& sm, const std::vector<int>& p, const std::vector<int>& a,
                            const std::vector<int>& b, int64_t unreachable, std::vector<std::pair<int, int>>& path,
                            std::vector<std::vector<int>>* cellSteps = nullptr) {
    const int n = int(a.size()), m = int(b.size());
    const int64_t sg1 = -int64_t(p[0]), eg1 = -int64_t(p[1]), og1 = -int64_t(p[2]), xg1 = -int64_t(p[3]);
    const int64_t sg2 = -int64_t(p[4]), eg2 = -int64_t(p[5]), og2 = -int64_t(p[6]), xg2 = -int64_t(p[7]);
    std::vector<std::vector<int64_t>> M(n + 1, std::vector<int64_t>(m + 1)), X = M, Y = M;
    for (int i = 1; i <= n; ++i) { X[i][0] = X[i - 1][0] + sg2; M[i][0] = Y[i][0] = unreachable; }
    for (int j = 1; j <= m; ++j) { Y[0][j] = Y[0][j - 1] + sg1; M[0][j] = X[0][j] = unreachable; }
    auto cell = [&](int i, int j) {
        const int64_t o1 = i == n ? eg1 : og1, e1 = i == n ? eg1 : xg1;
        const int64_t o2 = j == m ? eg2 : og2, e2 = j == m ? eg2 : xg2;
        M[i][j] = std::max({M[i - 1][j - 1], X[i - 1][j - 1], Y[i - 1][j - 1]}) + sm(a[i - 1], b[j - 1]);
        X[i][j] = std::max({M[i - 1][j] + o2, Y[i - 1][j] + o2, X[i - 1][j] + e2});
        Y[i][j] = std::max({M[i][j - 1] + o1, X[i][j - 1] + o1, Y[i][j - 1] + e1});
    };
    for (int i = 1; i < n; ++i)
        for (int j = 1; j < m; ++j) cell(i, j);
    for (int j = 1; j < m; ++j) cell(n, j);
    for (int i = 1; i < n; ++i) cell(i, m);
    cell(n, m);
    auto step_of = [&](int i, int j) {
        // The first row and column step along themselves, also where a long
        // overhang scores below the unreachable cells beside it.
        if (i == 0) return j == 0 ? 0 : 2;
        if (j == 0) return 1;
        const int64_t mv = M[i][j], xv = X[i][j], yv = Y[i][j];
        return xv > mv ? (yv > xv ? 2 : 1) : (yv > mv ? 2 : 0);
    };
    if (cellSteps) {
        cellSteps->assign(size_t(n) + 1, std::vector<int>(size_t(m) + 1));
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= m; ++j) (*cellSteps)[size_t(i)][size_t(j)] = step_of(i, j);
    }
    path.clear();
    int i = n, j = m;
    while (i > 0 || j > 0) {
        const int step = step_of(i, j);
        if (step == 0) {
            --i;
            --j;
            path.emplace_back(i, j);
        } else if (step == 1) {
            path.emplace_back(--i, -1);
        } else {
            path.emplace_back(-1, --j);
        }
    }
    std::reverse(path.begin(), path.end());
    return std::max({M[n][m], X[n][m], Y[n][m]});
}

// The programme as Align has it, its score held to the int range.
int reference_align(const Matrix& sm, const std::vector<int>& p, const std::vector<int>& a,
                    const std::vector<int>& b, std::vector<std::pair<int, int>>& path,
                    std::vector<std::vector<int>>* cellSteps = nullptr) {
    return int(std::clamp<int64_t>(reference_programme(sm, p, a, b, kNone, path, cellSteps), INT_MIN, INT_MAX));
}

std::vector<int> random_codes(std::mt19937& rng, int n, int alphabet) {
    std::vector<int> v(static_cast<size_t>(n));
    for (auto& x : v) x = int(rng() % unsigned(alphabet));
    return v;
}

// A copy of seq with random substitutions, deletions and insertions.
std::vector<int> mutate(std::mt19937& rng, const std::vector<int>& seq, int alphabet, double rate) {
    std::vector<int> out;
    std::uniform_real_distribution<double> u(0, 1);
    for (int x : seq) {
        const double r = u(rng);
        if (r < rate / 3) continue;
        if (r < 2 * rate / 3) out.push_back(int(rng() % unsigned(alphabet)));
        else out.push_back(x);
        if (u(rng) < rate / 3) out.push_back(int(rng() % unsigned(alphabet)));
    }
    return out;
}

namespace K = PairAlignment::Kernels;

// One build of the table fill and of its exact form.
struct TableBuild {
    const char* name;
    int (*fill)(const K::NWProblem&, K::NWWork&, uint8_t*);
    int64_t (*fillExact)(const K::NWProblem&, K::NWWork&, uint8_t*);
};

// Every build of the table fill that this CPU runs.
std::vector<TableBuild> table_builds() {
    std::vector<TableBuild> builds{{"baseline", K::Generic::fill_table, K::Generic::fill_table_exact}};
    if (Common::cpu_has_avx2_fma()) builds.push_back({"AVX2", K::Avx2::fill_table, K::Avx2::fill_table_exact});
    if (Common::cpu_has_avx512())
        builds.push_back({"AVX-512", K::Avx512::fill_table, K::Avx512::fill_table_exact});
    return builds;
}

// Runs every build of the table fill and of its exact form on one pair, with
// working storage kept from earlier problems, and checks the score and the
// step of every cell against the full-table programme.
void expect_builds_match_reference(const Matrix& sm, const std::vector<int>& pen, const std::vector<int>& a,
                                   const std::vector<int>& b, K::NWWork& work) {
    std::vector<std::pair<int, int>> path;
    std::vector<std::vector<int>> expected, expectedExact;
    const int score = reference_align(sm, pen, a, b, path, &expected);
    const int64_t exact = reference_programme(sm, pen, a, b, kBelowEverySum, path, &expectedExact);
    const int n = int(a.size()), m = int(b.size());
    int maxAbsScore = 0;
    for (const int s : sm.data()) maxAbsScore = std::max(maxAbsScore, std::abs(s));
    const K::NWProblem problem{a.data(), n, b.data(), m, &sm.data()[0], int(sm.size2()), maxAbsScore,
                               -pen[0], -pen[1], -pen[2], -pen[3], -pen[4], -pen[5], -pen[6], -pen[7]};
    std::vector<uint8_t> table;
    auto expect_steps = [&](const std::vector<std::vector<int>>& steps, const std::string& what) {
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= m; ++j)
                ASSERT_EQ(int(K::step_at(table.data(), i, j, m)), steps[size_t(i)][size_t(j)])
                    << what << ", " << n << " x " << m << ", cell " << i << ", " << j;
    };
    for (const TableBuild& build : table_builds()) {
        table.assign(K::step_table_size(n, m), 0xff);  // a cell left unwritten reads as step 3
        ASSERT_EQ(build.fill(problem, work, table.data()), score) << build.name << ", " << n << " x " << m;
        ASSERT_NO_FATAL_FAILURE(expect_steps(expected, build.name));
        table.assign(K::step_table_size(n, m), 0xff);
        ASSERT_EQ(build.fillExact(problem, work, table.data()), exact) << build.name << " exact, " << n << " x " << m;
        ASSERT_NO_FATAL_FAILURE(expect_steps(expectedExact, build.name + std::string(" exact")));
    }
}

// The aligner (both forms) and every build of its table fill against the
// full-table programme: score, path and every cell's step.
void expect_matches_reference(NWAlign& nw, const Matrix& sm, const std::vector<int>& pen, const std::vector<int>& a,
                              const std::vector<int>& b, K::NWWork& work) {
    std::vector<std::pair<int, int>> expected;
    std::vector<AlignPos> path;
    ASSERT_EQ(nw.Align(view(a), view(b), path), reference_align(sm, pen, a, b, expected));
    ASSERT_EQ(pairs(path), expected);
    ASSERT_EQ(nw.AlignExact(view(a), view(b), path), reference_programme(sm, pen, a, b, kBelowEverySum, expected));
    ASSERT_EQ(pairs(path), expected);
    ASSERT_NO_FATAL_FAILURE(expect_builds_match_reference(sm, pen, a, b, work));
}

// Each index of each sequence appears once, in increasing order, and no
// column is a gap on both sides.
void expect_complete_path(const std::vector<AlignPos>& path, int n, int m) {
    int next1 = 0, next2 = 0;
    for (const auto& c : path) {
        ASSERT_FALSE(c.pos1 < 0 && c.pos2 < 0);
        if (c.pos1 >= 0) {
            ASSERT_EQ(c.pos1, next1++);
        }
        if (c.pos2 >= 0) {
            ASSERT_EQ(c.pos2, next2++);
        }
    }
    EXPECT_EQ(next1, n);
    EXPECT_EQ(next2, m);
}

}  // namespace

TEST(NWAlign, EmptySequencesGiveAllGapPaths) {
    NWAlign nw(diagonal(4, 5, -4), {1, 1, 1, 1, 1, 1, 1, 1});
    std::vector<int> empty, three{0, 1, 2};
    std::vector<AlignPos> path;
    EXPECT_EQ(nw.Align(view(empty), view(three), path), kNone);
    EXPECT_EQ(pairs(path), (std::vector<std::pair<int, int>>{{-1, 0}, {-1, 1}, {-1, 2}}));
    path.clear();
    EXPECT_EQ(nw.Align(view(three), view(empty), path), kNone);
    EXPECT_EQ(pairs(path), (std::vector<std::pair<int, int>>{{0, -1}, {1, -1}, {2, -1}}));
    path.clear();
    EXPECT_EQ(nw.Align(view(empty), view(empty), path), kNone);
    EXPECT_TRUE(path.empty());
}

TEST(NWAlign, SingleCodesPairOrGapByScoreWithTies) {
    // Penalties: start_gap1 2, end_gap1 3, start_gap2 4, end_gap2 1; the gap
    // routes cost 3 (gap in the first sequence first) and 7.
    const std::vector<int> pen{2, 3, 9, 9, 4, 1, 9, 9};
    struct Case { int score; int expected; std::vector<std::pair<int, int>> path; };
    const Case cases[] = {
        {0, 0, {{0, 0}}},
        {-3, -3, {{0, 0}}},              // tie with the gap route: the pairing column wins
        {-4, -3, {{-1, 0}, {0, -1}}},    // gap route cheaper
    };
    for (const auto& c : cases) {
        Matrix sm(1, 1);
        sm(0, 0) = c.score;
        NWAlign nw(sm, pen);
        std::vector<int> a{0}, b{0};
        std::vector<AlignPos> path;
        EXPECT_EQ(nw.Align(view(a), view(b), path), c.expected) << c.score;
        EXPECT_EQ(pairs(path), c.path) << c.score;
    }
    // Equal gap routes: the gap in the second sequence is taken first from the
    // end, so it is the last column.
    Matrix sm(1, 1);
    sm(0, 0) = -10;
    NWAlign nw(sm, {2, 2, 9, 9, 2, 2, 9, 9});
    std::vector<int> a{0}, b{0};
    std::vector<AlignPos> path;
    EXPECT_EQ(nw.Align(view(a), view(b), path), -4);
    EXPECT_EQ(pairs(path), (std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}}));
}

TEST(NWAlign, OverhangsCostEndPenaltyInteriorGapsOpenThenExtend) {
    // start_gap1 1, end_gap1 2, open_gap1 10, extend_gap1 3, gaps in the
    // second sequence prohibitive.
    const std::vector<int> pen{1, 2, 10, 3, 50, 50, 50, 50};
    NWAlign nw(diagonal(4, 20, -30), pen);
    std::vector<AlignPos> path;
    // Trailing overhang of three second-sequence codes: 3 x end_gap1.
    std::vector<int> a{0, 1}, b{0, 1, 2, 3, 2};
    EXPECT_EQ(nw.Align(view(a), view(b), path), 40 - 3 * 2);
    EXPECT_EQ(pairs(path), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {-1, 2}, {-1, 3}, {-1, 4}}));
    // Leading overhang of two: 2 x start_gap1.
    std::vector<int> c{2, 3}, d{0, 1, 2, 3};
    path.clear();
    EXPECT_EQ(nw.Align(view(c), view(d), path), 40 - 2 * 1);
    EXPECT_EQ(pairs(path), (std::vector<std::pair<int, int>>{{-1, 0}, {-1, 1}, {0, 2}, {1, 3}}));
    // Interior gap of three: open + 2 x extend.
    std::vector<int> e{0, 1, 0, 1}, f{0, 1, 2, 3, 2, 0, 1};
    path.clear();
    EXPECT_EQ(nw.Align(view(e), view(f), path), 80 - 10 - 2 * 3);
    EXPECT_EQ(pairs(path), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {-1, 2}, {-1, 3}, {-1, 4}, {2, 5}, {3, 6}}));
}

TEST(NWAlign, MatchesFullTableProgrammeOnRandomPairs) {
    std::mt19937 rng(7);
    Matrix sm(16, 16);
    for (size_t i = 0; i < 16; ++i)
        for (size_t j = 0; j < 16; ++j) sm(i, j) = i == j ? 6 : -int(rng() % 7);  // many ties
    NWAlign nw(sm, {1, 1, 1, 1, 1, 1, 1, 1});
    PairAlignment::Kernels::NWWork work;
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<int> pen(8);
        for (auto& x : pen) x = int(rng() % 6);
        nw.SetPenalties(pen);
        const auto a = random_codes(rng, 1 + int(rng() % 40), 16);
        const auto b = trial % 2 ? mutate(rng, a, 16, 0.3) : random_codes(rng, 1 + int(rng() % 40), 16);
        if (b.empty()) continue;
        ASSERT_NO_FATAL_FAILURE(expect_matches_reference(nw, sm, pen, a, b, work)) << trial;
    }
}

// Longer pairs, lengths apart in either direction, with scores and penalties
// on a coarse grid so that many cells tie between pairing and both gaps, and
// start, end, open and extend penalties drawn apart for each side.
TEST(NWAlign, MatchesFullTableProgrammeOnLongPairsWithTies) {
    std::mt19937 rng(19);
    Matrix sm(64, 64);
    for (size_t i = 0; i < 64; ++i)
        for (size_t j = 0; j < 64; ++j) sm(i, j) = i == j ? 100 : -50 * int(rng() % 4);
    NWAlign nw(sm, {1, 1, 1, 1, 1, 1, 1, 1});
    PairAlignment::Kernels::NWWork work;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<int> pen(8);
        for (auto& x : pen) x = 50 * int(rng() % 5);
        nw.SetPenalties(pen);
        const auto a = random_codes(rng, 1 + int(rng() % 300), 64);
        auto b = trial % 3 ? mutate(rng, a, 64, 0.25) : random_codes(rng, 1 + int(rng() % 300), 64);
        if (trial % 4 == 1) b.resize(b.size() / 3 + 1);  // a long overhang of the first sequence
        if (b.empty()) continue;
        ASSERT_NO_FATAL_FAILURE(expect_matches_reference(nw, sm, pen, a, b, work)) << trial;
    }
}

// Every build of the table fill that the CPU runs matches the full-table
// programme on every step and the score: shapes around the eight- and
// sixteen-cell runs, both orders of the lengths, and scores close enough to
// tie.
TEST(NWAlign, TableKernelsMatchFullTableProgramme) {
    std::mt19937 rng(11);
    Matrix sm(5, 5);
    for (size_t i = 0; i < 5; ++i)
        for (size_t j = 0; j < 5; ++j) sm(i, j) = int(rng() % 5) - 2;
    const std::pair<int, int> shapes[] = {{1, 1},   {1, 9},   {9, 1},   {7, 8},   {8, 8},   {9, 17},  {17, 9},
                                          {15, 16}, {16, 16}, {16, 33}, {17, 31}, {33, 17}, {40, 3},  {3, 40},
                                          {1, 70},  {70, 1},  {63, 65}, {64, 61}};
    PairAlignment::Kernels::NWWork work;
    for (const auto& shape : shapes) {
        const auto a = random_codes(rng, shape.first, 5), b = random_codes(rng, shape.second, 5);
        std::vector<int> pen(8);
        for (auto& x : pen) x = int(rng() % 4);
        ASSERT_NO_FATAL_FAILURE(expect_builds_match_reference(sm, pen, a, b, work));
    }
}

// Gaps in the first sequence that run along many vectors of a row, so that
// the gap score carried from vector to vector decides the cells: a long
// stretch of the second sequence inserted between two matching halves, with
// interior gaps cheaper than the mismatches around them, and zero penalties
// that tie a gap with its extensions.
TEST(NWAlign, TableKernelsMatchOnLongGapsAlongRows) {
    std::mt19937 rng(23);
    const Matrix sm = diagonal(8, 10, -20);
    const std::vector<std::vector<int>> penalties{
        {5, 5, 30, 1, 5, 5, 30, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 40, 2, 0, 40, 1, 3, 0}, {7, 0, 15, 2, 0, 7, 15, 2}};
    PairAlignment::Kernels::NWWork work;
    for (const int insert : {15, 16, 17, 100, 333}) {
        const auto left = random_codes(rng, 20, 8), right = random_codes(rng, 21, 8);
        std::vector<int> a = left, b = left;
        a.insert(a.end(), right.begin(), right.end());
        const auto middle = random_codes(rng, insert, 8);
        b.insert(b.end(), middle.begin(), middle.end());
        b.insert(b.end(), right.begin(), right.end());
        for (const auto& pen : penalties) {
            ASSERT_NO_FATAL_FAILURE(expect_builds_match_reference(sm, pen, a, b, work)) << insert;
            ASSERT_NO_FATAL_FAILURE(expect_builds_match_reference(sm, pen, b, a, work)) << insert;
        }
    }
}

// The vector builds fall back to the plain sums where their regrouped sums
// could overflow (penalties this large), and to matrix lookups where a score
// profile per code would be too large (400 distinct codes against 2,700) or a
// code too high to index one.
TEST(NWAlign, TableKernelsMatchOnFallbacks) {
    std::mt19937 rng(29);
    PairAlignment::Kernels::NWWork work;
    {
        const Matrix sm = diagonal(4, 4000000, -4000000);
        const std::vector<int> pen{4000000, 1000000, 4000000, 2000000, 4000000, 1000000, 4000000, 2000000};
        const auto a = random_codes(rng, 150, 4);
        ASSERT_NO_FATAL_FAILURE(expect_builds_match_reference(sm, pen, a, mutate(rng, a, 4, 0.3), work));
    }
    {
        Matrix sm(400, 400);
        for (size_t i = 0; i < 400; ++i)
            for (size_t j = 0; j < 400; ++j) sm(i, j) = i % 16 == j % 16 ? 8 : -int(rng() % 8);
        std::vector<int> a(400);
        for (int i = 0; i < 400; ++i) a[size_t(i)] = i;
        std::shuffle(a.begin(), a.end(), rng);
        const auto b = random_codes(rng, 2700, 400);
        ASSERT_NO_FATAL_FAILURE(expect_builds_match_reference(sm, {2, 1, 4, 1, 2, 1, 4, 1}, a, b, work));
    }
    {
        Matrix sm(70000, 3);
        for (size_t i = 0; i < 70000; ++i)
            for (size_t j = 0; j < 3; ++j) sm(i, j) = i % 3 == j ? 5 : -3;
        std::vector<int> a{69999, 1, 2, 0, 69998, 65536, 4, 5, 69997, 3};
        const auto b = random_codes(rng, 40, 3);
        ASSERT_NO_FATAL_FAILURE(expect_builds_match_reference(sm, {1, 1, 2, 1, 1, 1, 2, 1}, a, b, work));
    }
}

// Each penalty up to the largest int, on its own and all at once: from 2e7
// on, a row or column of them adds up past 32 bits (5e6 and 3e6 still fit,
// in the plain and in the regrouped sums). Every build sums in full, as the
// full-table programme does, and the score is held to the int range. The
// pairs have overhangs at both ends and interior gaps, scored with a 3-mer
// table of the 2D caller's range.
TEST(NWAlign, PenaltiesNearIntRangeAreSummedInFull) {
    std::mt19937 rng(31);
    Matrix sm(64, 64);
    for (size_t i = 0; i < 64; ++i)
        for (size_t j = 0; j < 64; ++j) sm(i, j) = i == j ? -int(rng() % 50) : -200 - int(rng() % 2100);
    const auto a = random_codes(rng, 150, 64);
    auto b = mutate(rng, a, 64, 0.2);
    b.erase(b.begin(), b.begin() + 12);
    b.resize(b.size() - 20);
    const auto extra = random_codes(rng, 9, 64);
    b.insert(b.end(), extra.begin(), extra.end());
    const std::vector<int> moderate{300, 300, 400, 400, 300, 300, 400, 400};
    std::vector<std::vector<int>> table{std::vector<int>(8, INT_MAX)};
    for (size_t k = 0; k < 8; ++k)
        for (const int value : {INT_MAX, INT_MAX - 1, 1 << 30, 1000000000, 20000000, 5000000, 3000000}) {
            table.push_back(moderate);
            table.back()[k] = value;
        }
    NWAlign nw(sm, moderate);
    PairAlignment::Kernels::NWWork work;
    for (const auto& pen : table) {
        std::ostringstream name;
        for (const int x : pen) name << x << " ";
        nw.SetPenalties(pen);
        ASSERT_NO_FATAL_FAILURE(expect_matches_reference(nw, sm, pen, a, b, work)) << name.str();
        ASSERT_NO_FATAL_FAILURE(expect_matches_reference(nw, sm, pen, b, a, work)) << name.str();
    }
}

// The exact form against Align on random problems, ties included: the same
// score and path. A third of them have a start_gap2 whose leading sums pass
// the mark of no alignment (without wrapping) while the best alignment stays
// far above it: Align's result holds there too.
TEST(NWAlign, ExactFormGivesAlignsAlignmentWhereItsSumsHold) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 3000; ++trial) {
        const bool dearLead = trial % 3 == 0;
        Matrix sm(4, 4);
        for (int& s : sm.data()) s = int(rng() % 13) - 6;
        std::vector<int> pen(8);
        for (int& x : pen) x = int(rng() % 8);
        if (dearLead) {
            pen[4] = 30000000;
            pen[5] = 0;
        }
        const int n = dearLead ? 34 + int(rng() % 38) : 1 + int(rng() % 60);
        const auto a = random_codes(rng, n, 4), b = random_codes(rng, 1 + int(rng() % 30), 4);
        NWAlign nw(sm, pen);
        std::vector<AlignPos> path, exactPath;
        const int score = nw.Align(view(a), view(b), path);
        ASSERT_EQ(nw.AlignExact(view(a), view(b), exactPath), score) << trial;
        ASSERT_EQ(pairs(exactPath), pairs(path)) << trial;
    }
}

TEST(NWAlign, CopyKeepsPenaltiesAndMatrix) {
    NWAlign nw(diagonal(4, 5, -4), {1, 1, 1, 1, 1, 1, 1, 1});
    NWAlign copy(nw);
    std::vector<int> a{0, 1, 2, 3}, b{0, 2, 3};
    std::vector<AlignPos> p1, p2;
    EXPECT_EQ(nw.Align(view(a), view(b), p1), copy.Align(view(a), view(b), p2));
    EXPECT_EQ(pairs(p1), pairs(p2));
}

TEST(NWAlign, MismatchOutOfRangeLogsAndGivesZero) {
    NWAlign nw(diagonal(4, 5, -4), {1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(nw.Mismatch(2, 3), -4);
    std::ostringstream log;
    auto* old = std::clog.rdbuf(log.rdbuf());
    const int r1 = nw.Mismatch(-1, 0), r2 = nw.Mismatch(0, 4);
    std::clog.rdbuf(old);
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(log.str(), "Trying to access mismatch matrix element (-1, 0)!\n"
                         "Trying to access mismatch matrix element (0, 4)!\n");
}

TEST(NWAlign, LeadingOverhangBeyondUnreachableScoreStaysInsideTable) {
    // A start penalty large enough to push the first column below the
    // unreachable score must still give a path over both sequences.
    NWAlign nw(diagonal(4, 1, -1), {0, 0, 1, 1, 400000000, 0, 1, 1});
    std::vector<int> a{0, 1, 2, 3}, b{3};
    std::vector<AlignPos> path;
    nw.Align(view(a), view(b), path);
    expect_complete_path(path, 4, 1);
}

TEST(ChunkedAligner, ShortSequencesAlignAsOnePiece) {
    std::mt19937 rng(3);
    const auto sm = diagonal(64, 10, -5);
    const std::vector<int> pen{4, 4, 8, 8, 4, 4, 8, 8};
    const auto a = random_codes(rng, 90, 64);
    const auto b = mutate(rng, a, 64, 0.2);
    NWAlign nw(sm, pen);
    ChunkedAligner chunked(sm, pen, 100, 5);
    std::vector<AlignPos> p1, p2;
    const int s = nw.Align(view(a), view(b), p1);
    EXPECT_EQ(chunked.Align(view(a), view(b), p2), int(float(s)));
    EXPECT_EQ(pairs(p1), pairs(p2));
}

TEST(ChunkedAligner, PiecesJoinIntoOneCompletePath) {
    std::mt19937 rng(11);
    const auto sm = diagonal(64, 10, -5);
    const std::vector<int> pen{4, 4, 8, 8, 4, 4, 8, 8};
    for (int n : {100, 450, 1234}) {
        const auto a = random_codes(rng, n, 64);
        const auto b = mutate(rng, a, 64, 0.15);
        ChunkedAligner chunked(sm, pen, 100, 10);
        std::vector<AlignPos> path;
        const int score = chunked.Align(view(a), view(b), path);
        expect_complete_path(path, int(a.size()), int(b.size()));
        // Similar sequences: a strongly positive score and mostly pairs.
        EXPECT_GT(score, 5 * n) << n;
        const auto paired = std::count_if(path.begin(), path.end(), [](const AlignPos& c) { return c.pos1 >= 0 && c.pos2 >= 0; });
        EXPECT_GT(paired, int(0.8 * n)) << n;
    }
}

TEST(ChunkedAligner, NoJunctionGivesEmptyPathAndZero) {
    // Nothing pairs in the second half of the first piece when the first
    // sequence ends there: all its codes are placed before the second.
    const std::vector<int> pen{1, 1, 1000, 1000, 1, 1, 1000, 1000};
    ChunkedAligner chunked(diagonal(4, 1, -100000), pen, 10, 2);
    std::vector<int> a(10, 0), b(12, 1);
    std::vector<AlignPos> path{{0, 0}};
    EXPECT_EQ(chunked.Align(view(a), view(b), path), 0);
    EXPECT_TRUE(path.empty());
}

// Every column pairs at -1e9 (gaps cost the largest int), so each of the
// five pieces scores far below the int range: the pieces' sum is held to it.
TEST(ChunkedAligner, ScoreBelowIntRangeIsHeldToIt) {
    Matrix sm(2, 2);
    sm(0, 0) = sm(1, 1) = 0;
    sm(0, 1) = sm(1, 0) = -1000000000;
    ChunkedAligner chunked(sm, std::vector<int>(8, INT_MAX), 10, 2);
    std::vector<int> a(40, 0), b(40, 1);
    std::vector<AlignPos> path;
    EXPECT_EQ(chunked.Align(view(a), view(b), path), INT_MIN);
    expect_complete_path(path, 40, 40);
}

// Piece ends are found from the sequence length times the piece number,
// which passes the int range for 250,000 codes in pieces of 20.
TEST(ChunkedAligner, ManyPiecesOfALongSequenceJoinCompletely) {
    std::mt19937 rng(5);
    const auto a = random_codes(rng, 250000, 64);
    ChunkedAligner chunked(diagonal(64, 10, -5), {4, 4, 8, 8, 4, 4, 8, 8}, 20, 5);
    std::vector<AlignPos> path;
    EXPECT_EQ(chunked.Align(view(a), view(a), path), 2500000);
    ASSERT_EQ(path.size(), a.size());
    for (size_t i = 0; i < path.size(); ++i) ASSERT_TRUE(path[i].pos1 == int(i) && path[i].pos2 == int(i)) << i;
}

TEST(ChunkedAligner, RejectsMarginAndChunkLengthBelowOne) {
    const auto sm = diagonal(4, 1, -1);
    const std::vector<int> pen(8, 1);
    EXPECT_THROW(ChunkedAligner(sm, pen, 100, 0), std::runtime_error);
    EXPECT_THROW(ChunkedAligner(sm, pen, 0, 5), std::runtime_error);
}
