#include "common/thread_stack.h"

#include <pthread.h>

#include <cstdint>
#include <exception>

namespace Common {

namespace {

// The lowest address of the calling thread's stack, asked for once per
// thread. Unknown (pthread_getattr_np fails, as it may for the main thread
// of a host without /proc) counts as no room at all: the stack's limit may
// be unlimited, and the work then goes to a thread of a known size.
thread_local bool stackAsked = false;
thread_local uintptr_t stackBottom = 0;

uintptr_t AskStackBottom() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return UINTPTR_MAX;
    void* lowest = nullptr;
    size_t size = 0;
    const int failed = pthread_attr_getstack(&attributes, &lowest, &size);
    pthread_attr_destroy(&attributes);
    return failed ? UINTPTR_MAX : reinterpret_cast<uintptr_t>(lowest);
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
        stackBottom = AskStackBottom();
        stackAsked = true;
    }
    // The frame address, not a local's: a sanitizer may keep locals on a
    // stack of its own.
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > stackBottom ? here - stackBottom : 0;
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
