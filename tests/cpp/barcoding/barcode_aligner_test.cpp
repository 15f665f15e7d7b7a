#include "barcoding/barcode_aligner.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "barcoding/barcode_fixtures.h"
#include "error_of.h"

using Barcoding::BarcodeAligner;
using PairAlignment::AlignPos;

TEST(BarcodeAligner, WindowBasesAroundTheBarcodeCostNothing) {
    BarcodeAligner aligner = TestAligner();
    // ACG inside TTACGTT: raw 15 - 2 leading - 2 trailing = 11, normalised (11 + 2 + 2) / 3.
    // CG against ACGT: the barcode's own overhangs (start_gap1, end_gap1) stay: (10 - 3 - 3) / 4.
    const auto results = aligner.ScoreAlignments("TTACGTT", {"ACG", "GGTT", ""}, {"a", "b", "c"});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].id, "a");
    EXPECT_FLOAT_EQ(results[0].score, 5.0f);
    EXPECT_EQ(results[0].begin_index, 2);
    EXPECT_EQ(results[0].foundseq, "ACG");
    EXPECT_EQ(results[1].id, "b");
    // GGTT: C against G costs 4, three leading window bases come back: (11 - 3 + 3) / 4.
    EXPECT_EQ(results[1].foundseq, "CGTT");  // results in the order given, unsorted
    EXPECT_EQ(results[1].begin_index, 3);
    EXPECT_FLOAT_EQ(results[1].score, 2.75f);
    EXPECT_EQ(results[2].score, -1e9f);  // empty barcode
    EXPECT_EQ(results[2].begin_index, -1);
    EXPECT_EQ(results[2].foundseq, "");

    const auto overhang = aligner.ScoreAlignments("CG", {"ACGT"}, {"x"});
    EXPECT_FLOAT_EQ(overhang[0].score, (10.0f - 3.0f - 3.0f) / 4.0f);
    EXPECT_EQ(overhang[0].begin_index, 0);
    EXPECT_EQ(overhang[0].foundseq, "CG");

    const auto empty = aligner.ScoreAlignments("", {"ACG", "T"}, {"a", "b"});
    for (const auto& r : empty) {
        EXPECT_EQ(r.score, -1e9f);
        EXPECT_EQ(r.begin_index, -1);
        EXPECT_EQ(r.foundseq, "");
    }
}

TEST(BarcodeAligner, NormalisedScoreFromThePath) {
    const BarcodeAligner aligner = TestAligner();  // start_gap2 = end_gap2 = 1
    const int g = -1;
    struct Case {
        std::vector<AlignPos> path;
        int raw;
        float expected;
    };
    const Case cases[] = {
        // Two leading window bases are given back in full.
        {{{0, g}, {1, g}, {2, 0}}, 3, (3 + 2) / 1.0f},
        // A barcode base before the third window base: lead is the last window index before it.
        {{{0, g}, {1, g}, {g, 0}, {2, 1}}, 3, (3 + 1) / 2.0f},
        // Trailing window bases, and leading barcode overhang (lead 0).
        {{{g, 0}, {0, 1}, {1, g}, {2, g}, {3, g}}, -2, (-2 + 3) / 2.0f},
        {{{0, g}, {1, g}}, 5, -1e9f},
        {{{0, 0}}, -1000000000, -1e9f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(aligner.NormalisedScore(c.raw, c.path), c.expected);
    EXPECT_EQ(aligner.AlignedPart("ACGTA", {{0, g}, {1, 0}, {g, 1}, {2, 2}, {3, g}}),
              std::make_pair(1, std::string("CG")));
    EXPECT_EQ(aligner.AlignedPart("ACGTA", {{0, g}, {g, 0}}), std::make_pair(-1, std::string()));
}

TEST(BarcodeAligner, LettersOutsideTheAlphabetAreRefused) {
    BarcodeAligner aligner = TestAligner();
    EXPECT_EQ(aligner.BaseToIndex("ACGTaN"), (std::vector<int>{0, 1, 2, 3, -1, -1}));
    const std::pair<std::string, std::string> cases[] = {
        {"ACNGT", "Barcode alignment: the read window holds the letter 'N', which is not one of ACGT."},
        {"acgt", "Barcode alignment: the read window holds the letter 'a', which is not one of ACGT."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { aligner.ScoreAlignments(c.first, {"ACG"}, {"a"}); }), c.second)
            << c.first;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { aligner.ScoreAlignments("ACGT", {"ACG", "AXG"}, {"a", "BC02_REV"}); }),
              "Barcode alignment: barcode 'BC02_REV' holds the letter 'X', which is not one of ACGT.");
    EXPECT_THROW(BarcodeAligner(PlusFiveMinusFour(), TestGaps(), "ACGTN"), std::runtime_error);
}

TEST(BarcodeAligner, WindowsBeyondThe32BitSumsAreAlignedExactly) {
    // start_gap2 = 3e7: a window of 34 bases or more passes the mark with its
    // leading bases, one of 72 or more would wrap 32 bits. The barcode is
    // judged as with a start_gap2 whose sums fit (no alignment of these
    // windows starts after a window base at either cost).
    const std::string barcode = "ACGTTGCAACGGTACCATGCATGC", other = "CCCCCCCCCCCCCCCCCCCCCCCC";
    const std::string flank = "TTTTTTTT";
    std::mt19937 rng(3);
    auto random = [&](size_t length) {
        std::string s(length, 'A');
        for (char& c : s) c = "ACGT"[rng() % 4];
        return s;
    };
    const std::vector<int> dear{4, 4, 4, 4, 30000000, 0, 4, 4}, cheap{4, 4, 4, 4, 1000, 0, 4, 4};
    for (const size_t length : {40u, 100u, 1000u, 100000u}) {
        for (const std::string& window :
             {barcode + random(length - 24), flank + barcode + random(length - 32), random(length)}) {
            ASSERT_FALSE(Barcoding::AlignmentSums(PlusFiveMinusFour(), dear).Fit((long long)window.size(), 24));
            BarcodeAligner wide(PlusFiveMinusFour(), dear, "ACGT");
            BarcodeAligner narrow(PlusFiveMinusFour(), cheap, "ACGT");
            const auto results = wide.ScoreAlignments(window, {barcode, other}, {"b", "o"});
            const auto expected = narrow.ScoreAlignments(window, {barcode, other}, {"b", "o"});
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(results[i].score, expected[i].score) << length;
                EXPECT_EQ(results[i].begin_index, expected[i].begin_index) << length;
                EXPECT_EQ(results[i].foundseq, expected[i].foundseq) << length;
            }
        }
        const auto atStart = BarcodeAligner(PlusFiveMinusFour(), dear, "ACGT")
                                 .ScoreAlignments(barcode + random(length - 24), {barcode}, {"b"});
        EXPECT_FLOAT_EQ(atStart[0].score, 5.0f);
        EXPECT_EQ(atStart[0].begin_index, 0);
        EXPECT_EQ(atStart[0].foundseq, barcode);
    }
}

TEST(BarcodeAligner, AnAlignmentCostingTheMarkOrMoreIsNone) {
    // Every window base beyond the barcode's 24 costs 3e7 wherever it lies:
    // 33 of them leave a perfect match 990,000,000 below, 36 of them pass the
    // mark of no alignment. Before the barcode, their cost is given back in
    // the score only where it is summed in full: held at the mark, 36 would
    // leave a score of millions per base.
    const std::string barcode = "ACGTTGCAACGGTACCATGCATGC";
    BarcodeAligner aligner(PlusFiveMinusFour(), {4, 4, 4, 4, 30000000, 30000000, 30000000, 30000000}, "ACGT");
    for (const bool before : {false, true}) {
        const std::string found = before ? std::string(33, 'T') + barcode : barcode + std::string(33, 'T');
        const auto result = aligner.ScoreAlignments(found, {barcode}, {"b"});
        EXPECT_FLOAT_EQ(result[0].score, 5.0f) << before;
        EXPECT_EQ(result[0].begin_index, before ? 33 : 0);
        EXPECT_EQ(result[0].foundseq, barcode);
        const std::string none = before ? std::string(36, 'T') + barcode : barcode + std::string(36, 'T');
        const auto noResult = aligner.ScoreAlignments(none, {barcode}, {"b"});
        EXPECT_EQ(noResult[0].score, -1e9f) << before;
        EXPECT_EQ(noResult[0].begin_index, -1);
        EXPECT_EQ(noResult[0].foundseq, "");
    }
}
