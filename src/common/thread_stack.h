#pragma once
// How much stack a thread has: for work that nests one call per step, such
// as a block travelling a chain of modules.

#include <cstddef>

namespace Common {

// The bytes of the calling thread's stack below the caller's frame; where
// the thread cannot be asked, the limit a stack may grow to.
size_t StackLeft();

// The stack size of a thread started with the default attributes, as the
// thread pool's jobs are (std::async).
size_t NewThreadStack();

}  // namespace Common
