#include "barcoding/wide_alignment.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "barcoding/barcode_aligner.h"
#include "barcoding/barcode_fixtures.h"

using PairAlignment::AlignPos;

namespace {

std::vector<int> RandomCodes(std::mt19937& rng, int length) {
    std::vector<int> codes(static_cast<size_t>(length));
    for (int& c : codes) c = int(rng() % 4);
    return codes;
}

// The alignment NWAlign makes with 32-bit sums, and the one of 64-bit sums.
struct Both {
    int narrow;
    int64_t wide;
    std::vector<AlignPos> narrowPath, widePath;
};

Both AlignBoth(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& gaps,
               const std::vector<int>& seq1, const std::vector<int>& seq2) {
    Both both;
    PairAlignment::NWAlign aligner(scores, gaps);
    Common::VecView<int> view1, view2;
    view1.view(seq1);
    view2.view(seq2);
    both.narrow = aligner.Align(view1, view2, both.narrowPath);
    const PairAlignment::Kernels::NWProblem p{seq1.data(), int(seq1.size()), seq2.data(), int(seq2.size()),
                                              &scores.data()[0], int(scores.size2()), 0,
                                              -gaps[0], -gaps[1], -gaps[2], -gaps[3],
                                              -gaps[4], -gaps[5], -gaps[6], -gaps[7]};
    both.wide = Barcoding::AlignIn64Bits(p, both.widePath);
    return both;
}

bool SamePath(const std::vector<AlignPos>& a, const std::vector<AlignPos>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].pos1 != b[i].pos1 || a[i].pos2 != b[i].pos2) return false;
    return true;
}

}  // namespace

TEST(WideAlignment, SameAlignmentAsThe32BitProgrammeWhereItsSumsHold) {
    // Random costs and scores, ties included; then a start_gap2 whose
    // leading sums pass the mark of no alignment (without wrapping) while the
    // best alignment stays far above it: the 32-bit programme's result holds
    // there too, and is kept.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 3000; ++trial) {
        const bool dearLead = trial % 3 == 0;
        boost::numeric::ublas::matrix<int> scores(4, 4);
        for (int& s : scores.data()) s = int(rng() % 13) - 6;
        std::vector<int> gaps(8);
        for (int& g : gaps) g = int(rng() % 8);
        if (dearLead) {
            gaps[4] = 30000000;
            gaps[5] = 0;
        }
        const int n = dearLead ? 34 + int(rng() % 38) : 1 + int(rng() % 60);
        const std::vector<int> seq1 = RandomCodes(rng, n), seq2 = RandomCodes(rng, 1 + int(rng() % 30));
        const Both both = AlignBoth(scores, gaps, seq1, seq2);
        ASSERT_EQ(both.wide, both.narrow) << trial;
        ASSERT_TRUE(SamePath(both.widePath, both.narrowPath)) << trial;
    }
}

TEST(WideAlignment, BarcodeWindowsBeyondThe32BitSums) {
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
            Barcoding::BarcodeAligner wide(PlusFiveMinusFour(), dear, "ACGT");
            Barcoding::BarcodeAligner narrow(PlusFiveMinusFour(), cheap, "ACGT");
            const auto results = wide.ScoreAlignments(window, {barcode, other}, {"b", "o"});
            const auto expected = narrow.ScoreAlignments(window, {barcode, other}, {"b", "o"});
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(results[i].score, expected[i].score) << length;
                EXPECT_EQ(results[i].begin_index, expected[i].begin_index) << length;
                EXPECT_EQ(results[i].foundseq, expected[i].foundseq) << length;
            }
        }
        const auto atStart = Barcoding::BarcodeAligner(PlusFiveMinusFour(), dear, "ACGT")
                                 .ScoreAlignments(barcode + random(length - 24), {barcode}, {"b"});
        EXPECT_FLOAT_EQ(atStart[0].score, 5.0f);
        EXPECT_EQ(atStart[0].begin_index, 0);
        EXPECT_EQ(atStart[0].foundseq, barcode);
    }
}

TEST(WideAlignment, AnAlignmentCostingTheMarkOrMoreIsNone) {
    // Every window base beyond the barcode's 24 costs 3e7 wherever it lies:
    // 33 of them leave a perfect match 990,000,000 below, 36 of them pass the
    // mark of no alignment.
    const std::string barcode = "ACGTTGCAACGGTACCATGCATGC";
    Barcoding::BarcodeAligner aligner(PlusFiveMinusFour(), {4, 4, 4, 4, 30000000, 30000000, 30000000, 30000000},
                                      "ACGT");
    const auto found = aligner.ScoreAlignments(barcode + std::string(33, 'T'), {barcode}, {"b"});
    EXPECT_FLOAT_EQ(found[0].score, 5.0f);
    EXPECT_EQ(found[0].begin_index, 0);
    EXPECT_EQ(found[0].foundseq, barcode);
    const auto none = aligner.ScoreAlignments(barcode + std::string(36, 'T'), {barcode}, {"b"});
    EXPECT_EQ(none[0].score, -1e9f);
    EXPECT_EQ(none[0].begin_index, -1);
    EXPECT_EQ(none[0].foundseq, "");
}
