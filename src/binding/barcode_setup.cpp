#include "binding/barcode_setup.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "barcoding/alignment_sums.h"
#include "barcoding/arrangement_builder.h"
#include "binding/brennvik_py.h"
#include "common/config.h"
#include "framework/module_base.h"

namespace {

// The gap costs and the larger window size as configured; false when one
// is missing (the detector then names it).
bool AlignmentSettings(const Common::Config& config, std::vector<int>& gaps, long long& window) {
    for (const char* key : Barcoding::kGapSettings) {
        const std::string name = std::string("barcode_detector.") + key;
        if (!config.Exists(name)) return false;
        gaps.push_back(config.Get(name).as<int>());
    }
    window = 0;
    for (const char* key : {"barcode_detector.front_window_size", "barcode_detector.rear_window_size"}) {
        if (!config.Exists(key)) return false;
        window = std::max(window, static_cast<long long>(config.Get(key).as<int>()));
    }
    return true;
}

}  // namespace

void SetupBarcodeDetector(const Common::Config& config, const std::string& node, const std::string& modelPath,
                          Framework::DataBlock& init) {
    // Without what the module type states, the node only passes reads on.
    if (!Framework::ModuleBase::RegisteredInterface("barcode_detector")->SwitchedOn(config, "barcode_detector")) return;
    const std::string files = config.Get("barcode_detector.arrangements_files").as<std::string>();
    auto loaded = Barcoding::ArrangementBuilder::LoadArrangementsAndBarcodes(files, modelPath);
    // The value is not used, but a configuration with arrangement files must name it.
    config.Get("barcode_detector.score_matrix");
    const std::string matrixPath = modelPath + "/4x4_mismatch_matrix.txt";
    const auto scores = BrennvikPy::Load4x4MismatchMatrix(matrixPath);
    std::vector<int> gaps;
    long long window = 0;
    if (AlignmentSettings(config, gaps, window))
        Barcoding::AlignmentSums(scores, gaps)
            .Check(matrixPath, window, static_cast<long long>(Barcoding::LongestBarcode(loaded.first, loaded.second)));
    init[node + ".mismatch_scores"] = scores;
    init[node + ".arrangements"] = std::make_shared<std::vector<Barcoding::Arrangement>>(std::move(loaded.first));
    init[node + ".barcodes"] = std::make_shared<std::map<std::string, std::string>>(std::move(loaded.second));
}
