#include "barcoding/alignment_sums.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "common/pair_alignment.h"

namespace Barcoding {

const char* const kGapSettings[8] = {"start_gap1", "end_gap1", "open_gap1", "extend_gap1",
                                     "start_gap2", "end_gap2", "open_gap2", "extend_gap2"};

namespace {

constexpr int kStartGap2 = 4;
constexpr long long kMark = -static_cast<long long>(PairAlignment::kNoAlignment);

// Of the four gap settings first..first + 3. A negative cost (refused by the
// detector) counts as 0.
AlignmentSums::Dearest DearestGap(const std::vector<int>& gaps, int first) {
    int setting = first;
    for (int i = first + 1; i < first + 4; ++i)
        if (gaps.at(size_t(i)) > gaps.at(size_t(setting))) setting = i;
    return {std::max(0, gaps[size_t(setting)]), setting};
}

std::string SettingText(const char* setting, long long value) {
    return "barcode_detector." + std::string(setting) + " = " + std::to_string(value);
}

std::string CellText(const AlignmentSums::Cell& cell, const std::string& scoresFile) {
    return "Value " + std::to_string(cell.value) + " in column " + std::string(1, "ACGT"[cell.column % 4]) +
           ", data row " + std::to_string(cell.row + 1) + ", of score matrix file '" + scoresFile + "'";
}

}  // namespace

// The bounds of aligning a window of `window` bases with a barcode of
// `barcode` bases (both at least 1). The best alignment pairs at most `pairs`
// bases, and gap costs only lower it. Every score the programme keeps for a
// cell is at least that of one path to it costing at most: all window bases
// but one before the barcode (start_gap2 each), one window base against the
// dearest gap of its group, every barcode base against the dearest gap of
// its group and every pair at the lowest score; only the first part grows
// with the window. Below the mark, every alignment is told from "no
// alignment", and every sum formed (a kept score or the mark, plus one cost)
// stays within 32 bits.
struct AlignmentSums::Sums {
    long long pairs;
    long long parts[4];  // leading window gaps, one dearest window gap, barcode gaps, pairs
    long long worst;

    Sums(const AlignmentSums& a, long long window, long long barcode)
        : pairs(std::min(window, barcode)),
          parts{(window - 1) * a.leading, a.window2.cost, barcode * a.barcode1.cost, pairs * a.lowestLoss},
          worst(parts[0] + parts[1] + parts[2] + parts[3]) {}

    bool TopFits(const AlignmentSums& a) const { return a.highest.value <= INT_MAX / pairs; }
    bool Fits(const AlignmentSums& a) const { return TopFits(a) && worst < kMark; }
    // The part that weighs most: an index into parts.
    int Culprit() const { return int(std::max_element(parts, parts + 4) - parts); }
};

AlignmentSums::AlignmentSums(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& gaps) {
    aligns = scores.size1() > 0 && scores.size2() > 0;
    if (!aligns) return;
    highest = lowest = {scores(0, 0), 0, 0};
    for (size_t row = 0; row < scores.size2(); ++row)
        for (size_t column = 0; column < scores.size1(); ++column) {
            const long long value = scores(column, row);
            if (value > highest.value) highest = {value, column, row};
            if (value < lowest.value) lowest = {value, column, row};
        }
    lowestLoss = std::max(0LL, -lowest.value);
    window2 = DearestGap(gaps, 4);
    barcode1 = DearestGap(gaps, 0);
    leading = std::max(0, gaps.at(kStartGap2));
}

bool AlignmentSums::Fit(long long window, long long barcode) const {
    return !aligns || window <= 0 || barcode <= 0 || Sums(*this, window, barcode).Fits(*this);
}

// The gap setting behind parts[part] of Sums (0 to 2), with its value.
std::string AlignmentSums::GapText(int part) const {
    return part == 0   ? SettingText(kGapSettings[kStartGap2], leading)
           : part == 1 ? SettingText(kGapSettings[window2.setting], window2.cost)
                       : SettingText(kGapSettings[barcode1.setting], barcode1.cost);
}

void AlignmentSums::Check(const std::string& scoresFile, long long window, long long barcode) const {
    // A window shorter than the barcode cannot hold it; a longer one whose
    // sums do not fit is aligned with wider sums.
    const long long judged = std::min(window, barcode);
    if (Fit(judged, barcode)) return;
    const Sums s(*this, judged, barcode);
    if (!s.TopFits(*this))
        throw std::runtime_error(CellText(highest, scoresFile) + " is out of range: a barcode alignment adds up to " +
                                 std::to_string(s.pairs) + " scores (the shorter of the longest barcode, " +
                                 std::to_string(barcode) + " bases, and the larger window size, " +
                                 std::to_string(window) + ") in 32 bits, so a score must be at most " +
                                 std::to_string(INT_MAX / s.pairs) + " (" + std::to_string(INT_MAX) + " over " +
                                 std::to_string(s.pairs) + ").");
    const int culprit = s.Culprit();
    const std::string what = culprit == 3 ? CellText(lowest, scoresFile) : "Invalid setting " + GapText(culprit);
    throw std::runtime_error(
        what + " is out of range: a barcode alignment adds up in 32 bits, at worst, for a read window of " +
        std::to_string(judged) + " bases (the larger window size, or as much of it as the longest barcode needs), " +
        std::to_string(judged - 1) + " costs of a gap before the barcode (" + GapText(0) +
        ") and one of the dearest gap in the window (" + GapText(1) + "), " + std::to_string(barcode) +
        " costs of a gap in the barcode (the longest barcode's length; the dearest is " + GapText(2) + ") and " +
        std::to_string(s.pairs) + " scores (the lowest is " + std::to_string(lowest.value) +
        " in score matrix file '" + scoresFile + "'): " + std::to_string(s.worst) + " in all, which must stay below " +
        std::to_string(kMark) + ", the cost that marks an impossible alignment.");
}

size_t LongestBarcode(const std::vector<Arrangement>& arrangements, const std::map<std::string, std::string>& barcodes) {
    size_t longest = 0;
    for (const Arrangement& a : arrangements)
        for (const std::string* name : {&a.barcode1, &a.barcode2})
            if (const auto found = barcodes.find(*name); found != barcodes.end())
                longest = std::max(longest, found->second.size());
    return longest;
}

}  // namespace Barcoding
