/*
 * Tests BarcodeScorer against short hand-built reads. Classify cuts a read into a front and a rear
 * window, passes the front window to InspectFront, then passes the rear window with those front
 * results to InspectRearAndFinalise, which returns the arrangement results ordered by score. The
 * tests cover how the two end scores combine under ADD or MAX, and the inclusive minimum below
 * which the best result is renamed "unclassified". They also cover empty reads and arrangement
 * lists, which rear barcodes are searched, how rear indices are counted, window size checks and
 * the debug text. Every scorer uses the fixture aligner (+5 match, -4 mismatch) and the kBarcodes
 * table.
 */
#include "barcoding/barcode_scorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "barcoding/barcode_fixtures.h"
#include "error_of.h"

using Barcoding::Arrangement;
using Barcoding::ArrangementDetectResult;
using Barcoding::BarcodeDetectResult;
using Barcoding::BarcodeScorer;

namespace {

// Barcodes far apart from each other; the reads are built around them.
const std::map<std::string, std::string> kBarcodes{{"A_FWD", "ACGTACGTAC"}, {"A_REV", "GTACGTACGT"},
                                                   {"B_FWD", "TTGGCCAATT"}, {"B_REV", "AATTGGCCAA"},
                                                   {"C_FWD", "GAGACTCTGA"}, {"C_REV", "TCAGAGTCTC"}};

// The normalised id is "n_" plus the id, which the tests compare with normalised_id; an empty
// barcode name leaves that end of the arrangement without a barcode.
Arrangement Arr(const std::string& id, const std::string& b1, const std::string& b2, const std::string& fn,
                const std::string& variant = "var1") {
    return {id, "n_" + id, "kit", b1, b2, fn, variant};
}

// The default windows of 20 match Classify's defaults, so the cut windows are exactly what the
// scorer is set up for.
BarcodeScorer Scorer(const std::vector<Arrangement>& arrangements, float minScore = 3.0f, int front = 20,
                     int rear = 20) {
    return BarcodeScorer(arrangements, kBarcodes, minScore, front, rear, TestAligner());
}

// InspectRearAndFinalise needs the front results, so the front call must come first; a read
// shorter than a window is passed whole.
std::vector<ArrangementDetectResult> Classify(BarcodeScorer& scorer, const std::string& read, int front = 20,
                                              int rear = 20) {
    const auto fronts = scorer.InspectFront(read.substr(0, std::min<size_t>(read.size(), front)));
    // For the 53-base read of the first test (2 + 10 + 14 + 14 + 10 + 3), the rear window is bases
    // 33 to 52.
    return scorer.InspectRearAndFinalise(read.size() > size_t(rear) ? read.substr(read.size() - rear) : read, fronts);
}

// Two copies separate the barcodes of the first test's read, so its 20-base windows do not
// overlap.
const std::string kFiller = "CCCCACCCCACCCC";

}  // namespace

TEST(BarcodeScorer, ClassifiesBothEndsWithAddAndMax) {
    // The front copy of A carries one substitution: (9 x 5 - 4) / 10 = 4.1; C at the rear is exact.
    std::string frontA = kBarcodes.at("A_FWD");
    frontA[4] = 'T';
    const std::string read = "TT" + frontA + kFiller + kFiller + kBarcodes.at("C_REV") + "GGG";
    for (const char* fn : {"ADD", "MAX"}) {
        SCOPED_TRACE(fn);
        BarcodeScorer scorer =
            Scorer({Arr("AB", "A_FWD", "B_REV", fn), Arr("BA", "B_FWD", "A_REV", fn), Arr("AC", "A_FWD", "C_REV", fn)});
        const auto results = Classify(scorer, read);
        ASSERT_FALSE(results.empty());
        const ArrangementDetectResult& best = results[0];
        EXPECT_EQ(best.id, "AC");
        EXPECT_EQ(best.normalised_id, "n_AC");
        EXPECT_EQ(best.front.id, "A_FWD");
        EXPECT_EQ(best.front.refseq, kBarcodes.at("A_FWD"));
        EXPECT_EQ(best.front.foundseq, frontA);
        // The two leading T bases put the barcode at index 2.
        EXPECT_EQ(best.front.begin_index, 2);
        EXPECT_EQ(best.rear.foundseq, kBarcodes.at("C_REV"));
        // The rear window ends with 3 bases of G after C_REV, so C_REV starts at 20 - 3 - 10 = 7
        // within the window.
        EXPECT_EQ(best.rear.begin_index, 20 - 3 - 10);  // counted from the start of the rear window
        EXPECT_FLOAT_EQ(best.front.score, 4.1f);
        EXPECT_FLOAT_EQ(best.rear.score, 5.0f);
        // ADD gives 4.1 + 5 = 9.1; MAX keeps the larger end, 5.
        EXPECT_FLOAT_EQ(best.score, std::string(fn) == "ADD" ? 9.1f : 5.0f);
        // Results come in descending order of combined score.
        for (size_t i = 1; i < results.size(); ++i) EXPECT_LE(results[i].score, results[i - 1].score);
    }
}

TEST(BarcodeScorer, BelowMinimumIsUnclassifiedAndTheMinimumIsInclusive) {
    // Front-only arrangements: with one end empty, the combined score is the front score whatever
    // the function is.
    const std::vector<Arrangement> arrangements{Arr("A", "A_FWD", "", ""), Arr("B", "B_FWD", "", "")};
    const std::string read = kBarcodes.at("B_FWD") + kFiller;
    BarcodeScorer exact = Scorer(arrangements, 5.0f);  // a perfect match scores exactly 5
    auto results = Classify(exact, read);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].normalised_id, "n_B");

    // 5.01 is just above the perfect score of 5, so the best arrangement falls below the minimum.
    BarcodeScorer strict = Scorer(arrangements, 5.01f);
    results = Classify(strict, read);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].normalised_id, "unclassified");
    EXPECT_EQ(results[0].id, "B");  // the best arrangement's other fields stay
    EXPECT_FLOAT_EQ(results[0].score, 5.0f);
    EXPECT_EQ(results[0].front.id, "B_FWD");
    EXPECT_EQ(results[0].rear.id, "");
    // The rear result is the empty barcode result, whose score is minus infinity.
    EXPECT_TRUE(std::isinf(results[0].rear.score));
}

TEST(BarcodeScorer, EmptyReadGoesToTheFirstBestArrangement) {
    // On an empty read each barcode scores -1e9, the mark of no alignment. "both" adds two of
    // them, "max" and "front" each get -1e9, and "none" gets minus infinity. The tie between "max"
    // and "front" goes to "max", which is listed first.
    BarcodeScorer scorer = Scorer({Arr("both", "A_FWD", "B_REV", "ADD"), Arr("max", "B_FWD", "A_REV", "MAX"),
                                   Arr("front", "C_FWD", "", ""), Arr("none", "", "", "")});
    const auto results = Classify(scorer, "");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].id, "max");
    EXPECT_EQ(results[0].normalised_id, "unclassified");
    EXPECT_EQ(results[0].score, -1e9f);
    EXPECT_EQ(results[0].front.begin_index, -1);
    EXPECT_EQ(results[0].front.foundseq, "");
    // Only a minimum of minus infinity keeps the arrangement without barcodes.
    BarcodeScorer all = Scorer({Arr("none", "", "", "")}, -INFINITY);
    // "none" scores minus infinity, which passes only a minimum of minus infinity because the
    // comparison is inclusive.
    EXPECT_EQ(Classify(all, "ACGT")[0].normalised_id, "n_none");
    // With no arrangements, no result is returned.
    BarcodeScorer nothing = Scorer({});
    EXPECT_TRUE(Classify(nothing, "ACGT").empty());
}

TEST(BarcodeScorer, CombineScores) {
    const BarcodeScorer scorer = Scorer({});
    const BarcodeDetectResult f{"F", "", "", 0.9f, 0}, r{"R", "", "", 0.8f, 0};
    const BarcodeDetectResult& e = Barcoding::emptyBarcodeResult;
    struct Case {
        BarcodeDetectResult front, rear;
        const char* fn;
        float expected;
    };
    // The function name only matters when both ends were found. Otherwise the found end's score is
    // taken, even for "junk" or ""; two empty ends give minus infinity.
    const Case cases[] = {{f, r, "ADD", 1.7f},  {f, r, "MAX", 0.9f}, {e, r, "ADD", 0.8f},
                          {f, e, "junk", 0.9f}, {e, r, "", 0.8f},    {e, e, "ADD", -INFINITY}};
    for (const auto& c : cases) {
        // The fields are id, normalised id, kit, variant, score, front and rear, as in DebugTexts.
        const ArrangementDetectResult result{"", "", "", "", 0.0f, c.front, c.rear};
        EXPECT_FLOAT_EQ(scorer.CombineScores(result, Arr("x", "", "", c.fn)), c.expected) << c.fn;
    }
    const ArrangementDetectResult result{"", "", "", "", 0.0f, f, r};
    // With both ends present, names are matched exactly and case-sensitively, so "", "add" and
    // "Max" are refused.
    for (const char* fn : {"", "add", "Max"})
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { scorer.CombineScores(result, Arr("x", "", "", fn)); }),
                  "Scoring function can only have values ADD or MAX")
            << fn;
}

TEST(BarcodeScorer, FrontIdsDropOnlyConsecutiveRepeatsAndRearFollowsTheFront) {
    BarcodeScorer aba = Scorer({Arr("1", "A_FWD", "", ""), Arr("2", "B_FWD", "", ""), Arr("3", "A_FWD", "", "")});
    // InspectFront skips a front barcode only when it repeats the previous arrangement's: A, B, A
    // gives 3 results; A, A, B gives 2.
    EXPECT_EQ(aba.InspectFront("ACGT").size(), 3u);
    BarcodeScorer aab = Scorer({Arr("1", "A_FWD", "", ""), Arr("2", "A_FWD", "", ""), Arr("3", "B_FWD", "", "")});
    EXPECT_EQ(aab.InspectFront("ACGT").size(), 2u);

    // Rear barcodes come from arrangements whose front barcode was searched, or that have none.
    BarcodeScorer scorer = Scorer({Arr("1", "A_FWD", "C_REV", "ADD"), Arr("2", "", "B_REV", ""),
                                   Arr("3", "B_FWD", "A_REV", "ADD"), Arr("4", "", "C_REV", "")});
    const BarcodeDetectResult a{"A_FWD", "", "", 1.0f, 0};
    // Arrangement 1's A_FWD is among the front results, and 2 and 4 have no front barcode, so
    // C_REV, B_REV and C_REV are searched in that order. Arrangement 3's B_FWD was not searched.
    const auto rear = scorer.InspectRear("ACGTACGT", {a});
    ASSERT_EQ(rear.size(), 3u);
    EXPECT_EQ(rear[0].id, "C_REV");
    EXPECT_EQ(rear[1].id, "B_REV");
    EXPECT_EQ(rear[2].id, "C_REV");

    // A barcode missing from the table is aligned as an empty sequence.
    BarcodeScorer missing = Scorer({Arr("1", "Z_FWD", "", "")});
    const auto front = missing.InspectFront("ACGTACGT");
    ASSERT_EQ(front.size(), 1u);
    // The empty reference cannot align, so the result carries the no-alignment score.
    EXPECT_EQ(front[0].score, -1e9f);
    EXPECT_EQ(front[0].refseq, "");
}

TEST(BarcodeScorer, RearIndexCountsFromTheRearWindow) {
    const std::string barcode = "ACGTTGCAACGTAGGCTACGATCG";  // 24 bases
    const std::map<std::string, std::string> table{{"R", barcode}};
    BarcodeScorer scorer({Arr("r", "", "R", "")}, table, 0.0f, 50, 50, TestAligner());
    // The read is 150 bases; its last 50 are 26 T bases followed by the barcode.
    const std::string read = std::string(100, 'C') + std::string(26, 'T') + barcode;
    // Passing the whole read relies on the scorer's own window sizes of 50 to cut it.
    const auto results = scorer.InspectRearAndFinalise(read, scorer.InspectFront(read));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].rear.begin_index, 26);
    EXPECT_EQ(results[0].rear.foundseq, barcode);
}

TEST(BarcodeScorer, NegativeWindowSizesAreRefused) {
    // Zero is allowed; only negative sizes throw, with a message naming the setting.
    EXPECT_THROW(Scorer({}, 0.0f, -1, 10), std::runtime_error);
    EXPECT_EQ(ErrorOf<std::runtime_error>([] { Scorer({}, 0.0f, 10, -2); }),
              "Invalid setting barcode_detector.rear_window_size = -2: must be at least 0.");
}

TEST(BarcodeScorer, DebugTexts) {
    const ArrangementDetectResult r{
        "id", "nid", "kit", "var1", 0.8125f, {"F", "", "", -1e9f, -1}, Barcoding::emptyBarcodeResult};
    // Scores are printed with default stream formatting (-1e+09, -inf), and the empty rear id
    // leaves a leading space before "scored".
    EXPECT_EQ(Barcoding::DebugPrint(r),
              "ID:             id\nnormalised ID:  nid\nkit:            kit\nvariant:        var1\n"
              "score:          0.8125\nfront barcode:\nF scored -1e+09, begin index: -1\nrear barcode:\n"
              " scored -inf, begin index: -1");
}
