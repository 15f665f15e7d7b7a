#pragma once
// The barcode aligner adds its scores and gap costs in 32-bit sums, and a
// sum at or below -1,000,000,000 means "no alignment"; beyond that range sums
// wrap around and classify reads at random. Only the window bases before the
// barcode (start_gap2 each) make the sums grow with the read window; the rest
// is bounded by the barcode's length. So settings and matrix scores are
// refused before any read when a window long enough to hold the longest
// barcode could leave the range; an alignment of a longer window that could
// leave it is made with 64-bit sums instead (NWAlign::AlignExact).

#include <boost/numeric/ublas/matrix.hpp>
#include <map>
#include <string>
#include <vector>

#include "barcoding/arrangement.h"

namespace Barcoding {

/// The eight gap cost settings of the barcode detector, in the aligner's order.
extern const char* const kGapSettings[8];

/// What the sums of aligning read windows with barcodes are made of, for one
/// score matrix and eight gap costs (in the order of kGapSettings).
class AlignmentSums {
public:
    AlignmentSums(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& gaps);

    /// Whether every sum of aligning a window of `window` bases with a
    /// barcode of `barcode` bases stays in 32 bits and above the mark of no
    /// alignment. True when nothing is aligned (no window, barcode or scores).
    bool Fit(long long window, long long barcode) const;

    /// Throws, naming the setting (or the cell of scoresFile) and its value,
    /// when an alignment of a read window of min(window, barcode) bases (the
    /// configured window, or as much of it as the longest barcode needs) with
    /// a barcode of `barcode` bases could leave the range.
    void Check(const std::string& scoresFile, long long window, long long barcode) const;

    /// A matrix cell: its value and where the file holds it (the matrix is
    /// stored by column, as the file's columns A, C, G, T).
    struct Cell {
        long long value;
        size_t column, row;
    };
    /// The largest cost of one group of four gap settings and the first
    /// setting that holds it.
    struct Dearest {
        long long cost;
        int setting;
    };

private:
    struct Sums;
    std::string GapText(int part) const;

    bool aligns = false;  // false without scores
    Cell highest{}, lowest{};
    long long lowestLoss = 0;  // the lowest score as a cost, 0 when no score is negative
    long long leading = 0;     // start_gap2
    Dearest window2{}, barcode1{};
};

/// The longest barcode that an arrangement names: the most scores one
/// barcode alignment adds up.
size_t LongestBarcode(const std::vector<Arrangement>& arrangements, const std::map<std::string, std::string>& barcodes);

}  // namespace Barcoding
