#pragma once
// Global alignment with 64-bit sums, for barcode alignments whose 32-bit sums
// could pass the mark of no alignment or wrap around (a long read window with
// a dear start_gap2). Same recurrences and the same choice among equal scores
// as PairAlignment::NWAlign, but no score is held at the mark: a cell keeps
// the exact score of its best alignment, so the result is the one NWAlign
// gives wherever its sums stay in range.

#include <cstdint>
#include <vector>

#include "common/pair_alignment.h"
#include "twod/nw_row_kernel.h"

namespace Barcoding {

/// The best score of a global alignment of p's two sequences (n, m >= 1);
/// path receives its columns.
int64_t AlignIn64Bits(const PairAlignment::Kernels::NWProblem& p, std::vector<PairAlignment::AlignPos>& path);

}  // namespace Barcoding
