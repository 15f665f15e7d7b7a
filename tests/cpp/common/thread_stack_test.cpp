#include "common/thread_stack.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>

#include "error_of.h"

namespace {

// What is left below a frame that holds `bytes` more.
size_t LeftBelow(volatile char* keep, size_t bytes) {
    volatile char frame[4096];
    frame[0] = keep[0];
    if (bytes > sizeof(frame)) return LeftBelow(frame, bytes - sizeof(frame));
    return Common::StackLeft();
}

}  // namespace

// Work moved to a new stack finds about the stack it was given (the thread's
// own records take a little of it), every frame takes its share, and what
// the work throws reaches the caller.
TEST(ThreadStack, WorkRunsOnAStackOfTheSizeGivenAndItsFailureComesBack) {
    const size_t size = 8 << 20;
    size_t first = 0, deeper = 0;
    EXPECT_EQ(Common::RunOnNewStack(size, [&] {
                  volatile char start[1] = {0};
                  first = Common::StackLeft();
                  deeper = LeftBelow(start, 64 * 1024);
              }),
              0);
    EXPECT_LE(first, size);
    EXPECT_GT(first, size - size / 4);
    EXPECT_LT(deeper, first - 64 * 1024);
    EXPECT_GT(deeper, first - 256 * 1024);
    // The calling thread's stack is read too.
    EXPECT_GT(Common::StackLeft(), 0u);

    EXPECT_EQ(ErrorOf([] {
                  Common::RunOnNewStack(size, [] { throw std::invalid_argument("failed on its stack"); });
              }),
              "failed on its stack");
}

// A thread that cannot start says why, and the work has not run.
TEST(ThreadStack, AThreadThatCannotStartGivesItsErrorAndRunsNothing) {
    bool ran = false;
    EXPECT_EQ(Common::RunOnNewStack(1, [&] { ran = true; }), EINVAL);
    EXPECT_FALSE(ran);
}
