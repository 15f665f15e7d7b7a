#pragma once
// Pairwise alignment of integer-coded sequences: one alignment column and the
// abstract aligner that the concrete aligners derive from.

#include <vector>

#include "common/vec_view.h"

namespace PairAlignment {

/// One alignment column: index into each sequence, -1 on the side with a gap.
struct AlignPos {
    int pos1;
    int pos2;
};

/// Score of unreachable cells and of an alignment against an empty sequence.
constexpr int kNoAlignment = -1000000000;

class Aligner {
public:
    virtual ~Aligner() = default;
    /// Aligns the two sequences into path and returns the alignment score.
    virtual int Align(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2,
                      std::vector<AlignPos>& path) = 0;
    /// Substitution score of code a against code b.
    virtual int Mismatch(int, int) { return -1; }
};

}  // namespace PairAlignment
