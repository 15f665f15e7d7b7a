/*
 * Scores each read against the loaded barcode arrangements. The constructor copies the tables and
 * collects the front barcode ids and sequences once. InspectFront aligns them to the read's front
 * window and sorts the results. InspectRearAndFinalise aligns only the rear barcodes the front
 * results allow, pairs each arrangement with its found barcodes, combines their scores and filters
 * them by min_score. Detect is the shared step that turns aligner output into results carrying
 * each barcode's reference sequence.
 */
#include "barcoding/barcode_scorer.h"

#include <algorithm>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

namespace Barcoding {

// Has an empty id, a score of minus infinity and begin index -1. CombineScores takes the other
// barcode's score when one side is this, so an arrangement with no barcodes at all scores minus
// infinity.
const BarcodeDetectResult emptyBarcodeResult{"", "", "", -std::numeric_limits<float>::infinity(), -1};

namespace {

// Ids of the non-empty names, a name equal to the one before it dropped.
void AppendId(std::vector<std::string>& ids, const std::string& name) {
    // Only a repeat of the last id is dropped: barcode1 values A, A, B, A give A, B, A, so A is
    // aligned twice and FindById uses the first.
    if (!name.empty() && (ids.empty() || ids.back() != name)) ids.push_back(name);
}

void CheckWindowSize(int size, const char* key) {
    // Zero is accepted; negative sizes throw.
    if (size < 0)
        throw std::runtime_error(std::string("Invalid setting barcode_detector.") + key + " = " + std::to_string(size) +
                                 ": must be at least 0.");
}

template <class Result>
void SortByScore(std::vector<Result>& results) {
    // Stable and best first, so equal scores keep their input order, which is the arrangement load
    // order.
    std::stable_sort(results.begin(), results.end(),
                     [](const Result& a, const Result& b) { return a.score > b.score; });
}

// Returns the first result with the id, or null when the id was not among the results.
const BarcodeDetectResult* FindById(const std::vector<BarcodeDetectResult>& results, const std::string& id) {
    for (const auto& r : results)
        if (r.id == id) return &r;
    return nullptr;
}

}  // namespace

BarcodeScorer::BarcodeScorer(const std::vector<Arrangement>& arrangements_,
                             const std::map<std::string, std::string>& barcodes_, float min_score_,
                             int front_window_size_, int rear_window_size_, const BarcodeAligner& aligner_)
    : arrangements(arrangements_),
      barcodes(barcodes_),
      min_score(min_score_),
      front_window_size(front_window_size_),
      rear_window_size(rear_window_size_),
      aligner(aligner_) {
    CheckWindowSize(front_window_size, "front_window_size");
    CheckWindowSize(rear_window_size, "rear_window_size");
    // Front ids do not depend on the read, so they and their sequences are computed once; rear ids
    // depend on the front results and are built per read.
    for (const Arrangement& a : arrangements) AppendId(front_ids, a.barcode1);
    front_seqs = Sequences(front_ids);
}

// A barcode the table lacks is aligned as an empty sequence.
const std::string& BarcodeScorer::Sequence(const std::string& id) { return barcodes[id]; }

std::vector<std::string> BarcodeScorer::Sequences(const std::vector<std::string>& ids) {
    std::vector<std::string> seqs;
    seqs.reserve(ids.size());
    for (const auto& id : ids) seqs.push_back(Sequence(id));
    return seqs;
}

std::vector<BarcodeDetectResult> BarcodeScorer::Detect(const std::string& window, const std::vector<std::string>& ids,
                                                       const std::vector<std::string>& seqs, bool sorted) {
    std::vector<BarcodeAlignResult> aligned = aligner.ScoreAlignments(window, seqs, ids);
    if (sorted) SortByScore(aligned);
    std::vector<BarcodeDetectResult> results;
    results.reserve(aligned.size());
    for (auto& a : aligned) {
        log.Log(Common::DeferredOutput([&a] { return DebugPrint(a, 0); }));
        // refseq is looked up in the barcode table by the aligned id.
        results.push_back({a.id, Sequence(a.id), std::move(a.foundseq), a.score, a.begin_index});
    }
    return results;
}

std::vector<BarcodeDetectResult> BarcodeScorer::InspectFront(const std::string& front) {
    // Only the first front_window_size bases are searched.
    const std::string window = front.substr(0, std::min(front.size(), static_cast<size_t>(front_window_size)));
    return Detect(window, front_ids, front_seqs, true);
}

std::vector<BarcodeDetectResult> BarcodeScorer::InspectRear(const std::string& rear,
                                                            const std::vector<BarcodeDetectResult>& front_results) {
    std::set<std::string> found;
    for (const auto& r : front_results) found.insert(r.id);
    std::vector<std::string> rear_ids;
    for (const Arrangement& a : arrangements)
        if (a.barcode1.empty() || found.count(a.barcode1) != 0) AppendId(rear_ids, a.barcode2);
    const size_t size = static_cast<size_t>(rear_window_size);
    // Only the last rear_window_size bases are searched, and the rear results stay in list order
    // for FindById.
    const std::string window = rear.size() > size ? rear.substr(rear.size() - size) : rear;
    return Detect(window, rear_ids, Sequences(rear_ids), false);
}

std::vector<ArrangementDetectResult> BarcodeScorer::InspectRearAndFinalise(
    const std::string& rear, const std::vector<BarcodeDetectResult>& front_results) {
    const std::vector<BarcodeDetectResult> rear_results = InspectRear(rear, front_results);
    std::vector<ArrangementDetectResult> results;
    for (const Arrangement& a : arrangements) {
        const BarcodeDetectResult* front = &emptyBarcodeResult;
        const BarcodeDetectResult* back = &emptyBarcodeResult;
        // An arrangement is dropped when a barcode it names is missing from the results; a barcode
        // it does not name is stood in for by emptyBarcodeResult.
        if (!a.barcode1.empty() && (front = FindById(front_results, a.barcode1)) == nullptr) continue;
        if (!a.barcode2.empty() && (back = FindById(rear_results, a.barcode2)) == nullptr) continue;
        ArrangementDetectResult result{a.id, a.normalised_id, a.kit, a.variant, 0.0f, *front, *back};
        result.score = CombineScores(result, a);
        results.push_back(std::move(result));
    }
    // No arrangement survived, for example when none were loaded; the caller then reports none.
    if (results.empty()) return results;

    // The first of several equally best arrangements, in load order.
    const ArrangementDetectResult best = *std::max_element(
        results.begin(), results.end(),
        [](const ArrangementDetectResult& a, const ArrangementDetectResult& b) { return a.score < b.score; });
    // Removes arrangements below the threshold; a threshold of minus infinity keeps them all.
    results.erase(std::remove_if(results.begin(), results.end(),
                                 [this](const ArrangementDetectResult& r) { return r.score < min_score; }),
                  results.end());
    // With min_score 60 and scores 55 and 40 nothing remains, so the 55 arrangement comes back
    // alone with normalised_id set to "unclassified", while its id, kit, variant and score stay.
    if (results.empty()) {
        ArrangementDetectResult unclassified = best;
        unclassified.normalised_id = "unclassified";
        return {unclassified};
    }
    SortByScore(results);
    return results;
}

// For two barcodes, ADD sums and MAX takes the larger: front 30 and rear 25 give 55 or 30. Any
// other function name throws, but only for arrangements with both barcodes.
float BarcodeScorer::CombineScores(const ArrangementDetectResult& result, const Arrangement& arrangement) const {
    if (result.front.id.empty()) return result.rear.score;
    if (result.rear.id.empty()) return result.front.score;
    if (arrangement.scoring_function == "ADD") return result.front.score + result.rear.score;
    if (arrangement.scoring_function == "MAX") return std::max(result.front.score, result.rear.score);
    throw std::runtime_error("Scoring function can only have values ADD or MAX");
}

std::string DebugPrint(const BarcodeDetectResult& result, int) {
    std::ostringstream text;
    text << result.id << " scored " << result.score << ", begin index: " << result.begin_index;
    return text.str();
}

// Gives a multi-line listing of an arrangement followed by its two barcodes; the detector puts it
// in its log.
std::string DebugPrint(const ArrangementDetectResult& result) {
    std::ostringstream text;
    text << "ID:             " << result.id << "\nnormalised ID:  " << result.normalised_id
         << "\nkit:            " << result.kit << "\nvariant:        " << result.variant
         << "\nscore:          " << result.score << "\nfront barcode:\n"
         << DebugPrint(result.front, 0) << "\nrear barcode:\n"
         << DebugPrint(result.rear, 0);
    return text.str();
}

}  // namespace Barcoding
