// The band of plausible levels of a block of events.

#include "common/level_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(LevelBand, ThreeWidthsOfThePercentileRangeBeyondIt) {
    // 0, 10, ..., 100 and a glitch: ranks 1 and 9 of 12 values (nearest rank
    // below) are 10 and 90, so the band is [10 - 240, 90 + 240].
    std::vector<float> levels;
    for (int i = 0; i <= 10; ++i) levels.push_back(10.0f * float(i));
    levels.push_back(5000.0f);
    levels.push_back(std::nanf(""));
    Common::VecView<float> view;
    view.view(levels);
    std::vector<float> work;
    const Common::LevelBand band = Common::level_band(view, work);
    EXPECT_EQ(band.lo, -230.0f);
    EXPECT_EQ(band.hi, 330.0f);
    EXPECT_TRUE(band.contains(100.0f));
    EXPECT_FALSE(band.contains(5000.0f));
    EXPECT_FALSE(band.contains(std::nanf("")));
    EXPECT_EQ(levels[11], 5000.0f);  // the levels are left in place

    // No finite level: every number is within.
    const std::vector<float> none = {std::nanf("")};
    view.view(none);
    EXPECT_TRUE(Common::level_band(view, work).contains(1e30f));
}
