#pragma once
// How much stack a thread has, and work moved to a thread with a stack of a
// known size: for work that nests one call per step, such as a block
// travelling a chain of modules, on whatever thread calls in.

#include <cstddef>
#include <functional>

namespace Common {

// The bytes of the calling thread's stack below the caller's frame; 0 for a
// thread whose stack cannot be asked for, and for a frame that lies outside
// the thread's stack (on a fiber's or a coroutine's stack the host made):
// then no room is assumed. The thread is asked once; later calls cost two
// comparisons.
size_t StackLeft();

// Runs `work` on a new thread whose stack holds `bytes`, waits for it and
// throws what it threw. Returns 0, or the error number why the thread could
// not start; `work` then has not run.
int RunOnNewStack(size_t bytes, const std::function<void()>& work);

}  // namespace Common
