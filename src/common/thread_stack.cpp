#include "common/thread_stack.h"

#include <pthread.h>

#include <cstdint>
#include <exception>

namespace Common {

namespace {

// The range of the calling thread's own stack, asked for once per thread.
// Unknown (pthread_getattr_np fails, as it may for the main thread of a host
// without /proc) is an empty range: the stack's limit may be unlimited, and
// the work then goes to a thread of a known size.
struct StackRange {
    uintptr_t lowest = UINTPTR_MAX;
    uintptr_t highest = 0;
};

thread_local bool stackAsked = false;
thread_local StackRange stackRange;

StackRange AskStackRange() {
    StackRange range;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return range;
    void* lowest = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &lowest, &size) == 0) {
        range.lowest = reinterpret_cast<uintptr_t>(lowest);
        range.highest = range.lowest + size;
    }
    pthread_attr_destroy(&attributes);
    return range;
}

struct NewStackWork {
    const std::function<void()>* work;
    std::exception_ptr failure;
};

void* RunWork(void* argument) {
    auto* job = static_cast<NewStackWork*>(argument);
    try {
        (*job->work)();
    } catch (...) {
        job->failure = std::current_exception();
    }
    return nullptr;
}

}  // namespace

size_t StackLeft() {
    if (!stackAsked) {
        stackRange = AskStackRange();
        stackAsked = true;
    }
    // The frame address, not a local's: a sanitizer may keep locals on a
    // stack of its own. A frame outside the thread's stack is on one the
    // host made (a fiber's or a coroutine's), of a size nothing tells: no
    // room is assumed.
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > stackRange.lowest && here < stackRange.highest ? here - stackRange.lowest : 0;
}

int RunOnNewStack(size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) return error;
    error = pthread_attr_setstacksize(&attributes, bytes);
    NewStackWork job{&work, nullptr};
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attributes, &RunWork, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) return error;
    pthread_join(thread, nullptr);
    if (job.failure) std::rethrow_exception(job.failure);
    return 0;
}

}  // namespace Common
