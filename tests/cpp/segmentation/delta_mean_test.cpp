#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "segmentation/delta_mean.h"
#include "signals.h"

namespace {

using segtest::steps;

TEST(DeltaMean, FindsStepsAtTheirExactPosition) {
    struct Case {
        const char* name;
        std::vector<float> signal;
        unsigned long window;
        float threshold;
        std::vector<unsigned long> starts;
        std::vector<float> means;
    } cases[] = {
        {"one step", steps({{10, 20}, {20, 20}}), 4, 1.0f, {0, 20}, {10, 20}},
        {"two steps", steps({{10, 12}, {30, 12}, {20, 12}}), 3, 2.0f, {0, 12, 24}, {10, 30, 20}},
        // The difference at the step is 2 x 1 = 2: equal to the scaled
        // threshold it opens nothing, just below it opens a run.
        {"equal to threshold", steps({{0, 6}, {1, 6}}), 2, 1.0f, {0}, {0.5f}},
        {"just above", steps({{0, 6}, {1, 6}}), 2, 0.99f, {0, 6}, {0, 1}},
        // A run still open at the last position N - w yields its start.
        {"open at end", steps({{10, 36}, {20, 4}}), 4, 1.0f, {0, 36}, {10, 20}},
        // A plateau of equal differences keeps its earliest position.
        {"plateau", steps({{0, 4}, {5, 1}, {10, 5}}), 1, 1.0f, {0, 4}, {0, 55.0f / 6}},
        {"shorter than two windows", steps({{1, 3}, {9, 4}}), 4, 0.1f, {0}, {39.0f / 7}},
        {"zero window", steps({{1, 3}, {9, 4}}), 0, 0.0f, {0}, {39.0f / 7}},
    };
    for (const auto& c : cases) {
        std::vector<float> means = {99};
        std::vector<unsigned long> starts = {99};
        const int k = Common::simple_delta_mean(c.signal, means, starts, c.window, c.threshold);
        EXPECT_EQ(k, static_cast<int>(c.starts.size())) << c.name;
        EXPECT_EQ(starts, c.starts) << c.name;
        EXPECT_EQ(means, c.means) << c.name;
    }
}

TEST(DeltaMean, NanDifferencesChangeNothing) {
    // A NaN sample makes every later difference NaN: a run open before it
    // stays open to the end with its candidate, and no run opens on NaN.
    const float nan = std::nanf("");
    std::vector<float> means;
    std::vector<unsigned long> starts;
    Common::simple_delta_mean(std::vector<float>{0, 0, 0, 0, 0, 0, 1, 1, nan, 1, 1, 1}, means, starts, 2, 0.99f);
    EXPECT_EQ(starts, (std::vector<unsigned long>{0, 6}));
    Common::simple_delta_mean(std::vector<float>{0, 0, 0, 0, 0, 0, nan, 0, 0, 0, 0, 0}, means, starts, 2, 0.99f);
    EXPECT_EQ(starts, (std::vector<unsigned long>{0}));
}

TEST(DeltaMean, TableColumnsWithAndWithoutStdv) {
    const auto x = steps({{10, 10}, {2, 5}, {4, 5}, {30, 20}});
    const auto plain = Common::event_detect_delta_mean(x, 4, 1.0f, false);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain.start, (std::vector<unsigned long>{0, 20}));
    EXPECT_EQ(plain.stdv, (std::vector<float>{0, 0}));
    EXPECT_EQ(plain.length, (std::vector<unsigned long>{0, 0}));

    const auto full = Common::event_detect_delta_mean(x, 4, 1.0f, true);
    EXPECT_EQ(full.start, plain.start);
    EXPECT_EQ(full.mean, plain.mean);
    EXPECT_EQ(full.length, (std::vector<unsigned long>{20, 20}));
    // First event: 10 x 10, 5 x 2, 5 x 4: mean 6.5, sum of squares 1100.
    EXPECT_EQ(full.stdv[0], static_cast<float>(std::sqrt(1100.0 / 20 - 6.5 * 6.5)));
    EXPECT_EQ(full.stdv[1], 0.0f);
}

TEST(DeltaMean, EmptySignalIsOneNanEvent) {
    const auto ev = Common::event_detect_delta_mean({}, 4, 1.0f, true);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev.start[0], 0u);
    EXPECT_EQ(ev.length[0], 0u);
    EXPECT_TRUE(std::isnan(ev.mean[0]));
    EXPECT_TRUE(std::isnan(ev.stdv[0]));
}

}  // namespace
