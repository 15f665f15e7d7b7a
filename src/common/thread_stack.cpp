#include "common/thread_stack.h"

#include <pthread.h>

#include <stdexcept>

namespace Common {

size_t StackLeft() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        throw std::runtime_error("The stack of the calling thread could not be read.");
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
    if (pthread_getattr_default_np(&attributes) != 0)
        throw std::runtime_error("The stack size of a new thread could not be read.");
    size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

}  // namespace Common
