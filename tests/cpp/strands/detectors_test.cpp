#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "error_of.h"
#include "strands/abasic_hairpin_detector.h"
#include "strands/median_mad.h"
#include "strands/pseudo_hairpin_detector.h"

namespace {

using Abasic = Common::AbasicHairpinDetector;
using Pseudo = Common::PseudoHairpinDetector;
const float nan = std::numeric_limits<float>::quiet_NaN();

struct Table {
    std::vector<float> mean;
    std::vector<unsigned long> length;
    Table(std::initializer_list<std::pair<float, unsigned long>> rows) {
        for (const auto& r : rows) {
            mean.push_back(r.first);
            length.push_back(r.second);
        }
    }
};

// peak 100, poly-T 50, least peak 10, least poly-T 20, largest distance 100.
Abasic::Parameters params(int64_t maxDist = 100, uint64_t minPeak = 10, uint64_t minPolyT = 20) {
    return {100.0f, 50.0f, minPeak, minPolyT, maxDist};
}

Abasic::Results abasic(const Table& t, int from = 0, int to = -1, Abasic::Parameters p = params()) {
    return Abasic(p, t.mean, t.length).DetectFirstHairpin(from, to < 0 ? static_cast<int>(t.mean.size()) : to);
}

TEST(AbasicHairpinDetector, FindsTwoPeaksAroundAPolyTStretch) {
    const Table t{{80, 5}, {120, 6}, {130, 6}, {70, 10}, {40, 15}, {45, 10}, {90, 5}, {110, 12}, {60, 5}};
    const auto r = abasic(t);
    EXPECT_TRUE(r.hairpinFound);
    EXPECT_EQ(r.startIndex, 1);
    EXPECT_EQ(r.numPeaks, 2);
    EXPECT_EQ(r.durEvts, 7);
    EXPECT_EQ(r.peakDurSmpls, 24u);
    EXPECT_EQ(r.peakLevel, 130.0f);
    EXPECT_EQ(r.minPolyTLevel, 40.0f);
}

TEST(AbasicHairpinDetector, NotFound) {
    struct Case {
        const char* what;
        Table table;
        int from, to;
        int startIndex;
    };
    const std::vector<Case> cases = {
        {"empty window", {{120, 50}, {40, 50}, {120, 50}}, 2, 2, -1},
        {"empty table", {}, 0, 0, -1},
        {"no peak", {{80, 50}, {40, 50}, {90, 50}}, 0, 3, -1},
        // The short peak at the end is where a hairpin might begin.
        {"short last peak", {{80, 50}, {60, 50}, {120, 9}}, 0, 3, 2},
        {"window ends in the poly-T", {{80, 5}, {120, 12}, {40, 25}, {40, 5}}, 0, 3, 1},
        {"poly-T too short", {{80, 5}, {120, 12}, {40, 19}, {120, 12}, {80, 5}}, 0, 5, 3},
        {"poly-T as long as the bound", {{80, 5}, {120, 12}, {40, 100}, {120, 12}, {80, 5}}, 0, 5, 3},
        {"descent as long as the bound", {{80, 5}, {120, 12}, {70, 100}, {40, 20}, {120, 12}, {80, 5}}, 0, 6, 4},
        {"three stretches as long as the bound", {{80, 5}, {120, 12}, {70, 40}, {40, 40}, {70, 20}, {120, 12}, {80, 5}},
         0, 7, 5},
        // The descent has no ceiling: it runs through the next peak.
        {"no poly-T", {{80, 5}, {120, 12}, {70, 10}, {120, 12}, {80, 5}}, 0, 5, 1},
    };
    for (const auto& c : cases) {
        const auto r = abasic(c.table, c.from, c.to);
        EXPECT_FALSE(r.hairpinFound) << c.what;
        EXPECT_EQ(r.startIndex, c.startIndex) << c.what;
    }
}

TEST(AbasicHairpinDetector, DurationsExactlyAtTheirMinimaAreAccepted) {
    const Table t{{80, 5}, {120, 10}, {40, 20}, {120, 10}, {80, 5}};
    const auto r = abasic(t);
    EXPECT_TRUE(r.hairpinFound);
    EXPECT_EQ(r.startIndex, 1);
    EXPECT_EQ(r.durEvts, 3);
}

TEST(AbasicHairpinDetector, RejectedCandidateHandsItsSecondPeakOn) {
    // Stretches of 110 between the first two peaks: too far apart; the second
    // peak then starts a hairpin with the third.
    const Table t{{80, 5}, {120, 12}, {40, 110}, {120, 12}, {40, 30}, {120, 12}, {80, 5}};
    const auto r = abasic(t);
    EXPECT_TRUE(r.hairpinFound);
    EXPECT_EQ(r.startIndex, 3);
    EXPECT_EQ(r.durEvts, 3);
}

TEST(AbasicHairpinDetector, ThirdPeak) {
    // P1 D1 T1 P2 then D2 T2 R2 P3.
    const Table three{{80, 5}, {120, 12}, {40, 30}, {120, 12}, {60, 5}, {40, 30}, {70, 5}, {130, 12}, {80, 5}};
    auto r = abasic(three);
    EXPECT_TRUE(r.hairpinFound);
    EXPECT_EQ(r.numPeaks, 3);
    EXPECT_EQ(r.durEvts, 7);
    EXPECT_EQ(r.peakLevel, 130.0f);
    EXPECT_EQ(r.peakDurSmpls, 36u);

    // A second poly-T stretch too short keeps two peaks.
    Table shortT2 = three;
    shortT2.length[5] = 19;
    r = abasic(shortT2);
    EXPECT_EQ(r.numPeaks, 2);
    EXPECT_EQ(r.durEvts, 3);

    // An event below the poly-T threshold ends the rise before a third peak
    // (but not the rise before the second).
    const Table dip{{80, 5}, {120, 12}, {40, 30}, {60, 3}, {120, 12}, {60, 5}, {40, 30}, {70, 5}, {45, 5}, {130, 12}};
    r = abasic(dip);
    EXPECT_TRUE(r.hairpinFound);
    EXPECT_EQ(r.numPeaks, 2);
    EXPECT_EQ(r.durEvts, 4);

    // With no least peak duration the empty run after such a dip is still no
    // peak: the hairpin keeps its real last event.
    r = abasic(dip, 0, -1, params(100, 0, 20));
    EXPECT_EQ(r.numPeaks, 2);
    EXPECT_EQ(r.durEvts, 4);
}

TEST(AbasicHairpinDetector, NegativeDistanceMeansNoBound) {
    const Table t{{80, 5}, {120, 12}, {40, 5000}, {120, 12}, {80, 5}};
    EXPECT_FALSE(abasic(t).hairpinFound);
    EXPECT_TRUE(abasic(t, 0, -1, params(-1)).hairpinFound);
}

TEST(AbasicHairpinDetector, NotANumberNeverEndsARun) {
    // NaN inside the poly-T stretch and inside the peak.
    const Table t{{80, 5}, {120, 6}, {nan, 6}, {40, 10}, {nan, 10}, {40, 10}, {120, 12}, {80, 5}};
    const auto r = abasic(t);
    EXPECT_TRUE(r.hairpinFound);
    EXPECT_EQ(r.startIndex, 1);
    EXPECT_EQ(r.durEvts, 6);
}

TEST(AbasicHairpinDetector, RunMayTakeTheEventAtTo) {
    // The second peak starts before to and is long enough only with the
    // event at index to.
    const Table t{{80, 5}, {120, 12}, {40, 30}, {120, 6}, {120, 6}, {80, 5}};
    const auto r = abasic(t, 0, 4);
    EXPECT_TRUE(r.hairpinFound);
    EXPECT_EQ(r.durEvts, 4);
}

TEST(AbasicHairpinDetector, StayInside) {
    const Table t{{10, 4}, {20, 4}, {30, 4}, {40, 4}, {90, 4}};
    const Abasic d(params(), t.mean, t.length);
    const float low = 5, high = 50;
    int next = -1;
    // maxOffset 1 allows two events.
    auto r = d.StayInside(0, 1, ~0UL, nullptr, &high, next);
    EXPECT_EQ(r.durEvtCnt, 2);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(r.extrVal, 10.0f);
    EXPECT_EQ(r.meanVal, 15.0f);
    // The duration is tested before an event is added, so the run overshoots
    // the bound of 5 by its last event.
    r = d.StayInside(0, 10, 5, &low, nullptr, next);
    EXPECT_EQ(r.durEvtCnt, 2);
    EXPECT_EQ(r.durSmplCnt, 8u);
    EXPECT_EQ(r.extrVal, 20.0f);
    // Both bounds: extreme value stays +infinity; the run stops at 90.
    r = d.StayInside(1, 10, ~0UL, &low, &high, next);
    EXPECT_EQ(r.lastIndex, 3);
    EXPECT_TRUE(std::isinf(r.extrVal) && r.extrVal > 0);
    // Starting past the end or at an event outside the bounds: empty.
    r = d.StayInside(4, 10, ~0UL, nullptr, &high, next);
    EXPECT_EQ(r.startIndex, -1);
    EXPECT_EQ(next, 4);
    r = d.StayInside(7, 10, ~0UL, nullptr, &high, next);
    EXPECT_EQ(next, 7);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { d.StayInside(0, 1, 1, nullptr, nullptr, next); }),
              "AbasicHairpinDetector::StayInsideRegion(): Either minLevel or maxLevel must be given.");
}

TEST(AbasicHairpinDetector, DebugText) {
    Abasic::Results r;
    EXPECT_EQ(r.debugPrint(), "{ startIndex:   -1\n  hairpinFound: no}");
    r = abasic({{80, 5}, {120, 12}, {40, 30}, {120, 12}, {80, 5}});
    EXPECT_EQ(r.debugPrint(),
              "{ startIndex:   1\n  hairpinFound: yes\n  numPeaks:     2\n  durEvts:      3\n  peakDurSmpls: 24\n"
              "  peakLevel:    120\n  minPolyTLevel:40}");
}

Pseudo::Results pseudo(const Table& t, uint64_t minDuration = 20, int from = 0, int to = -1) {
    return Pseudo({50.0f, minDuration}, t.mean, t.length)
        .DetectFirstHairpin(from, to < 0 ? static_cast<int>(t.mean.size()) : to);
}

TEST(PseudoHairpinDetector, Cases) {
    struct Case {
        const char* what;
        Table table;
        uint64_t minDuration;
        int startIndex;
        bool found;
        int durEvts;
    };
    const std::vector<Case> cases = {
        {"first stretch too short, second found",
         {{80, 5}, {40, 10}, {45, 5}, {90, 5}, {30, 12}, {20, 10}, {70, 5}}, 20, 4, true, 2},
        {"duration exactly the minimum", {{80, 5}, {50, 20}, {70, 5}}, 20, 1, true, 1},
        {"one sample short", {{80, 5}, {50, 19}, {70, 5}}, 20, -1, false, 0},
        {"open at the window's end", {{80, 5}, {40, 100}, {30, 100}}, 20, 1, false, 2},
        {"not a number closes the stretch", {{80, 5}, {40, 30}, {nan, 5}, {40, 5}}, 20, 1, true, 1},
        {"nothing low", {{80, 5}, {90, 5}}, 20, -1, false, 0},
    };
    for (const auto& c : cases) {
        const auto r = pseudo(c.table, c.minDuration);
        EXPECT_EQ(r.startIndex, c.startIndex) << c.what;
        EXPECT_EQ(r.hairpinFound, c.found) << c.what;
        EXPECT_EQ(r.durEvts, c.durEvts) << c.what;
    }
    const auto empty = pseudo({{40, 50}, {80, 5}}, 20, 1, 1);
    EXPECT_EQ(empty.startIndex, -1);
    EXPECT_FALSE(empty.hairpinFound);
    EXPECT_EQ(pseudo({{80, 5}, {40, 30}, {70, 5}}).debugPrint(),
              "{ startIndex:   1\n  hairpinFound: yes\n  durEvts:      1\n}");
}

TEST(MedianMad, UpperMiddleAndUnscaledDeviation) {
    std::vector<float> scratch;
    const std::vector<float> v{1, 1, 90, 80, 100, 70, 85, 95, 1, 1};
    auto r = Common::median_mad(v.data(), 2, 8, scratch);
    EXPECT_EQ(r.first, 90.0f);
    EXPECT_EQ(r.second, 10.0f);
    EXPECT_EQ(v[2], 90.0f);  // input untouched
    // Two values: the larger; one value: itself with no spread.
    r = Common::median_mad(v.data(), 4, 6, scratch);
    EXPECT_EQ(r.first, 100.0f);
    EXPECT_EQ(r.second, 30.0f);
    r = Common::median_mad(v.data(), 3, 4, scratch);
    EXPECT_EQ(r.first, 80.0f);
    EXPECT_EQ(r.second, 0.0f);
    // Not-a-number values sort last instead of breaking the selection.
    const std::vector<float> w{nan, 3, 1, 2, nan};
    r = Common::median_mad(w.data(), 0, 5, scratch);
    EXPECT_EQ(r.first, 3.0f);
}

}  // namespace
