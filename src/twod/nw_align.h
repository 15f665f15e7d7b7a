#pragma once
// Global alignment of two code sequences with a substitution matrix and affine
// gap penalties that differ between interior gaps and the overhangs at either
// end of either sequence.
//
// The dynamic programme keeps three scores per cell (ending in a pairing
// column, a gap in the second sequence, a gap in the first), but only two rows
// of them at a time: the backtrace needs nothing but the step each cell would
// take, which depends on that cell's three scores alone, so one byte per cell
// is stored instead of three ints.

#include <boost/numeric/ublas/matrix.hpp>

#include <cstdint>
#include <vector>

#include "twod/pair_alignment.h"

namespace PairAlignment {

class NWAlign : public Aligner {
public:
    /// penalties: start_gap1, end_gap1, open_gap1, extend_gap1, start_gap2,
    /// end_gap2, open_gap2, extend_gap2, all positive costs.
    NWAlign(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& penalties);

    int Align(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2,
              std::vector<AlignPos>& path) override;
    int Mismatch(int i, int j) override;

    /// Replaces the eight penalties (same order and sign as the constructor).
    void SetPenalties(const std::vector<int>& penalties);

    const boost::numeric::ublas::matrix<int>& ScoreMatrix() const { return score_matrix; }

protected:
    enum Step : uint8_t { kMatch = 0, kGap2 = 1, kGap1 = 2 };

    boost::numeric::ublas::matrix<int> score_matrix;
    // Penalties stored negated: the recurrences add them.
    int start_gap2 = 0, end_gap2 = 0, open_gap2 = 0, extend_gap2 = 0;
    int start_gap1 = 0, end_gap1 = 0, open_gap1 = 0, extend_gap1 = 0;

private:
    void fillRow(int i, const int* row, const Common::VecView<int>& seq2, int open1, int extend1);
    void backtrace(int n, int m, std::vector<AlignPos>& path) const;

    // Rolling rows of the three score matrices (m + 1 entries each).
    std::vector<int> prevMatch, prevGap2, prevGap1, curMatch, curGap2, curGap1;
    // Backtrace step of every cell, (n + 1) x (m + 1), row-major.
    std::vector<uint8_t> steps;
    int width = 0;
};

}  // namespace PairAlignment
