/*
 * Tests turning k-mer state paths into bases. compute_moves derives moves from consecutive states,
 * and SequenceString spells a path from given or derived moves. SequenceAndScores also gives each
 * base a qscore by pooling the weighted quality evidence of every event covering it, floored at 1,
 * capped at 60 and then adjusted. The last test runs the baseline and AVX2 kernels, walk then
 * finish, on one random 5-mer path and requires equal codes and near-equal qscores.
 */
#include "decoding/states_to_sequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "common/cpu_dispatch.h"
#include "decoding/moves.h"
#include "decoding/states_to_sequence_kernels.h"
#include "decoding/test_helpers.h"
#include "error_of.h"

using BasecallCommon::QScoreAdjuster;
using BasecallCommon::StatesToSequence;
using decoding_test::state_of;
using decoding_test::view_of;

namespace {

std::vector<int> states_of(const std::vector<std::string>& kmers) {
    std::vector<int> s;
    for (const auto& k : kmers) s.push_back(state_of(k));
    return s;
}

std::string letters(const std::vector<signed char>& codes) {
    std::string s;
    // Codes 0..3 index the letters A, C, G, T.
    for (signed char c : codes) s += "ACGT"[c];
    return s;
}

// Quality rows of uniform probabilities, k = 3.
std::vector<float> uniform_quality(int events) { return std::vector<float>(size_t(events * 12), 0.25f); }

struct Decoded {
    std::vector<signed char> codes;
    std::vector<float> qscores;
};

Decoded decode3(const std::vector<int>& states, const std::vector<signed char>& moves,
                const std::vector<float>& quality, const std::vector<float>& weights, QScoreAdjuster adj = {0, 1}) {
    Common::MatView<float> qv;
    // Each quality row holds 4 bases × 3 positions = 12 values.
    qv.view(quality.data(), int(quality.size() / 12), 12);
    Decoded d;
    StatesToSequence<64>::SequenceAndScores(view_of(states), view_of(moves), qv, view_of(weights), adj, d.codes,
                                            d.qscores);
    return d;
}

}  // namespace

TEST(ComputeMoves, Table) {
    struct Case {
        std::vector<std::string> kmers;
        bool stays;
        std::vector<int> moves;
        int total;
    };
    const std::vector<Case> cases = {
        {{}, true, {}, 0},
        {{"ACG"}, true, {1}, 1},
        {{"AAC", "ACG", "CGT"}, true, {1, 1, 1}, 3},
        {{"AAC", "AAC", "ACG"}, true, {1, 0, 1}, 2},
        {{"AAA", "AAA"}, false, {1, 1}, 2},
        {{"ACA", "ACA"}, false, {1, 2}, 3},
        {{"ACG", "ACG"}, false, {1, 3}, 4},
        {{"AAA", "CCC"}, true, {1, 3}, 4},
        {{"ACG", "GTT", "TTT"}, true, {1, 2, 1}, 4},
    };
    // Each case opens with move 1. With stays, a repeated state moves 0. Without them it takes the
    // least shift mapping the k-mer onto itself (AAA 1, ACA 2, ACG 3), and distinct states take
    // the least shift that matches, as AAA to CCC takes 3. The return is the sum of the moves.
    for (const Case& c : cases) {
        const std::vector<int> states = states_of(c.kmers);
        std::vector<signed char> moves(states.size(), 9);
        Common::VecView<signed char> mv = view_of(moves);
        EXPECT_EQ(BasecallCommon::compute_moves(view_of(states), mv, 3, c.stays), c.total);
        EXPECT_EQ(std::vector<int>(moves.begin(), moves.end()), c.moves);
    }
    // Without a k-mer length only stays are written.
    std::vector<int> states = {5, 5, 6};
    std::vector<signed char> moves(3, 9);
    Common::VecView<signed char> mv = view_of(moves);
    // With k 0, only the stay at index 1 is written, index 2 keeps 9, and 1 is returned.
    EXPECT_EQ(BasecallCommon::compute_moves(view_of(states), mv, 0, true), 1);
    EXPECT_EQ(std::vector<int>(moves.begin(), moves.end()), (std::vector<int>{1, 0, 9}));
}

TEST(SequenceString, Table) {
    struct Case {
        std::vector<std::string> kmers;
        std::vector<signed char> moves;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, {}, ""},
        {{"CGT"}, {}, "CGT"},
        {{"AAC", "ACG", "CGT"}, {}, "AACGT"},
        {{"AAC", "AAC", "ACG"}, {}, "AACG"},
        {{"AAC", "ACG"}, {2, 1}, "AACG"},        // given moves used, the first ignored
        {{"AAC", "ACG"}, {1, 5}, "AACAAACG"},    // a move above k spells leading A bases
        {{"AAC", "ACG"}, {1, -3}, "AAC"},        // a negative move is a stay
        {{"AAC", "ACG", "CGT"}, {1, 1}, "AACGT"} // other length: computed
    };
    for (const Case& c : cases) {
        const std::vector<int> states = states_of(c.kmers);
        EXPECT_EQ(StatesToSequence<64>::SequenceString(view_of(states), view_of(c.moves)), c.expected);
    }
    const std::vector<int> five = {state_of("ACGTA"), state_of("CGTAC")};
    // The 1024-state speller spells 5-mers: ACGTA plus C.
    EXPECT_EQ(StatesToSequence<1024>::SequenceString(view_of(five), {}), "ACGTAC");
}

TEST(SequenceAndScores, WorkedExampleAndEvidenceMapping) {
    // 6 = 0·16 + 1·4 + 2 (ACG) and 49 = 3·16 + 0 + 1 (TAC). Moves 1, 1, 0, 2 then spell ACG, T,
    // nothing, AC.
    const std::vector<int> states = {6, 27, 27, 49};  // ACG CGT CGT TAC
    const std::vector<signed char> moves = {1, 1, 0, 2};
    std::vector<float> quality = uniform_quality(4);
    // Base 3 (T) lies at the last position of rows 1 and 2 (block 0) and at the
    // first position of row 3 (block 2). Rows 1 and 2 say T, row 3 says A there.
    for (int row : {1, 2}) {
        for (int c = 0; c < 4; ++c) quality[size_t(row * 12 + c)] = c == 3 ? 1.0f : 0.0f;
    }
    for (int c = 0; c < 4; ++c) quality[size_t(3 * 12 + 8 + c)] = c == 0 ? 1.0f : 0.0f;
    const Decoded d = decode3(states, moves, quality, {1, 1, 1, 1});
    EXPECT_EQ(letters(d.codes), "ACGTAC");
    ASSERT_EQ(d.qscores.size(), 6u);
    // Two of three covering rows name T, so the error is 1/3 and the score about 4.77. Base 0 sees
    // only uniform rows: error 0.75, about 1.249.
    EXPECT_NEAR(d.qscores[3], -10.0 * std::log10(1.0 / 3.0), 1e-4);  // p(T) = 2/3
    EXPECT_NEAR(d.qscores[0], -10.0 * std::log10(0.75), 1e-4);       // uniform evidence
}

TEST(SequenceAndScores, QscoreLimitsAndAdjustment) {
    const std::vector<int> states = {state_of("ACG")};
    // Blocks 0..2 hold the last, middle and first base: G, C, A.
    const std::vector<float> sure = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    const std::vector<float> none = {1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1};
    struct Case {
        std::vector<float> quality;
        float weight;
        QScoreAdjuster adj;
        float expected;
    };
    const std::vector<Case> cases = {
        {sure, 1.0f, {0, 1}, 60.0f},
        {sure, 1.0f, {5, 0.5f}, 35.0f},
        {none, 1.0f, {0, 1}, 1.0f},                 // raw ~4.4e-6, floored to 1
        {sure, 0.0f, {0, 1}, 1.2493874f},           // no weight: uniform after the floor
        {sure, 0.0f, {0, 0.5f}, 1.0f},
    };
    // A certain base is capped at 60, and 5 + 0.5 × 60 gives 35. The floored 1.249 times slope 0.5
    // falls below 1 and is floored again.
    for (const Case& c : cases) {
        const Decoded d = decode3(states, {1}, c.quality, {c.weight}, c.adj);
        EXPECT_EQ(letters(d.codes), "ACG");
        for (float v : d.qscores) EXPECT_NEAR(v, c.expected, 1e-4) << c.adj.intercept << " " << c.adj.slope;
    }
}

TEST(SequenceAndScores, EmptyPathLongMovesAndShortQuality) {
    std::vector<signed char> codes = {3, 3};
    std::vector<float> qscores = {1.0f};
    Common::MatView<float> qv;
    QScoreAdjuster adj{0, 1};
    testing::internal::CaptureStderr();
    // An empty path leaves the existing codes untouched but clears qscores, and writes nothing to
    // stderr.
    StatesToSequence<64>::SequenceAndScores({}, {}, qv, {}, adj, codes, qscores);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(codes.size(), 2u);
    EXPECT_TRUE(qscores.empty());

    // A move of k + 2 writes a line and spells two A bases no event covers.
    const std::vector<int> states = {state_of("AAC"), state_of("ACG")};
    testing::internal::CaptureStderr();
    // A move of 5 with k 3 spells 5 - 3 = 2 A bases before ACG. Base 3 is one of them, and no
    // evidence gives it the uniform value.
    Decoded d = decode3(states, {1, 5}, uniform_quality(2), {1, 1});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Event 1has move 5\n");
    EXPECT_EQ(letters(d.codes), "AACAAACG");
    EXPECT_NEAR(d.qscores[3], 1.2493874f, 1e-4);

    // A negative move is a stay: the codes are exactly the bases emitted.
    d = decode3(states, {1, -2}, uniform_quality(2), {1, 1});
    EXPECT_EQ(letters(d.codes), "AAC");
    EXPECT_EQ(d.qscores.size(), 3u);

    // One quality row short: codes written through the failing event, qscores untouched.
    const std::vector<int> three = {state_of("AAC"), state_of("ACG"), state_of("CGT")};
    const std::vector<signed char> moves = {1, 1, 1};
    const std::vector<float> quality = uniform_quality(2);
    Common::MatView<float> shortQ;
    shortQ.view(quality.data(), 2, 12);
    const std::vector<float> weights = {1, 1, 1};
    codes.clear();
    qscores = {7.0f};
    EXPECT_EQ(ErrorOf([&] {
                  StatesToSequence<64>::SequenceAndScores(view_of(three), view_of(moves), shortQ, view_of(weights),
                                                          adj, codes, qscores);
              }),
              "row index out of bounds.");
    // AAC, G and T are written before the third event's quality row is looked up and fails.
    EXPECT_EQ(letters(codes), "AACGT");
    EXPECT_EQ(qscores, std::vector<float>{7.0f});
}

TEST(SequenceAndScores, ProcessorVariantsAgree) {
    // The AVX2 kernel is only compared on processors that report AVX2 and FMA.
    if (!Common::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2/FMA";
    // A pseudo-random 5-mer path with stays and steps, random quality rows.
    unsigned seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const int n = 300;
    std::vector<int> states(n);
    std::vector<signed char> moves(n);
    states[0] = int(next() % 1024);
    moves[0] = 1;
    for (int i = 1; i < n; ++i) {
        const int m = int(next() % 3);
        moves[size_t(i)] = static_cast<signed char>(m);
        // A step of m shifts in m random bases, 2m bits, and masks to the 10 bits of a 5-mer
        // state.
        states[size_t(i)] = m == 0 ? states[size_t(i - 1)] : int(((states[size_t(i - 1)] << (2 * m)) | int(next() % (1u << (2 * m)))) & 1023);
    }
    std::vector<float> quality(size_t(n * 20)), weights(n);
    for (auto& v : quality) v = float(next() % 1000) / 1000.0f;
    for (auto& v : weights) v = float(next() % 1000) / 1000.0f;

    std::vector<float> accs[2], qs[2];
    std::vector<signed char> codes[2];
    const BasecallCommon::s2s::Kernels kern[2] = {BasecallCommon::s2s::kernels_baseline<5>(),
                                                  BasecallCommon::s2s::kernels_avx2<5>()};
    for (int v = 0; v < 2; ++v) {
        // Bases spelled: 5 for the first state plus every later move.
        const int64_t len = 5 + std::accumulate(moves.begin() + 1, moves.end(), 0);
        codes[v].resize(size_t(len));
        accs[v].assign(size_t(4 * len), 0.0f);
        qs[v].resize(size_t(len));
        // States and moves use stride 1, quality rows are 20 wide with column stride 1, and walk
        // must return the bases it spelled.
        BasecallCommon::s2s::WalkArgs args{states.data(), 1, moves.data(), 1, quality.data(), 20, 1,
                                           weights.data(), 1, codes[v].data(), accs[v].data()};
        EXPECT_EQ(kern[v].walk(args, 0, n, 0), len);
        (v == 0 ? BasecallCommon::s2s::finish_baseline : BasecallCommon::s2s::finish_avx2)(
            accs[v].data(), codes[v].data(), int(len), qs[v].data(), 2.0f, 0.9f);
    }
    EXPECT_EQ(codes[0], codes[1]);
    // The tolerance is 1e-3 relative to the larger of 1 and the baseline qscore.
    for (size_t i = 0; i < qs[0].size(); ++i) EXPECT_NEAR(qs[0][i], qs[1][i], 1e-3f * std::max(1.0f, qs[0][i]));
}
