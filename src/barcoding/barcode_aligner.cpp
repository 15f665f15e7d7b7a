/*
 * Scores one window of read bases against a list of barcodes. Letters become matrix indices
 * through a 256-entry table built from the alphabet. Each pair is aligned by the inherited
 * NWAlign, with 32-bit sums when AlignmentSums says they fit and with AlignExact otherwise. The
 * raw score is then freed of the leading and trailing window costs and divided by the barcode
 * length, and the aligned window part is cut out of the same path.
 */
#include "barcoding/barcode_aligner.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace Barcoding {

namespace {
// Also the threshold in ScoreAlignments: only a score above it gets a begin index and a found
// sequence.
constexpr float kNoScore = -1e9f;
}

BarcodeAligner::BarcodeAligner(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& gaps,
                               std::string alphabet_)
    : NWAlign(scores, gaps), sums(scores, gaps), base_to_index(256, -1), alphabet(std::move(alphabet_)) {
    // Codes are alphabet positions used as matrix row and column indices, so the alphabet may not
    // have more letters than either dimension.
    if (alphabet.size() > scores.size1() || alphabet.size() > scores.size2())
        throw std::runtime_error("Barcode alignment: the alphabet '" + alphabet + "' has more letters than the " +
                                 std::to_string(scores.size1()) + " x " + std::to_string(scores.size2()) +
                                 " score matrix has rows or columns.");
    // Letters are case-sensitive, a repeated letter takes its last position, and every other byte
    // value keeps -1.
    for (size_t i = 0; i < alphabet.size(); ++i)
        base_to_index[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
}

std::vector<int> BarcodeAligner::BaseToIndex(const std::string& letters) const {
    std::vector<int> codes(letters.size());
    // The unsigned char cast keeps bytes above 127 inside the table's 0 to 255 range.
    for (size_t i = 0; i < letters.size(); ++i) codes[i] = base_to_index[static_cast<unsigned char>(letters[i])];
    return codes;
}

void BarcodeAligner::CheckCodes(const std::vector<int>& codes, const std::string& letters,
                                const std::string& what) const {
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] < 0)
            throw std::runtime_error("Barcode alignment: " + what + " holds the letter '" + std::string(1, letters[i]) +
                                     "', which is not one of " + alphabet + ".");
    }
}

std::vector<BarcodeAlignResult> BarcodeAligner::ScoreAlignments(const std::string& window,
                                                                const std::vector<std::string>& sequences,
                                                                const std::vector<std::string>& ids) {
    const std::vector<int> windowCodes = BaseToIndex(window);
    // The window is converted and checked once, not once per barcode.
    CheckCodes(windowCodes, window, "the read window");
    Common::VecView<int> windowView, barcodeView;
    windowView.view(windowCodes);
    std::vector<BarcodeAlignResult> results;
    results.reserve(sequences.size());
    for (size_t i = 0; i < sequences.size(); ++i) {
        const std::vector<int> codes = BaseToIndex(sequences[i]);
        CheckCodes(codes, sequences[i], "barcode '" + ids[i] + "'");
        barcodeView.view(codes);
        // path is member storage reused across barcodes, so it is emptied before each alignment.
        path.clear();
        // The choice depends only on the two lengths, never on the bases.
        const int64_t raw = sums.Fit(static_cast<long long>(window.size()), static_cast<long long>(codes.size()))
                                ? Align(windowView, barcodeView, path)
                                : AlignExact(windowView, barcodeView, path);
        BarcodeAlignResult result{NormalisedScore(raw, path), -1, "", ids[i]};
        if (result.score > kNoScore) std::tie(result.begin_index, result.foundseq) = AlignedPart(window, path);
        results.push_back(std::move(result));
    }
    return results;
}

float BarcodeAligner::NormalisedScore(int64_t raw, const std::vector<PairAlignment::AlignPos>& path_) const {
    if (raw <= PairAlignment::kNoAlignment) return kNoScore;
    size_t first = 0;
    while (first < path_.size() && path_[first].pos2 == -1) ++first;
    if (first == path_.size()) return kNoScore;
    int lead = 0;
    // Walks back from column first to column 0 and takes the window position of the nearest column
    // holding a window base, or 0 if none does; e.g. columns (0,-1), (1,-1), (2,0) give lead 2.
    for (size_t c = first + 1; c-- > 0;) {
        if (path_[c].pos1 != -1) {
            lead = path_[c].pos1;
            break;
        }
    }
    // last is the last column with a barcode base, and trail counts the columns after it.
    size_t last = path_.size() - 1;
    while (path_[last].pos2 == -1) --last;
    const int trail = static_cast<int>(path_.size() - 1 - last);
    // The stored penalties are negated: subtracting them gives the cost back.
    const int64_t adjusted =
        raw - static_cast<int64_t>(lead) * start_gap2 - static_cast<int64_t>(trail) * end_gap2;
    // Divides by the last barcode column's position plus one; e.g. for columns (0,-1), (1,-1),
    // (2,0), (3,1) with raw 8 and start_gap2 stored as -1, (8 + 2) / 2 gives 5.
    return static_cast<float>(adjusted) / static_cast<float>(path_[last].pos2 + 1);
}

std::pair<int, std::string> BarcodeAligner::AlignedPart(const std::string& window,
                                                        const std::vector<PairAlignment::AlignPos>& path_) const {
    // Only columns pairing a window base with a barcode base set the ends, but gap columns between
    // them stay in the cut; e.g. pairs at window positions 3 and 7 give (3, window.substr(3, 5)).
    int first = -1, last = -1;
    for (const auto& column : path_) {
        if (column.pos1 == -1 || column.pos2 == -1) continue;
        if (first == -1) first = column.pos1;
        last = column.pos1;
    }
    if (first == -1) return {-1, ""};
    return {first, window.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1))};
}

// The int argument is not used.
std::string DebugPrint(const BarcodeAlignResult& result, int) {
    std::ostringstream text;
    text << result.id << " scored " << result.score << ", begin index: " << result.begin_index;
    return text.str();
}

}  // namespace Barcoding
