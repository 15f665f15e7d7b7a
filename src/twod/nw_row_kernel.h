#pragma once
// The rough alignment's dynamic programme, filled one row at a time. Along a
// row the first sequence's code is fixed, so the substitution scores are a
// contiguous run of a per-code profile, and the vertical terms are contiguous
// loads from the row before. The gap in the first sequence is a serial
// recurrence along the row; the vector builds unroll it into a prefix maximum
// within each vector and a maximum carried from vector to vector. Built three
// times: baseline x86-64 (namespace Generic, the plain cell-by-cell
// recurrence), AVX2 (namespace Avx2) and AVX-512 (namespace Avx512), with
// identical results.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PairAlignment {
namespace Kernels {

/// The step the backtrace takes from a cell.
enum Step : uint8_t { kMatch = 0, kGap2 = 1, kGap1 = 2 };

/// One alignment problem: both code sequences (contiguous), the row-major
/// substitution matrix with the largest magnitude of its entries, and the
/// eight penalties as added (negated costs).
struct NWProblem {
    const int* codes1;
    int n;
    const int* codes2;
    int m;
    const int* scores;
    int cols;
    int maxAbsScore;
    int start1, end1, open1, extend1;
    int start2, end2, open2, extend2;
};

/// Rows i - 1 and i of the programme, indexed by column: the best of the
/// three scores, the larger of the pairing and gap1 scores, and the gap2
/// score. The recurrences read nothing else of the row before.
template <typename Score>
struct NWRows {
    std::vector<Score> best[2], matchGap1[2], gap2[2];
};

/// Working storage of the fill, kept between problems so that it is
/// allocated once per aligner. Everything is sized by the second sequence's
/// length (and the profile by the first sequence's distinct codes too).
struct NWWork {
    // The rows in int sums, and in 64-bit sums for the problems whose sums
    // could leave the int range and for the exact form.
    NWRows<int> rows;
    NWRows<int64_t> wideRows;
    // Steps of the current row, one byte per column, before packing.
    std::vector<uint8_t> rowSteps;
    // For every code c of the first sequence, its profile row r =
    // profileRow[c] (-1 for codes that do not occur), and at
    // profile[r * stride + j] the substitution score of c against column j of
    // the second sequence (entry 0 and the slack are 0).
    std::vector<int> profileRow, profile;
    // The second sequence with kSlack zeros after it, for the matrix lookups
    // when the profile would be too large.
    std::vector<int> codes2;
};

/// Vectors may run up to this many entries past the end of a row; every
/// buffer (the step table included) carries at least that much slack.
constexpr int kSlack = 16;

/// Bytes per row of the step table: four steps per byte.
inline size_t step_row_bytes(int m) { return size_t(m) / 4 + 1; }

/// The step table holds four steps per byte (two bits each, the lowest bits
/// first), row after row, each row starting on a byte. Two bits per cell keep
/// the table of a whole read pair small enough that growing it costs little.
inline size_t step_table_size(int n, int m) { return size_t(n + 1) * step_row_bytes(m) + size_t(kSlack); }

/// Step of cell (i, j) in a table that fill_table filled for a second
/// sequence of length m.
inline Step step_at(const uint8_t* table, int i, int j, int m) {
    return Step((table[size_t(i) * step_row_bytes(m) + size_t(j / 4)] >> (2 * (j % 4))) & 3);
}

#define BV_NW_KERNEL_DECLARATIONS \
    /* Fills the step table (of step_table_size(n, m) bytes) and returns the best score at (n, m), held to the */ \
    /* int range. n, m >= 1. */ \
    int fill_table(const NWProblem& p, NWWork& w, uint8_t* steps); \
    /* The exact form: as fill_table, but in 64-bit sums with the unreachable cells below every sum instead of */ \
    /* at kNoAlignment, so that no score is held at that mark; returns the exact best score at (n, m). */ \
    int64_t fill_table_exact(const NWProblem& p, NWWork& w, uint8_t* steps);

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
