#include "binding/barcode_setup.h"

#include <map>
#include <memory>
#include <vector>

#include "barcoding/arrangement_builder.h"
#include "binding/brennvik_py.h"
#include "common/config.h"

void SetupBarcodeDetector(const Common::Config& config, const std::string& node, const std::string& modelPath,
                          Framework::DataBlock& init) {
    const std::string filesKey = "barcode_detector.arrangements_files";
    if (!config.Exists(filesKey)) return;
    const std::string files = config.Get(filesKey).as<std::string>();
    if (files.empty()) return;
    auto loaded = Barcoding::ArrangementBuilder::LoadArrangementsAndBarcodes(files, modelPath);
    // The value is not used, but a configuration with arrangement files must name it.
    config.Get("barcode_detector.score_matrix");
    const auto scores = BrennvikPy::Load4x4MismatchMatrix(modelPath + "/4x4_mismatch_matrix.txt");
    init[node + ".mismatch_scores"] = scores;
    init[node + ".arrangements"] = std::make_shared<std::vector<Barcoding::Arrangement>>(std::move(loaded.first));
    init[node + ".barcodes"] = std::make_shared<std::map<std::string, std::string>>(std::move(loaded.second));
}
