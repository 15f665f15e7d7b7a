// The band of plausible levels of a block of events.

#include "common/level_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

Common::LevelBand band_of(const std::vector<float>& levels, float least_width) {
    Common::VecView<float> view;
    view.view(levels);
    std::vector<float> work;
    return Common::level_band(view, work, least_width);
}

}  // namespace

TEST(LevelBand, ThreeWidthsOfThePercentileRangeBeyondIt) {
    // 0, 10, ..., 100 and a glitch: ranks 1 and 9 of 12 values (nearest rank
    // below) are 10 and 90, so the band is [10 - 240, 90 + 240].
    std::vector<float> levels;
    for (int i = 0; i <= 10; ++i) levels.push_back(10.0f * float(i));
    levels.push_back(5000.0f);
    levels.push_back(std::nanf(""));
    const Common::LevelBand band = band_of(levels, 0.0f);
    EXPECT_EQ(band.lo, -230.0f);
    EXPECT_EQ(band.hi, 330.0f);
    EXPECT_TRUE(band.contains(100.0f));
    EXPECT_FALSE(band.contains(5000.0f));
    EXPECT_FALSE(band.contains(std::nanf("")));
    EXPECT_EQ(levels[11], 5000.0f);  // the levels are left in place
    // A least width below the range's own changes nothing.
    EXPECT_EQ(band_of(levels, 50.0f).lo, -230.0f);
}

TEST(LevelBand, SmallAndFlatBlocksKeepTheirLevels) {
    // Below 11 finite levels the band leaves nothing out (the 10th percentile
    // would be the least level); from 11 on a block of nearly equal levels is
    // widened by the least width (here 20: three times 20 either side).
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // 80 of 99 levels equal, 9 below and 10 above them: both percentiles are
    // the equal level.
    std::vector<float> flat(80, 100.0f);
    flat.insert(flat.end(), {70.0f, 90.0f, 94.0f, 95.0f, 96.0f, 97.0f, 98.0f, 99.0f, 99.5f});
    flat.insert(flat.end(), {100.5f, 101.0f, 102.0f, 103.0f, 104.0f, 105.0f, 110.0f, 120.0f, 130.0f, 160.0f});
    std::vector<float> flat_with_glitch = flat;
    flat_with_glitch[50] = 1e4f;
    std::vector<float> ten(9, 80.0f);
    ten.push_back(5000.0f);
    struct Case {
        const char* name;
        std::vector<float> levels;
        std::vector<float> within, outside;
    } cases[] = {
        {"one", {80.0f}, {-1e30f, 80.0f, 1e30f}, {}},
        {"two", {80.0f, 120.0f}, {80.0f, 120.0f, 1e30f}, {}},
        {"three", {80.0f, 81.0f, 90.0f}, {80.0f, 81.0f, 90.0f}, {}},
        {"ten with a glitch", ten, {5000.0f}, {}},
        {"no finite level", {nan, inf, -inf}, {1e30f}, {}},
        {"eleven equal", std::vector<float>(11, 100.0f), {40.0f, 100.0f, 160.0f}, {39.0f, 161.0f}},
        {"80% equal", flat, {40.0f, 70.0f, 130.0f, 160.0f}, {39.0f, 161.0f}},
        {"80% equal with a glitch", flat_with_glitch, {40.0f, 160.0f}, {1e4f}},
    };
    for (const auto& c : cases) {
        const Common::LevelBand band = band_of(c.levels, 20.0f);
        for (float level : c.within) EXPECT_TRUE(band.contains(level)) << c.name << " " << level;
        for (float level : c.outside) EXPECT_FALSE(band.contains(level)) << c.name << " " << level;
    }
    // Without a least width a flat block's band is its one level.
    EXPECT_FALSE(band_of(flat, 0.0f).contains(101.0f));
    EXPECT_TRUE(band_of(flat, nan).contains(100.0f));
}

TEST(LevelBand, PercentileWidthOfTheFiniteValues) {
    std::vector<float> values;
    for (int i = 0; i <= 10; ++i) values.push_back(10.0f * float(i));
    values.push_back(std::nanf(""));
    Common::VecView<float> view;
    view.view(values);
    std::vector<float> work;
    EXPECT_EQ(Common::percentile_width(view, work), 80.0f);
    const std::vector<float> none = {std::nanf("")};
    view.view(none);
    EXPECT_EQ(Common::percentile_width(view, work), 0.0f);
}
