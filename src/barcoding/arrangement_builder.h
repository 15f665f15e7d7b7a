#pragma once
// Loads arrangement files (INI) and the barcode files they name, expanding
// index ranges, reverse-complement barcode copies and front/rear variants.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "barcoding/arrangement.h"

namespace Barcoding {

using BarcodeMap = std::map<std::string, std::string>;

class ArrangementBuilder {
public:
    struct ArrangementSettings {
        std::string barcodes_filename;
        bool double_barcodes_revcmpl = false;
        bool double_variants_frontrear = false;
        bool append_indicator_fwdbwd = false;
    };

    /// Every file of the whitespace-separated list, taken from directory
    /// (when not empty); a barcode name given by an earlier file keeps its bases.
    static std::pair<std::vector<Arrangement>, BarcodeMap> LoadArrangementsAndBarcodes(std::string files,
                                                                                       std::string directory);
    /// One arrangement file with its barcode file, expanded; each arrangement's
    /// barcodes are checked as it is made, so a range stops at the first
    /// barcode the file lacks.
    static std::pair<std::vector<Arrangement>, BarcodeMap> LoadArrangementsAndBarcodesPerFile(std::string file);
    /// The arrangements of one file, index ranges expanded (at most
    /// MaxRangeArrangements per section), and its loading options.
    static std::pair<std::vector<Arrangement>, ArrangementSettings> ReadArrangementsFile(std::string file);
    /// The barcodes as written, any letters (the loaders check those that
    /// an arrangement names); refuses a file that cannot be opened.
    static BarcodeMap ReadBarcodesFile(std::string file);

    /// value with its one conversion of the index (ReadIndexConversion)
    /// filled with index and %% turned into %; any other % sequence is
    /// refused, as printf would read another argument or type, and so are
    /// widths and precisions above MostIndexPadding and a c conversion of a
    /// multiple of 256 (the character 0). The error names the section and
    /// key the value comes from.
    static std::string ExpandIndex(const std::string& value, int index, const std::string& section,
                                   const std::string& key);
};

std::string DebugPrint(const Arrangement& arrangement);
std::string DebugPrint(const BarcodeMap& barcodes);

}  // namespace Barcoding
