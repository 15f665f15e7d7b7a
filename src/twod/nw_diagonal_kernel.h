#pragma once
// The rough alignment's dynamic programme, filled one anti-diagonal at a
// time: every cell of an anti-diagonal depends only on the two anti-diagonals
// before it, so a whole anti-diagonal is filled eight (AVX2) or sixteen
// (AVX-512) cells per instruction with no serial pass along it. Built three
// times: baseline x86-64 (namespace Generic), AVX2 (namespace Avx2) and
// AVX-512 (namespace Avx512), with identical results.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PairAlignment {
namespace Kernels {

/// The step the backtrace takes from a cell.
enum Step : uint8_t { kMatch = 0, kGap2 = 1, kGap1 = 2 };

/// One alignment problem: both code sequences (contiguous), the row-major
/// substitution matrix and the eight penalties as added (negated costs).
struct NWProblem {
    const int* codes1;
    int n;
    const int* codes2;
    int m;
    const int* scores;
    int cols;
    int start1, end1, open1, extend1;
    int start2, end2, open2, extend2;
};

/// Working storage of the fill, kept between problems so that it is
/// allocated once per aligner.
struct NWWork {
    // Entry i: the first sequence's code of row i (code i - 1) times the
    // matrix width. The second sequence's codes in reverse order.
    std::vector<int> rowBase, reversed2;
    // Anti-diagonals d - 1 and d of the three scores, and d - 2, d - 1 and d
    // of their maximum, each indexed by row.
    std::vector<int> match[2], gap2[2], gap1[2], best[3];
    // Steps of the current anti-diagonal, one byte per row, before packing.
    std::vector<uint8_t> diagonalSteps;
    // Byte offset of every anti-diagonal in the step table.
    std::vector<size_t> diagonalStart;
};

/// Vectors may run up to this many entries past the end of an anti-diagonal;
/// every buffer (the step table included) carries at least that much slack.
constexpr int kSlack = 16;

/// The step table holds four steps per byte (two bits each, the lowest bits
/// first), anti-diagonal after anti-diagonal, each anti-diagonal starting on
/// a byte and running in increasing row order. Two bits per cell keep the
/// table of a whole read pair small enough that growing it costs little.
inline size_t step_table_size(int n, int m) {
    return size_t(n + 1) * size_t(m + 1) / 4 + size_t(n) + size_t(m) + 1 + size_t(kSlack);
}

/// Step of cell (i, j) in a table that fill_table filled for sequences of
/// lengths n and m, with w as its working storage.
inline Step step_at(const uint8_t* table, const NWWork& w, int i, int j, int m) {
    const int d = i + j;
    const int k = i - (d > m ? d - m : 0);
    return Step((table[w.diagonalStart[size_t(d)] + size_t(k / 4)] >> (2 * (k % 4))) & 3);
}

#define BV_NW_KERNEL_DECLARATIONS \
    /* Fills the step table (of step_table_size(n, m) bytes) and returns the best score at (n, m). n, m >= 1. */ \
    int fill_table(const NWProblem& p, NWWork& w, uint8_t* steps);

namespace Generic {
BV_NW_KERNEL_DECLARATIONS
}
namespace Avx2 {
BV_NW_KERNEL_DECLARATIONS
}
namespace Avx512 {
BV_NW_KERNEL_DECLARATIONS
}
#undef BV_NW_KERNEL_DECLARATIONS

}  // namespace Kernels
}  // namespace PairAlignment
