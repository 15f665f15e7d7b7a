#include "common/thread_stack.h"

#include <pthread.h>
#include <sys/resource.h>

#include <limits>

namespace Common {

namespace {

// What a thread's stack may grow to, when the thread cannot be asked (the
// main thread's is read from /proc, which a host may lack).
size_t StackLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

size_t StackLeft() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return StackLimit();
    void* lowest = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    // The frame address, not a local's: a sanitizer may keep locals on a
    // stack of its own.
    const auto here = reinterpret_cast<size_t>(__builtin_frame_address(0));
    const auto bottom = reinterpret_cast<size_t>(lowest);
    return here > bottom ? here - bottom : 0;
}

size_t NewThreadStack() {
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return StackLimit();
    size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

}  // namespace Common
