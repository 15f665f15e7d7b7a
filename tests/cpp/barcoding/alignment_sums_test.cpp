#include "barcoding/alignment_sums.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "barcoding/barcode_aligner.h"
#include "barcoding/barcode_fixtures.h"
#include "error_of.h"

using Barcoding::AlignmentSums;

namespace {

std::vector<int> All(int g) { return std::vector<int>(8, g); }

// What construction says of the sums for a window setting and the longest barcode.
std::string CheckError(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& gaps,
                       long long window, long long barcode) {
    return ErrorOf([&] { AlignmentSums(scores, gaps).Check("m.txt", window, barcode); });
}

// The worst sum's text for a barcode of 24 bases and a window judged at 24.
std::string Worst(const std::string& start2, const std::string& window2, const std::string& barcode1, int lowest,
                  long long sum) {
    return " is out of range: a barcode alignment adds up in 32 bits, at worst, for a read window of 24 bases (the "
           "larger window size, or as much of it as the longest barcode needs), 23 costs of a gap before the barcode "
           "(barcode_detector.start_gap2 = " + start2 + ") and one of the dearest gap in the window (barcode_detector." +
           window2 + "), 24 costs of a gap in the barcode (the longest barcode's length; the dearest is "
           "barcode_detector." + barcode1 + ") and 24 scores (the lowest is " + std::to_string(lowest) +
           " in score matrix file 'm.txt'): " + std::to_string(sum) +
           " in all, which must stay below 1000000000, the cost that marks an impossible alignment.";
}

}  // namespace

TEST(AlignmentSums, RefusesWhatAWindowHoldingTheBarcodeCouldNotAdd) {
    // Barcode 24: a window of 40 is judged at the 24 bases the barcode needs.
    // 23 + 1 window-gap costs, 24 barcode-gap costs, 24 scores of -4:
    // 48 x 20833331 + 96 = 999999984.
    struct Case {
        std::vector<int> gaps;
        long long window;
        std::string error;
    } cases[] = {
        {All(0), 40, ""},
        {All(4), 40, ""},
        {All(20833331), 40, ""},
        {All(20833332), 40,
         "Invalid setting barcode_detector.start_gap1 = 20833332" +
             Worst("20833332", "start_gap2 = 20833332", "start_gap1 = 20833332", -4, 1000000032)},
        // The largest contribution is named, with the dearest setting of its group.
        {{1, 2, 100000000, 3, 0, 0, 4, 4}, 40,
         "Invalid setting barcode_detector.open_gap1 = 100000000" +
             Worst("0", "open_gap2 = 4", "open_gap1 = 100000000", -4, 2400000100)},
        {{4, 4, 4, 4, 100000000, 0, 4, 4}, 40,
         "Invalid setting barcode_detector.start_gap2 = 100000000" +
             Worst("100000000", "start_gap2 = 100000000", "start_gap1 = 4", -4, 2400000192)},
        // A gap inside the window or after the barcode is paid once by the
        // cheapest path to any cell, however long the window.
        {{4, 4, 4, 4, 0, 100000000, 4, 4}, 40, ""},
        {{4, 4, 4, 4, 0, 0, 4, 999999807}, INT_MAX, ""},
        // A window larger than any read means the whole read: judged as it is aligned.
        {All(4), INT_MAX, ""},
        {All(4), 1000000000, ""},
    };
    const auto scores = PlusFiveMinusFour();
    for (const Case& c : cases)
        EXPECT_EQ(CheckError(scores, c.gaps, c.window, 24), c.error) << c.error;
}

TEST(AlignmentSums, RefusesScoresThatCouldLeaveTheRange) {
    // At most 24 pairs at the lowest: 4 + 24 x 4 + 24 x 41666662 = 999999988.
    const std::vector<int> gaps{4, 4, 4, 4, 0, 0, 4, 4};
    boost::numeric::ublas::matrix<int> scores = PlusFiveMinusFour();
    for (const int cell : {-41666662, 89478485}) {
        scores(2, 2) = cell;
        EXPECT_EQ(CheckError(scores, gaps, INT_MAX, 24), "") << cell;
    }
    scores(2, 2) = -41666663;
    EXPECT_EQ(CheckError(scores, gaps, 40, 24),
              "Value -41666663 in column G, data row 3, of score matrix file 'm.txt'" +
                  Worst("0", "open_gap2 = 4", "start_gap1 = 4", -41666663, 1000000012));
    // The best adds at most 24 scores.
    scores(2, 2) = 89478486;
    const std::string top = "Value 89478486 in column G, data row 3, of score matrix file 'm.txt' is out of range: ";
    EXPECT_EQ(CheckError(scores, gaps, 40, 24),
              top + "a barcode alignment adds up to 24 scores (the shorter of the longest barcode, 24 bases, and the "
                    "larger window size, 40) in 32 bits, so a score must be at most 89478485 (2147483647 over 24).");
    // A window shorter than the barcode pairs fewer bases.
    EXPECT_EQ(CheckError(scores, gaps, 10, 24), "");
    // Nothing is aligned without a window or a barcode.
    scores(2, 2) = 2147483647;
    EXPECT_EQ(CheckError(scores, gaps, 0, 24), "");
    EXPECT_EQ(CheckError(scores, All(2147483647), 40, 0), "");
}

TEST(AlignmentSums, FitHoldsUpToTheLongestWindowWhoseSumsStayInRange) {
    // Every window base before the barcode costs start_gap2; the rest of a
    // worst sum is bounded by the barcode.
    const long long none = -1;  // every window fits
    struct Case {
        std::vector<int> gaps;
        long long barcode, bases;
    } cases[] = {
        {{4, 4, 4, 4, 0, 0, 4, 4}, 24, none},
        {{4, 4, 4, 4, 0, 999999807, 999999807, 999999807}, 24, none},
        {All(4), 0, none},
        // 4 n + 4 + 96 + 96 < 1e9.
        {All(4), 24, 249999951},
        // n x 4e7 + 10 x 3 + 10 x 4 < 1e9.
        {{3, 3, 3, 3, 40000000, 1, 3, 3}, 10, 24},
        // Beyond the barcode's own reach, no window fits.
        {{100000000, 4, 4, 4, 0, 0, 4, 4}, 24, 0},
    };
    for (const Case& c : cases) {
        const AlignmentSums sums(PlusFiveMinusFour(), c.gaps);
        const long long bases = c.bases == none ? INT_MAX : c.bases;
        EXPECT_TRUE(sums.Fit(bases, c.barcode)) << c.bases;
        EXPECT_EQ(sums.Fit(bases + 1, c.barcode), c.bases == none) << c.bases;
    }
    auto scores = PlusFiveMinusFour();
    scores(2, 2) = -41666662;
    const AlignmentSums lowest(scores, {4, 4, 4, 4, 1, 0, 4, 4});
    EXPECT_TRUE(lowest.Fit(23, 24));
    EXPECT_FALSE(lowest.Fit(24, 24));
    // Nothing is aligned without a window, a barcode or scores.
    EXPECT_TRUE(lowest.Fit(0, 24));
    EXPECT_TRUE(AlignmentSums(boost::numeric::ublas::matrix<int>(), All(INT_MAX)).Fit(INT_MAX, 24));
}

TEST(AlignmentSums, AlignmentsAtTheLimitKeepTheirScores) {
    // The dearest costs the rule takes: every sum stays in 32 bits (the
    // sanitizer build checks the arithmetic) and the barcode is found where
    // it lies, its score the same as with small costs.
    const std::string barcode = "ACGTTGCAACGGTACCATGCATGC";
    const std::string flank = "TTTTTTTT", tail = "GGGGGGGG";
    struct Case {
        std::vector<int> gaps;
        std::string window;
        int begin;
    } cases[] = {
        {All(15624998), flank + barcode + tail, 8},
        // 40 x 24999995 + 96 + 96 < 1e9: start_gap2 at the limit of a 40-base
        // window, which then holds the barcode at its start.
        {{4, 4, 4, 4, 24999995, 4, 4, 4}, barcode + flank + tail, 0},
        // Gaps inside the barcode at the limit, in a window far longer than
        // the cost of one of them allows.
        {{4, 4, 4, 4, 0, 0, 999999807, 999999807}, std::string(1000, 'T') + barcode + std::string(1000, 'G'), 1000},
        {{4, 4, 4, 4, 0, 0, 4, 4}, std::string(100000, 'T') + barcode + tail, 100000},
    };
    for (const Case& c : cases) {
        const AlignmentSums sums(PlusFiveMinusFour(), c.gaps);
        sums.Check("m.txt", INT_MAX, 24);
        ASSERT_TRUE(sums.Fit(static_cast<long long>(c.window.size()), 24));
        Barcoding::BarcodeAligner aligner(PlusFiveMinusFour(), c.gaps, "ACGT");
        const auto results = aligner.ScoreAlignments(c.window, {barcode, "CCCCCCCCCCCCCCCCCCCCCCCC"}, {"b", "c"});
        EXPECT_EQ(results[0].begin_index, c.begin);
        EXPECT_EQ(results[0].foundseq, barcode);
        EXPECT_FLOAT_EQ(results[0].score, 5.0f);
        EXPECT_GT(results[1].score, -1e9f);
        EXPECT_LT(results[1].score, 0.0f);
    }
}
