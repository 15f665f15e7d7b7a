#include "common/thread_stack.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

namespace {

// What is left below a frame that holds `bytes` more.
size_t LeftBelow(volatile char* keep, size_t bytes) {
    volatile char frame[4096];
    frame[0] = keep[0];
    if (bytes > sizeof(frame)) return LeftBelow(frame, bytes - sizeof(frame));
    return Common::StackLeft();
}

}  // namespace

// A new thread starts with about the stack NewThreadStack says (the thread's
// own records take a little of it), and every frame takes its share.
TEST(ThreadStack, ANewThreadHasTheStackSaidAndEveryFrameTakesItsShare) {
    const size_t size = Common::NewThreadStack();
    size_t first = 0, deeper = 0;
    std::thread([&] {
        volatile char start[1] = {0};
        first = Common::StackLeft();
        deeper = LeftBelow(start, 64 * 1024);
    }).join();
    EXPECT_GT(size, 64u * 1024);
    EXPECT_LE(first, size);
    EXPECT_GT(first, size - size / 8);
    EXPECT_LT(deeper, first - 64 * 1024);
    EXPECT_GT(deeper, first - 128 * 1024);
    // The calling thread's stack is read too.
    EXPECT_GT(Common::StackLeft(), 0u);
}
