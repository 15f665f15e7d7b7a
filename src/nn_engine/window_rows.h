#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace BasecallNN {

/// Output rows of a window layer; int division truncating toward zero, so an
/// input a little shorter than one window still yields one row.
/// Summed in 64 bits; a count beyond an int is refused.
inline int window_rows_out(int rowsIn, int winlen, int stride, int padBefore, int padAfter) {
    const int64_t rows = (int64_t(rowsIn) + padBefore + padAfter - winlen) / stride + 1;
    if (rows > std::numeric_limits<int>::max())
        throw std::runtime_error("A window layer over " + std::to_string(rowsIn) + " rows would give " +
                                 std::to_string(rows) + " rows.");
    return int(rows);
}

}  // namespace BasecallNN
