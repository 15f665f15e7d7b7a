#pragma once
// A barcode arrangement: which barcodes a read carries at its two ends, how
// their scores combine and the names it is reported under.

#include <string>

namespace Barcoding {

struct Arrangement {
    std::string id;
    std::string normalised_id;
    std::string kit;
    std::string barcode1;  // front barcode name, empty for none
    std::string barcode2;  // rear barcode name, empty for none
    std::string scoring_function;
    std::string variant;  // "var1", "var2" or "n/a"
};

/// Reported wherever no arrangement or no barcode was found.
extern const std::string none;

}  // namespace Barcoding
