/*
 * Checks that Common::edit_distance counts single-character insertions, deletions and
 * substitutions, with empty strings included.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/edit_distance.h"

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
    const struct {
        const char* a;
        const char* b;
        size_t distance;
    } cases[] = {
        {"", "", 0},
        {"", "abc", 3},
        {"abc", "", 3},
        {"basecall_1d_callback", "basecall_1d_callback", 0},
        {"basecall_1d_calback", "basecall_1d_callback", 1},
        {"basecall_1d_callbakc", "basecall_1d_callback", 2},  // a swap is two edits
        {"kitten", "sitting", 3},
        {"flaw", "lawn", 2},
    };
    // Each pair is checked in both orders, so the distance must not depend on argument order.
    for (const auto& c : cases) {
        EXPECT_EQ(Common::edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(Common::edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}
