#pragma once

namespace BasecallNN {

/// Output rows of a window layer; int division truncating toward zero, so an
/// input a little shorter than one window still yields one row.
inline int window_rows_out(int rowsIn, int winlen, int stride, int padBefore, int padAfter) {
    return (rowsIn + padBefore + padAfter - winlen) / stride + 1;
}

}  // namespace BasecallNN
