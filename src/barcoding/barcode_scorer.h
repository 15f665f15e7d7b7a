#pragma once
// Decides which barcode arrangement a read carries: aligns the front and rear
// barcodes to the two ends of the read, combines each arrangement's scores and
// returns the arrangements at or above the minimum score, best first, or the
// best one alone as "unclassified".

#include <map>
#include <string>
#include <vector>

#include "barcoding/arrangement.h"
#include "barcoding/barcode_aligner.h"
#include "common/debug_output.h"

namespace Barcoding {

/// A barcode as found at one end of a read.
struct BarcodeDetectResult {
    std::string id;
    std::string refseq;    // the barcode's sequence
    std::string foundseq;  // the window part aligned to it
    float score;
    int begin_index;  // in the searched window, -1 for none
};

/// One arrangement's verdict for one read.
struct ArrangementDetectResult {
    std::string id;
    std::string normalised_id;
    std::string kit;
    std::string variant;
    float score;
    BarcodeDetectResult front;
    BarcodeDetectResult rear;
};

/// Stands for the missing barcode of an arrangement with one barcode or none.
extern const BarcodeDetectResult emptyBarcodeResult;

class BarcodeScorer {
public:
    BarcodeScorer(const std::vector<Arrangement>& arrangements, const std::map<std::string, std::string>& barcodes,
                  float min_score, int front_window_size, int rear_window_size, const BarcodeAligner& aligner);

    /// One result per front barcode, best first.
    std::vector<BarcodeDetectResult> InspectFront(const std::string& front);
    /// One result per rear barcode of the arrangements the front results allow, in list order.
    std::vector<BarcodeDetectResult> InspectRear(const std::string& rear,
                                                 const std::vector<BarcodeDetectResult>& front_results);
    std::vector<ArrangementDetectResult> InspectRearAndFinalise(const std::string& rear,
                                                                const std::vector<BarcodeDetectResult>& front_results);
    float CombineScores(const ArrangementDetectResult& result, const Arrangement& arrangement) const;

private:
    const std::string& Sequence(const std::string& id);
    std::vector<std::string> Sequences(const std::vector<std::string>& ids);
    std::vector<BarcodeDetectResult> Detect(const std::string& window, const std::vector<std::string>& ids,
                                            const std::vector<std::string>& seqs, bool sorted);

    Common::LogSource log{"BarcodeScorer"};
    std::vector<Arrangement> arrangements;
    std::map<std::string, std::string> barcodes;
    float min_score;
    int front_window_size;
    int rear_window_size;
    BarcodeAligner aligner;
    std::vector<std::string> front_ids;
    std::vector<std::string> front_seqs;
};

std::string DebugPrint(const BarcodeDetectResult& result, int);
std::string DebugPrint(const ArrangementDetectResult& result);

}  // namespace Barcoding
