#pragma once
// Aligns a window of read bases against barcodes and rates each alignment by
// a score normalised to the barcode's length, so that the barcode may lie
// anywhere in the window without cost for the window bases around it.

#include <boost/numeric/ublas/matrix.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "barcoding/alignment_sums.h"
#include "common/debug_output.h"
#include "twod/nw_align.h"

namespace Barcoding {

/// One barcode aligned to one window.
struct BarcodeAlignResult {
    float score;           // normalised score; -1e9 means no alignment
    int begin_index;       // window index where the aligned part begins, -1 for none
    std::string foundseq;  // window part aligned to the barcode
    std::string id;
};

class BarcodeAligner : public PairAlignment::NWAlign {
public:
    /// gaps: start_gap1, end_gap1, open_gap1, extend_gap1, start_gap2,
    /// end_gap2, open_gap2, extend_gap2 (positive costs). The read window is
    /// the first sequence, the barcode the second.
    BarcodeAligner(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& gaps,
                   std::string alphabet);

    /// One result per sequence, in input order; ids[i] names sequences[i].
    std::vector<BarcodeAlignResult> ScoreAlignments(const std::string& window,
                                                    const std::vector<std::string>& sequences,
                                                    const std::vector<std::string>& ids);

    /// The code of every character; -1 for characters outside the alphabet.
    std::vector<int> BaseToIndex(const std::string& letters) const;

    /// raw without the cost of the window bases before and after the barcode,
    /// divided by the barcode length; -1e9 for no alignment (raw at or below
    /// the mark).
    float NormalisedScore(int64_t raw, const std::vector<PairAlignment::AlignPos>& path) const;

    /// (begin index, window part) from the first to the last window base paired
    /// with a barcode base; (-1, "") when none is.
    std::pair<int, std::string> AlignedPart(const std::string& window,
                                            const std::vector<PairAlignment::AlignPos>& path) const;

private:
    // Codes index the substitution matrix directly, so a letter outside the
    // alphabet must never reach Align.
    void CheckCodes(const std::vector<int>& codes, const std::string& letters, const std::string& what) const;

    Common::LogSource log{"BarcodeAligner"};
    // Which alignments Align's 32-bit sums hold; the others are made with
    // AlignExact, whose 64-bit sums hold no score at the mark (the score
    // gives back the leading window bases' cost, so it needs their exact sum).
    AlignmentSums sums;
    std::vector<int> base_to_index;
    std::string alphabet;
    std::vector<PairAlignment::AlignPos> path;  // working storage of ScoreAlignments
};

std::string DebugPrint(const BarcodeAlignResult& result, int);

}  // namespace Barcoding
