/*
 * Runs TransducerDecode over posteriors built from one-hot rows and checks the states, moves and
 * score it writes. Decode views a flat vector as rows of cols columns and pre-fills the outputs
 * with 77, 9 and 5.0, so a refused decode shows as outputs left untouched. The last column is the
 * stay class. A stay row repeats the previous state with move 0, while a repeated k-mer without a
 * stay row still counts as a step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nn/transducer_decode.h"
#include "scripted_model.h"

namespace {

struct Decoded {
    bool ok;
    std::vector<int> states;
    std::vector<signed char> moves;
    float score;
};

Decoded Decode(const std::vector<float>& rows, int cols) {
    Common::MatView<float> post;
    const int n = int(rows.size()) / cols;
    post.view(rows.data(), n, cols);
    Decoded d{false, std::vector<int>(size_t(n), 77), std::vector<signed char>(size_t(n), 9), 5.0f};
    Common::VecView<int> states;
    states.view(d.states);
    d.ok = BasecallNN::TransducerDecode(post, states, d.moves, d.score);
    return d;
}

}  // namespace

TEST(TransducerDecode, OneHotPathsGiveStatesAndMoves) {
    const int stay = -1;  // a row of pure stay probability
    struct Case {
        std::vector<int> rows;
        std::vector<int> states;
        std::vector<signed char> moves;
    } cases[] = {
        {{Kmer("CAT"), Kmer("ATG")}, {Kmer("CAT"), Kmer("ATG")}, {1, 1}},
        {{Kmer("CAT"), Kmer("TGC")}, {Kmer("CAT"), Kmer("TGC")}, {1, 2}},
        {{Kmer("CAT"), stay, Kmer("ATG")}, {Kmer("CAT"), Kmer("CAT"), Kmer("ATG")}, {1, 0, 1}},
        {{Kmer("AAA"), Kmer("AAA")}, {Kmer("AAA"), Kmer("AAA")}, {1, 1}},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(OneHotRows(c.rows, 65, 1.0f), 65);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.states, c.states);
        EXPECT_EQ(d.moves, c.moves);
        // One-hot rows have probability 1 on each chosen state, so the log score is 0.
        EXPECT_FLOAT_EQ(d.score, 0.0f);
    }
}

TEST(TransducerDecode, LongerKmersAndSoftRows) {
    // 1025 columns: five-base states; each row leaves 0.2 on the stay class.
    const std::vector<int> path = {Kmer("ACGTA"), Kmer("CGTAC"), Kmer("GTACG"), Kmer("ACGAA")};
    const Decoded d = Decode(OneHotRows(path, 1025, 0.8f), 1025);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.states, path);
    // GTACG to ACGAA shifts in two bases, hence the final move of 2.
    EXPECT_EQ(d.moves, (std::vector<signed char>{1, 1, 1, 2}));
}

TEST(TransducerDecode, SingleRowTakesTheFirstMaximum) {
    std::vector<float> row(65, 0.0f);
    row[5] = 0.2f;
    row[9] = 0.6f;
    row[30] = 0.6f;
    row[64] = 0.9f;  // the stay column of the first row is not used
    const Decoded d = Decode(row, 65);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.states, std::vector<int>{9});
    EXPECT_EQ(d.moves, std::vector<signed char>{1});
    // Only state columns count toward the total: 0.2 + 0.6 + 0.6 = 1.4. The first of the tied
    // maxima, column 9, gives log(0.6 / 1.4).
    EXPECT_NEAR(d.score, std::log(0.6f / 1.4f), 1e-6);

    const Decoded flat = Decode(std::vector<float>(65, 1.0f / 64), 65);
    // With every column equal, the first state, 0, wins.
    EXPECT_EQ(flat.states, std::vector<int>{0});
}

TEST(TransducerDecode, RefusesWithoutWriting) {
    std::vector<float> zeroFirst = OneHotRows({-1, Kmer("CAT")}, 65, 1.0f);  // row 0 has no state mass
    // The refused inputs are a first row with no state mass, 66 columns, 64 columns, and no rows
    // at all.
    for (const auto& [rows, cols] : {std::make_pair(zeroFirst, 65), std::make_pair(std::vector<float>(66, 0.5f), 66),
                                     std::make_pair(std::vector<float>(64, 0.5f), 64),
                                     std::make_pair(std::vector<float>(), 65)}) {
        const Decoded d = Decode(rows, cols);
        EXPECT_FALSE(d.ok) << cols;
        for (int s : d.states) EXPECT_EQ(s, 77);
        for (signed char m : d.moves) EXPECT_EQ(m, 9);
        EXPECT_EQ(d.score, 5.0f);
    }
}
