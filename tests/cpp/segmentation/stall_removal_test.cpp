#include <gtest/gtest.h>

#include <vector>

#include "segmentation/stall_removal.h"

namespace {

TEST(RemoveStall, StallBeginningAndEnd) {
    struct Case {
        const char* name;
        std::vector<float> means;
        int min_events;
        int expected;  // index into starts, or -1
    } cases[] = {
        {"stall then strand", {10, 10, 1, 1, 1}, 3, 2},
        {"single high mean is no stall", {1, 10, 1, 1}, 2, 2},
        {"stall begins after a low start", {1, 1, 10, 10, 1, 1}, 2, 4},
        {"run too short at the end", {10, 10, 1, 1}, 3, -1},
        {"no events", {}, 1, -1},
        {"run length below 1 finds nothing", {1, 1, 10}, 0, -1},
    };
    for (const auto& c : cases) {
        std::vector<unsigned long> starts;
        for (size_t i = 0; i < c.means.size(); ++i) starts.push_back(100 + 7 * i);
        const int want = c.expected < 0 ? -1 : static_cast<int>(starts[c.expected]);
        EXPECT_EQ(Common::remove_stall(c.means, starts, 5.0f, c.min_events), want) << c.name;
    }
}

TEST(RemoveStall, OnlyTheFirst100EventsCanBeginAStall) {
    // Events 99 and 100 are high: no stall beginning, so the end search
    // starts at event 0 and finds the first run of two low means.
    std::vector<float> means(120, 1.0f);
    means[99] = means[100] = 10.0f;
    std::vector<unsigned long> starts(120);
    for (size_t i = 0; i < starts.size(); ++i) starts[i] = 3 * i;
    EXPECT_EQ(Common::remove_stall(means, starts, 5.0f, 2), 0);
    means[98] = 10.0f;  // now 98, 99 begin a stall and the run after it ends it
    EXPECT_EQ(Common::remove_stall(means, starts, 5.0f, 2), 3 * 101);
}

TEST(MovingAverage, Windows) {
    const std::vector<float> v = {1, 2, 3, 4};
    EXPECT_EQ(Common::movingAverage(v, 2), (std::vector<float>{1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(Common::movingAverage(v, 4), (std::vector<float>{2.5f}));
    EXPECT_TRUE(Common::movingAverage(v, 5).empty());
    EXPECT_TRUE(Common::movingAverage(v, 0).empty());
}

TEST(RemoveRnaStall, FirstRunLongerThanTheWindow) {
    const std::vector<float> v = {1, 1, 1, 10, 10, 10, 10, 1};
    EXPECT_EQ(Common::remove_rna_stall(v, 1.0, 1, 2), 4);
    EXPECT_EQ(Common::remove_rna_stall(v, 1.0, 1, 4), 0);  // a run of exactly 4 is no stall
    EXPECT_EQ(Common::remove_rna_stall(v, 1.0, 2, 1), 3);  // averages 1,1,5.5,10,10,10,5.5 against 5.5
    EXPECT_EQ(Common::remove_rna_stall({}, 1.0, 1, 2), 0);
}

}  // namespace
