// Classification of simulated called reads: 12 barcodes of 24 bases at least
// 10 edits apart at both ends of each read, 8% errors, windows of 30 bases.
// A true barcode end scores about 4.5 per base (5 for a match, each error
// costing up to 9 / 24); a random window about 1.5 to 2.5, rarely above 3.
// So min_score sits between: 6.0 for the sum of both ends, 3.5 for the larger.

#include <gtest/gtest.h>

#include "barcoding/barcode_fixtures.h"
#include "barcoding/barcode_scorer.h"
#include "barcoding/called_read_sim.h"

namespace {

struct Tally {
    int correct = 0, wrong = 0, missed = 0, freeClassified = 0;
};

Tally Classify(const char* scoring, float minScore, int reads, unsigned seed) {
    std::mt19937 rng(seed);
    const auto barcodes = barcode_sim::DrawBarcodes(12, 24, 10, rng);
    const auto arrangements = barcode_sim::BothEnds(barcodes, scoring);
    Barcoding::BarcodeScorer scorer(arrangements, barcodes, minScore, 30, 30,
                                    Barcoding::BarcodeAligner(PlusFiveMinusFour(), {4, 4, 4, 4, 0, 0, 4, 4}, "ACGT"));
    std::uniform_int_distribution<int> pick(1, 12);
    Tally t;
    for (int i = 0; i < reads; ++i) {
        const int n = pick(rng);
        // Every fifth read carries no barcode.
        const std::string name = i % 5 == 4 ? "" : std::string(n < 10 ? "BC0" : "BC") + std::to_string(n);
        const auto read = barcode_sim::SimulateRead(barcodes, name, 200, 4, 0.08, rng);
        const std::string& s = read.sequence;
        const auto front = scorer.InspectFront(s.substr(0, 30));
        const std::string verdict = scorer.InspectRearAndFinalise(s.substr(s.size() - 30), front).front().normalised_id;
        if (name.empty())
            t.freeClassified += verdict != "unclassified";
        else if (verdict == name)
            ++t.correct;
        else if (verdict == "unclassified")
            ++t.missed;
        else
            ++t.wrong;
    }
    return t;
}

}  // namespace

TEST(BarcodeClassification, SimulatedCalledReads) {
    for (const auto& [scoring, minScore] : {std::make_pair("ADD", 6.0f), std::make_pair("MAX", 3.5f)}) {
        SCOPED_TRACE(scoring);
        const Tally t = Classify(scoring, minScore, 500, 17);
        const int withBarcode = t.correct + t.wrong + t.missed;
        EXPECT_GE(t.correct, withBarcode * 98 / 100);
        EXPECT_LT(t.wrong * 100, withBarcode);
        EXPECT_EQ(t.freeClassified, 0);
    }
    // Above what any read reaches, everything is unclassified.
    const Tally strict = Classify("ADD", 10.5f, 50, 18);
    EXPECT_EQ(strict.correct + strict.wrong + strict.freeClassified, 0);
}
