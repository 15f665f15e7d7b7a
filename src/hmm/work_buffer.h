#pragma once
// Resizing of work buffers whose content is rewritten on every use.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace BasecallHMM {

/// Gives buffer n elements. Growing never copies the old content, and leaves
/// half again as much room, so that the slightly longer blocks that follow do
/// not move (and first-touch) the buffer again and again.
template <typename T, typename A>
void resize_work_buffer(std::vector<T, A>& buffer, size_t n) {
    if (n > buffer.capacity()) {
        const size_t room = std::max(n, buffer.capacity() + buffer.capacity() / 2);
        buffer.clear();
        buffer.reserve(room);
    }
    buffer.resize(n);
}

}  // namespace BasecallHMM
