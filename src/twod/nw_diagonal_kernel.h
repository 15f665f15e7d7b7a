#pragma once
// The rough alignment's dynamic programme, filled one anti-diagonal at a
// time: every cell of an anti-diagonal depends only on the two anti-diagonals
// before it, so a whole anti-diagonal is filled eight cells per instruction
// with no serial pass along it. Built twice: baseline x86-64 (namespace
// Generic) and AVX2 (namespace Avx2), with identical results.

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
    // First-sequence codes times the matrix width, indexed by row i (code of
    // row i at i); second-sequence codes in reverse order.
    std::vector<int> rowBase, reversed2;
    // Anti-diagonals d - 1 and d of the three scores, and d - 2, d - 1 and d
    // of their maximum, each indexed by row.
    std::vector<int> match[2], gap2[2], gap1[2], best[3];
};

/// Vectors may run up to this many entries past the end of an anti-diagonal;
/// every buffer (the step table included) carries that much slack.
constexpr int kSlack = 8;

/// Cells on anti-diagonals before d of an (n + 1) x (m + 1) table.
inline size_t cells_before(int64_t d, int64_t n, int64_t m) {
    auto tri = [](int64_t k) { return k > 0 ? k * (k + 1) / 2 : 0; };
    return size_t(tri(d) - tri(d - m - 1) - tri(d - n - 1) + tri(d - n - m - 2));
}

/// Position of cell (i, j) in the step table: anti-diagonal after
/// anti-diagonal, each in increasing row order.
inline size_t step_index(int i, int j, int n, int m) {
    const int d = i + j;
    return cells_before(d, n, m) + size_t(i - (d > m ? d - m : 0));
}

/// Entries the step table needs for an n x m problem.
inline size_t step_table_size(int n, int m) { return size_t(n + 1) * size_t(m + 1) + size_t(kSlack); }

#define BV_NW_KERNEL_DECLARATIONS \
    /* Fills the step table (laid out as step_index says) and returns the best score at (n, m). n, m >= 1. */ \
    int fill_table(const NWProblem& p, NWWork& w, uint8_t* steps);

namespace Generic {
BV_NW_KERNEL_DECLARATIONS
}
namespace Avx2 {
BV_NW_KERNEL_DECLARATIONS
}
#undef BV_NW_KERNEL_DECLARATIONS

}  // namespace Kernels
}  // namespace PairAlignment
