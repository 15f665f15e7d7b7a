#pragma once
// A failed allocation that says what the memory was for: still a
// std::bad_alloc (Python sees a MemoryError), with a text instead of
// "std::bad_alloc".

#include <new>
#include <stdexcept>
#include <string>

namespace Common {

class OutOfMemory : public std::bad_alloc {
public:
    explicit OutOfMemory(const std::string& text) : text(text) {}
    const char* what() const noexcept override { return text.what(); }

private:
    // Copied without allocating, as an exception must be.
    std::runtime_error text;
};

// Rethrows the std::bad_alloc being handled as an OutOfMemory saying
// `purpose`, unless it already says what it was for.
[[noreturn]] inline void RethrowOutOfMemory(const std::string& purpose) {
    try {
        throw;
    } catch (const OutOfMemory&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemory("Out of memory: " + purpose + ".");
    }
}

}  // namespace Common
