#include "framework/no_data.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Framework;

// RESET_CHANNEL comes before END_OF_STREAM, which comes before the ends of
// the block's own read; a bare NO_DATA block touches nothing.
TEST(HandleNoData, ResetsOrEndsTheHeldReadsTheFlagsAskFor) {
    const std::map<int, int> channels = {{7, 1}, {3, 0}};
    const struct {
        unsigned int flags;
        const char* calls;
    } cases[] = {
        {NO_DATA, ""},
        {NO_DATA | RESET_CHANNEL | END_OF_STREAM | END_OF_READ, "reset;"},
        {NO_DATA | END_OF_STREAM | NEW_READ, "end 3@0;end 7@1;"},
        {NO_DATA | NEW_READ, "end 7@1;"},
        {NO_DATA | END_OF_READ, "end 7@1;"},
    };
    for (const auto& c : cases) {
        std::string calls;
        const auto endRead = [&](int channel, int slot) {
            calls += "end " + std::to_string(channel) + "@" + std::to_string(slot) + ";";
        };
        HandleNoData(c.flags, 7, channels, [&] { calls += "reset;"; }, endRead);
        EXPECT_EQ(calls, c.calls) << printFlags(c.flags);
    }
}
