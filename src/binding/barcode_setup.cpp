#include "binding/barcode_setup.h"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "barcoding/arrangement_builder.h"
#include "binding/brennvik_py.h"
#include "common/config.h"
#include "common/pair_alignment.h"

namespace {

// The longest barcode that an arrangement names: the most scores one
// barcode alignment adds up.
size_t LongestBarcode(const std::vector<Barcoding::Arrangement>& arrangements, const Barcoding::BarcodeMap& barcodes) {
    size_t longest = 0;
    for (const Barcoding::Arrangement& a : arrangements)
        for (const std::string* name : {&a.barcode1, &a.barcode2})
            if (const auto found = barcodes.find(*name); found != barcodes.end())
                longest = std::max(longest, found->second.size());
    return longest;
}

// The barcode aligner adds up to one score per barcode base in 32-bit
// sums, which must stay above the score that marks an impossible alignment
// and at most the largest int: a score beyond that, summed over the longest
// barcode, would wrap around and classify reads at random.
void CheckScoreSums(const boost::numeric::ublas::matrix<int>& scores, size_t longest, const std::string& path) {
    if (longest == 0) return;
    const long long bases = static_cast<long long>(longest);
    const long long highest = INT_MAX / bases;
    const long long lowest = -((-static_cast<long long>(PairAlignment::kNoAlignment) - 1) / bases);
    const char* const columns = "ACGT";
    for (size_t row = 0; row < scores.size2(); ++row)
        for (size_t column = 0; column < scores.size1(); ++column) {
            const int value = scores(column, row);
            if (value >= lowest && value <= highest) continue;
            throw std::runtime_error(
                "Value " + std::to_string(value) + " in column " + std::string(1, columns[column]) + ", data row " +
                std::to_string(row + 1) + ", of score matrix file '" + path +
                "' is out of range: a barcode alignment adds up to " + std::to_string(longest) +
                " scores (the longest barcode's length) in 32 bits, so a score must lie from " +
                std::to_string(lowest) + " to " + std::to_string(highest) + " (a sum must stay above " +
                std::to_string(PairAlignment::kNoAlignment) + ", which marks an impossible alignment, and at most " +
                std::to_string(INT_MAX) + ").");
        }
}

}  // namespace

void SetupBarcodeDetector(const Common::Config& config, const std::string& node, const std::string& modelPath,
                          Framework::DataBlock& init) {
    const std::string filesKey = "barcode_detector.arrangements_files";
    if (!config.Exists(filesKey)) return;
    const std::string files = config.Get(filesKey).as<std::string>();
    if (files.empty()) return;
    auto loaded = Barcoding::ArrangementBuilder::LoadArrangementsAndBarcodes(files, modelPath);
    // The value is not used, but a configuration with arrangement files must name it.
    config.Get("barcode_detector.score_matrix");
    const std::string matrixPath = modelPath + "/4x4_mismatch_matrix.txt";
    const auto scores = BrennvikPy::Load4x4MismatchMatrix(matrixPath);
    CheckScoreSums(scores, LongestBarcode(loaded.first, loaded.second), matrixPath);
    init[node + ".mismatch_scores"] = scores;
    init[node + ".arrangements"] = std::make_shared<std::vector<Barcoding::Arrangement>>(std::move(loaded.first));
    init[node + ".barcodes"] = std::make_shared<std::map<std::string, std::string>>(std::move(loaded.second));
}
