#include "barcoding/alignment_sums.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "barcoding/barcode_aligner.h"
#include "barcoding/barcode_fixtures.h"
#include "error_of.h"

using Barcoding::CheckAlignmentSums;

namespace {

// The worst sum's text for a window of 40 bases and a barcode of 24.
std::string Worst(const std::string& gap2, long long cost2, const std::string& gap1, long long cost1, int lowest,
                  long long sum) {
    return " is out of range: a barcode alignment adds up in 32 bits, at worst, 40 costs of a gap in the read window "
           "(the larger window size; the dearest is barcode_detector." + gap2 + " = " + std::to_string(cost2) +
           "), 24 costs of a gap in the barcode (the longest barcode's length; the dearest is barcode_detector." +
           gap1 + " = " + std::to_string(cost1) + ") and 24 scores (the lowest is " + std::to_string(lowest) +
           " in score matrix file 'm.txt'): " + std::to_string(sum) +
           " in all, which must stay below 1000000000, the cost that marks an impossible alignment.";
}

}  // namespace

TEST(AlignmentSums, RefusesWhatCouldLeaveTheRange) {
    // Window 40, barcode 24: 40 window-gap costs, 24 barcode-gap costs and
    // 24 scores. 64 x 15624998 + 24 x 4 = 999999968.
    const auto high = [](int g) { return std::vector<int>{g, g, g, g, g, g, g, g}; };
    boost::numeric::ublas::matrix<int> scores = PlusFiveMinusFour();
    for (const int g : {0, 4, 15624998})
        EXPECT_EQ(ErrorOf([&] { CheckAlignmentSums(scores, "m.txt", high(g), 40, 24); }), "") << g;
    EXPECT_EQ(ErrorOf([&] { CheckAlignmentSums(scores, "m.txt", high(15624999), 40, 24); }),
              "Invalid setting barcode_detector.start_gap2 = 15624999" +
                  Worst("start_gap2", 15624999, "start_gap1", 15624999, -4, 1000000032));
    // The largest contribution is named, with the dearest setting of its group.
    EXPECT_EQ(ErrorOf([&] { CheckAlignmentSums(scores, "m.txt", {1, 2, 100000000, 3, 0, 0, 4, 4}, 40, 24); }),
              "Invalid setting barcode_detector.open_gap1 = 100000000" +
                  Worst("open_gap2", 4, "open_gap1", 100000000, -4, 2400000256));
    EXPECT_EQ(ErrorOf([&] { CheckAlignmentSums(scores, "m.txt", {4, 4, 4, 4, 0, 100000000, 4, 4}, 40, 24); }),
              "Invalid setting barcode_detector.end_gap2 = 100000000" +
                  Worst("end_gap2", 100000000, "start_gap1", 4, -4, 4000000192));

    // Scores: at most 24 pairs at the lowest; the best adds at most 24.
    // 40 x 4 + 24 x 4 + 24 x 41666655 = 999999976.
    const std::vector<int> gaps{4, 4, 4, 4, 0, 0, 4, 4};
    for (const int lowest : {-41666655, 89478485}) {
        scores(2, 2) = lowest;
        EXPECT_EQ(ErrorOf([&] { CheckAlignmentSums(scores, "m.txt", gaps, 40, 24); }), "") << lowest;
    }
    scores(2, 2) = -41666656;
    EXPECT_EQ(ErrorOf([&] { CheckAlignmentSums(scores, "m.txt", gaps, 40, 24); }),
              "Value -41666656 in column G, data row 3, of score matrix file 'm.txt'" +
                  Worst("open_gap2", 4, "start_gap1", 4, -41666656, 1000000000));
    scores(2, 2) = 89478486;
    const std::string top = "Value 89478486 in column G, data row 3, of score matrix file 'm.txt' is out of range: ";
    EXPECT_EQ(ErrorOf([&] { CheckAlignmentSums(scores, "m.txt", gaps, 40, 24); }),
              top + "a barcode alignment adds up to 24 scores (the shorter of the longest barcode, 24 bases, and the "
                    "larger window size, 40) in 32 bits, so a score must be at most 89478485 (2147483647 over 24).");
    // A window shorter than the barcode pairs fewer bases.
    EXPECT_EQ(ErrorOf([&] { CheckAlignmentSums(scores, "m.txt", gaps, 10, 24); }), "");
    // Nothing is aligned without a window or a barcode.
    scores(2, 2) = 2147483647;
    EXPECT_EQ(ErrorOf([&] { CheckAlignmentSums(scores, "m.txt", gaps, 0, 24); }), "");
    EXPECT_EQ(ErrorOf([&] { CheckAlignmentSums(scores, "m.txt", high(2147483647), 40, 0); }), "");
}

TEST(AlignmentSums, AlignmentsAtTheLimitKeepTheirScores) {
    // The dearest costs the check takes: every sum stays in 32 bits (the
    // sanitizer build checks the arithmetic) and the barcode is found where
    // it lies, its score the same as with costs of 3.
    const std::string barcode = "ACGTTGCAACGGTACCATGCATGC";
    const std::string window = "TTTTTTTT" + barcode + "GGGGGGGG";
    const std::vector<int> dearest(8, 15624998);
    CheckAlignmentSums(PlusFiveMinusFour(), "m.txt", dearest, 40, 24);
    Barcoding::BarcodeAligner aligner(PlusFiveMinusFour(), dearest, "ACGT");
    const auto results = aligner.ScoreAlignments(window, {barcode, "CCCCCCCCCCCCCCCCCCCCCCCC"}, {"b", "c"});
    EXPECT_EQ(results[0].begin_index, 8);
    EXPECT_EQ(results[0].foundseq, barcode);
    EXPECT_FLOAT_EQ(results[0].score, 5.0f);
    EXPECT_GT(results[1].score, -1e9f);
    EXPECT_LT(results[1].score, 0.0f);
}
