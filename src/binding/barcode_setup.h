#pragma once
// The barcode tables and the 4 x 4 substitution matrix that a
// "barcode_detector" node receives in the init record.

#include <string>

#include "framework/data_block.h"

namespace Common {
class Config;
}

/// When the configuration names arrangement files: loads them (and their
/// barcode files) from modelPath, and the model directory's
/// "4x4_mismatch_matrix.txt", into node + ".arrangements", ".barcodes" and
/// ".mismatch_scores". Otherwise writes nothing.
void SetupBarcodeDetector(const Common::Config& config, const std::string& node, const std::string& modelPath,
                          Framework::DataBlock& init);
