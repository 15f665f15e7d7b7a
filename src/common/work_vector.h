#pragma once
// Storage for work buffers whose every entry is written before it is read:
// growing one leaves the new entries as they are instead of zeroing them, so
// a resize costs no pass over memory that is about to be overwritten.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "common/allocator.h"

namespace Common {

template <typename T, size_t Align = 32>
struct WorkAllocator : Allocator<T, Align> {
    template <typename U>
    struct rebind {
        using other = WorkAllocator<U, Align>;
    };
    WorkAllocator() noexcept = default;
    template <typename U>
    WorkAllocator(const WorkAllocator<U, Align>&) noexcept {}

    /// Default-initialises: nothing is written for trivial types.
    template <typename U>
    void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <typename T, typename U, size_t A>
bool operator==(const WorkAllocator<T, A>&, const WorkAllocator<U, A>&) { return true; }
template <typename T, typename U, size_t A>
bool operator!=(const WorkAllocator<T, A>&, const WorkAllocator<U, A>&) { return false; }

/// A vector over WorkAllocator: resize leaves new entries unwritten.
template <typename T>
using WorkVector = std::vector<T, WorkAllocator<T>>;

}  // namespace Common
