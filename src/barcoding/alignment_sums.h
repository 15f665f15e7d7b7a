#pragma once
// The barcode aligner adds its scores and gap costs in 32-bit sums, and a
// sum at or below -1,000,000,000 means "no alignment"; beyond that range sums
// wrap around and classify reads at random. Only the window bases before the
// barcode (start_gap2 each) make the sums grow with the read window; the rest
// is bounded by the barcode's length. So settings and matrix scores are
// refused before any read when a window long enough to hold the longest
// barcode could leave the range; a longer window fails only the reads that
// fill it beyond what the sums hold.

#include <boost/numeric/ublas/matrix.hpp>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "barcoding/arrangement.h"

namespace Barcoding {

/// The eight gap cost settings of the barcode detector, in the aligner's order.
extern const char* const kGapSettings[8];

/// Throws, naming the setting (or the cell of scoresFile) and its value,
/// when an alignment of a read window of min(window, barcode) bases (the
/// configured window, or as much of it as the longest barcode needs) with a
/// barcode of `barcode` bases could leave the range. gaps holds the eight
/// costs in the order of kGapSettings.
void CheckAlignmentSums(const boost::numeric::ublas::matrix<int>& scores, const std::string& scoresFile,
                        const std::vector<int>& gaps, long long window, long long barcode);

/// The longest read window whose alignment with barcodes of up to `barcode`
/// bases keeps every sum in range, by the rule of CheckAlignmentSums.
class WindowLimit {
public:
    /// Lets every window through.
    WindowLimit() = default;
    WindowLimit(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& gaps, long long barcode);

    /// Throws, naming windowSetting with its value windowSize and the cost
    /// that bounds the limit, when a window of `window` bases is too long.
    void Check(size_t window, const char* windowSetting, int windowSize) const;

    /// INT_MAX when no window is too long.
    long long Bases() const { return bases; }

private:
    long long bases = INT_MAX;
    std::string cause;  // the setting or score that makes the next base too many
};

/// The longest barcode that an arrangement names: the most scores one
/// barcode alignment adds up.
size_t LongestBarcode(const std::vector<Arrangement>& arrangements, const std::map<std::string, std::string>& barcodes);

}  // namespace Barcoding
