#pragma once
// The index range of an arrangement section: the indices first_index to
// last_index, or the reason the section stands for one arrangement whose
// values are taken literally.

#include <boost/property_tree/ptree_fwd.hpp>
#include <string>

namespace Barcoding {

struct IndexRange {
    bool used = false;       // one arrangement per index from first to last
    bool keysGiven = false;  // the section holds first_index or last_index
    int first = -1;
    int last = -1;
    std::string unusedBecause;  // when not used: what first_index and last_index hold that gives no range
};

/// A key that is missing, or whose value is not an int, reads as -1; the
/// range is used when both ends are at least 0 and last is not below first.
IndexRange ReadIndexRange(const boost::property_tree::ptree& section);

/// The most arrangements one section's range is expanded into: far beyond
/// any barcode set, and a bound on what a mistyped last_index can cost.
constexpr long long MaxRangeArrangements = 100000;

}  // namespace Barcoding
