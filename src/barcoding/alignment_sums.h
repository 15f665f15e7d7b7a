#pragma once
// The barcode aligner adds its scores and gap costs in 32-bit sums, and a
// sum at or below -1,000,000,000 means "no alignment". The settings and
// matrix scores for which a sum could leave that range are refused before
// any read: beyond it sums wrap around and classify reads at random.

#include <boost/numeric/ublas/matrix.hpp>
#include <string>
#include <vector>

namespace Barcoding {

/// The eight gap cost settings of the barcode detector, in the aligner's order.
extern const char* const kGapSettings[8];

/// Throws, naming the setting (or the cell of scoresFile) and its value,
/// when an alignment of a read window of up to `window` bases and a barcode
/// of up to `barcode` bases could leave the range: at most
/// min(window, barcode) scores of `scores` and, at worst, `window` costs of
/// a gap in the window and `barcode` costs of a gap in the barcode are added
/// up. gaps holds the eight costs in the order of kGapSettings.
void CheckAlignmentSums(const boost::numeric::ublas::matrix<int>& scores, const std::string& scoresFile,
                        const std::vector<int>& gaps, long long window, long long barcode);

}  // namespace Barcoding
