// The model's spread floor: a ten-thousandth of the 5th percentile of its
// mean event spreads, which a few states with odd spreads cannot pull down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "hmm/spread_floor.h"
#include "sim_model.h"

using namespace BasecallHMM;

namespace {

float floor_of(const std::vector<float>& noise) {
    Common::VecView<float> v;
    v.view(noise);
    std::vector<float> work;
    return spread_floor(v, work);
}

}  // namespace

// The floor is 1e-4 x the value of rank floor(0.05 x (n - 1)) of the
// positive spreads: the 52nd least of 1,024, the 205th of 4,096. Up to that
// many states lowered to any spread leave it between a ten-thousandth of
// the least and of that rank of the others; one more takes it down with
// them. (The floor was a ten-thousandth of the least spread, so one state
// at 1e-6 took it to 1e-10, and spreads of 1e-10 were scored as exact.)
TEST(SpreadFloor, AFewStatesWithOddSpreadsCannotPullItDown) {
    struct Case {
        int states, lowered;
        float to;
    };
    for (const Case c : {Case{1024, 0, 0}, Case{1024, 1, 1e-6f}, Case{1024, 51, 1e-6f}, Case{1024, 51, 1e-30f},
                         Case{4096, 1, 1e-6f}, Case{4096, 204, 1e-20f}, Case{1024, 52, 1e-6f}}) {
        std::vector<float> noise = HmmTest::make_model(c.states).noise;
        std::vector<float> sorted = noise;
        std::sort(sorted.begin(), sorted.end());
        const int rank = int(0.05 * (c.states - 1));
        ASSERT_EQ(rank, c.states == 1024 ? 51 : 204);
        // Lower the highest states, so each moves the floor as far as it can.
        std::vector<float> lowered = noise;
        if (c.lowered > 0)
            for (float& x : lowered)
                if (x >= sorted[size_t(c.states - c.lowered)]) x = c.to;
        const float floor = floor_of(lowered);
        if (c.lowered == 0) {
            EXPECT_EQ(floor, 1e-4f * sorted[size_t(rank)]);
        } else if (c.lowered <= rank) {
            EXPECT_EQ(floor, 1e-4f * sorted[size_t(rank - c.lowered)]) << c.states << " " << c.lowered;
            EXPECT_GE(floor, 1e-4f * sorted[0]);
        } else {
            EXPECT_EQ(floor, 1e-4f * c.to);
        }
    }
}

// Values that are not positive spreads (0, below 0, not a number) take no
// rank; a column without a positive spread has the floor 0, so only 0 and
// below count as no spread.
TEST(SpreadFloor, OnlyPositiveSpreadsTakeARank) {
    std::vector<float> noise = HmmTest::make_model(1024).noise;
    const float floor = floor_of(noise);
    std::vector<float> odd = noise;
    odd.insert(odd.end(), 300, 0.0f);
    odd.insert(odd.end(), 300, -1.0f);
    odd.insert(odd.end(), 300, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(floor_of(odd), floor);
    EXPECT_EQ(floor_of({}), 0.0f);
    EXPECT_EQ(floor_of({0.0f, -2.0f}), 0.0f);
}

// A block whose every spread above the floor is one value is read as
// without spreads: the floor for the block becomes that value. Spreads at
// or below the floor (0 from a front end) are left out of the comparison;
// one spread, or spreads that differ at all, keep the floor.
TEST(SpreadFloor, ABlockOfOneSpreadValueIsReadAsWithoutSpreads) {
    struct Case {
        std::vector<float> stdvs;
        float expected;
    };
    const float floor = 8e-5f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : std::vector<Case>{
             {{0.2f, 0.2f, 0.2f}, 0.2f},
             {{1e-3f, 1e-3f}, 1e-3f},
             {{0.0f, 0.2f, 0.0f, 0.2f, 5e-5f}, 0.2f},
             {{0.2f, 0.2f, 0.2000001f}, floor},
             {{0.2f}, floor},
             {{0.0f, 0.0f}, floor},
             {{}, floor},
             {{0.2f, nan, 0.2f}, 0.2f},
             {{1.1f, 0.9f, 1.3f}, floor},
         }) {
        Common::VecView<float> v;
        if (!c.stdvs.empty()) v.view(c.stdvs);
        EXPECT_EQ(block_spread_floor(floor, v), c.expected) << c.stdvs.size();
    }
}
