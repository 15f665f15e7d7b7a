/*
 * Supplies std::vector with memory from posix_memalign at a power-of-two alignment of at least a
 * pointer's size, rounding each request up to a whole multiple of that alignment. Instances hold
 * no state, so any two of them compare equal and memory from one may be freed by another.
 */
#pragma once
// Aligned allocator for std::vector buffers that vectorised kernels stream
// through; every block's byte size is a whole multiple of the alignment.

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace Common {

template <typename T, size_t Align>
struct Allocator {
    static_assert(Align >= sizeof(void*) && (Align & (Align - 1)) == 0, "alignment must be a power of two");
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = Allocator<U, Align>;
    };

    Allocator() noexcept = default;
    template <typename U>
    Allocator(const Allocator<U, Align>&) noexcept {}

    T* allocate(size_t n) {
        // A request for zero elements returns nullptr, which deallocate skips.
        if (n == 0) return nullptr;
        if (n > max_size()) throw std::bad_alloc();
        return static_cast<T*>(raw_alloc(n * sizeof(T)));
    }

    void deallocate(T* p, size_t) noexcept {
        if (p) free(p);
    }

    static void* raw_alloc(size_t bytes) {
        // For example, 100 bytes at Align 64 rounds down to 64 and then up to 128. The check
        // before adding keeps the sum from wrapping past the size_t maximum.
        size_t rounded = (bytes / Align) * Align;
        if (bytes % Align != 0) {
            if (rounded > std::numeric_limits<size_t>::max() - Align) throw std::bad_alloc();
            rounded += Align;
        }
        void* p = nullptr;
        if (posix_memalign(&p, Align, rounded) != 0 || p == nullptr) throw std::bad_alloc();
        return p;
    }

    size_t max_size() const noexcept { return std::numeric_limits<size_t>::max() / sizeof(T); }
};

template <typename T, typename U, size_t A>
bool operator==(const Allocator<T, A>&, const Allocator<U, A>&) { return true; }
template <typename T, typename U, size_t A>
bool operator!=(const Allocator<T, A>&, const Allocator<U, A>&) { return false; }

}  // namespace Common
