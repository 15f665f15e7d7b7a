#pragma once
// One row of the rough alignment's dynamic programme, built twice: baseline
// x86-64 (namespace Generic) and AVX2 (namespace Avx2), with identical results.

#include <cstdint>

namespace PairAlignment {
namespace Kernels {

struct NWRow {
    // Row i - 1 and row i of the three scores (pairing column, gap in the
    // second sequence, gap in the first); entry 0 of row i is already set.
    const int* prevMatch;
    const int* prevGap2;
    const int* prevGap1;
    int* curMatch;
    int* curGap2;
    int* curGap1;
    const int* scores;  // substitution scores of the row's code of sequence 1
    const int* codes2;  // sequence 2, m codes
    uint8_t* steps;     // backtrace steps of the row; entry 0 already set
    int m;
    int open2, extend2, end2, open1, extend1;
};

#define BV_NW_KERNEL_DECLARATIONS \
    /* Fills entries 1 .. m of the row and its backtrace steps. */ \
    void fill_row(const NWRow& r);

namespace Generic {
BV_NW_KERNEL_DECLARATIONS
}
namespace Avx2 {
BV_NW_KERNEL_DECLARATIONS
}
#undef BV_NW_KERNEL_DECLARATIONS

}  // namespace Kernels
}  // namespace PairAlignment
