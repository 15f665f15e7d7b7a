#pragma once
// Global alignment of two code sequences with a substitution matrix and affine
// gap penalties that differ between interior gaps and the overhangs at either
// end of either sequence.
//
// The dynamic programme keeps three scores per cell (ending in a pairing
// column, a gap in the second sequence, a gap in the first), but only two rows
// of them at a time: the backtrace needs nothing but the step each cell would
// take, which depends on that cell's three scores alone, so two bits per cell
// are stored instead of three ints.

#include <boost/numeric/ublas/matrix.hpp>

#include <cstdint>
#include <vector>

#include "common/pair_alignment.h"
#include "twod/nw_row_kernel.h"
#include "twod/work_buffer.h"

namespace PairAlignment {

class NWAlign : public Aligner {
public:
    /// penalties: start_gap1, end_gap1, open_gap1, extend_gap1, start_gap2,
    /// end_gap2, open_gap2, extend_gap2, all positive costs.
    NWAlign(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& penalties);

    int Align(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2,
              std::vector<AlignPos>& path) override;
    /// As Align, but the sums are made in 64 bits and no score is held at
    /// kNoAlignment: the exact score of the best alignment, also where
    /// leading overhangs cost more than that mark. Where Align's sums stay
    /// clear of the mark, both give the same score and path; Align is faster.
    int64_t AlignExact(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2,
                       std::vector<AlignPos>& path);
    int Mismatch(int i, int j) override;

    /// Replaces the eight penalties (same order and sign as the constructor).
    void SetPenalties(const std::vector<int>& penalties);

    const boost::numeric::ublas::matrix<int>& ScoreMatrix() const { return score_matrix; }
    /// Exchanges the step table's storage with `table`, so that a caller can
    /// keep the (large) table from one aligner to the next.
    void SwapStepTable(Basecall2D::WorkVector<uint8_t>& table) { steps.swap(table); }

protected:
    boost::numeric::ublas::matrix<int> score_matrix;
    // Penalties stored negated: the recurrences add them.
    int start_gap2 = 0, end_gap2 = 0, open_gap2 = 0, extend_gap2 = 0;
    int start_gap1 = 0, end_gap1 = 0, open_gap1 = 0, extend_gap1 = 0;

private:
    // Align with one of the kernels' table fills.
    template <typename Score>
    Score align(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2, std::vector<AlignPos>& path,
                Score (*fill)(const Kernels::NWProblem&, Kernels::NWWork&, uint8_t*));
    void backtrace(int n, int m, std::vector<AlignPos>& path) const;

    // Largest magnitude of a score_matrix entry (at most INT_MAX): bounds the
    // scores of the programme, which decides where the fill may regroup sums.
    int max_abs_score = 0;
    // Both sequences, contiguous.
    std::vector<int> codes1, codes2;
    Kernels::NWWork work;
    // Backtrace step of every cell, two bits each, laid out as
    // Kernels::step_table_size describes.
    Basecall2D::WorkVector<uint8_t> steps;
};

}  // namespace PairAlignment
