#pragma once
// Aligns two long code sequences piece by piece, so that the alignment tables
// grow with the piece length rather than with the sequences. Consecutive
// pieces meet at a junction column that pairs both sequences; the next piece
// starts at the junction and aligns it again.

#include <boost/numeric/ublas/matrix.hpp>

#include <vector>

#include "twod/nw_align.h"

namespace PairAlignment {

class ChunkedAligner : public Aligner {
public:
    /// penalties as for NWAlign; chunkLength is the target piece length of
    /// the longer sequence, margin the least distance of a junction from the
    /// end of its piece (both at least 1).
    ChunkedAligner(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& penalties,
                   int chunkLength, int margin);

    /// Summed piece scores, or 0 with an empty path when no junction is found.
    int Align(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2,
              std::vector<AlignPos>& path) override;
    int Mismatch(int i, int j) override { return aligner.Mismatch(i, j); }

private:
    int chunk_length;
    int margin;
    NWAlign aligner;
    std::vector<int> gap_penalties;
    std::vector<AlignPos> piecePath;
};

}  // namespace PairAlignment
