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

// The largest cost of one group of four gap settings (first..first + 3) and
// the first setting that holds it. A negative cost (refused by the detector)
// counts as 0.
struct Dearest {
    long long cost;
    int setting;
};

Dearest DearestGap(const std::vector<int>& gaps, int first) {
    int setting = first;
    for (int i = first + 1; i < first + 4; ++i)
        if (gaps.at(size_t(i)) > gaps.at(size_t(setting))) setting = i;
    return {std::max(0, gaps[size_t(setting)]), setting};
}

std::string SettingText(const char* setting, long long value) {
    return "barcode_detector." + std::string(setting) + " = " + std::to_string(value);
}

// A matrix cell: its value and where the file holds it (the matrix is stored
// by column, as the file's columns A, C, G, T).
struct Cell {
    long long value;
    size_t column, row;
};

std::string CellText(const Cell& cell, const std::string& scoresFile) {
    return "Value " + std::to_string(cell.value) + " in column " + std::string(1, "ACGT"[cell.column % 4]) +
           ", data row " + std::to_string(cell.row + 1) + ", of score matrix file '" + scoresFile + "'";
}

// What the sums of one matrix and eight gap costs are made of.
struct Terms {
    Cell highest, lowest;
    long long lowestLoss;  // the lowest score as a cost, 0 when no score is negative
    long long leading;     // start_gap2
    Dearest window2, barcode1;
};

Terms TermsOf(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& gaps) {
    Terms t{};
    t.highest = t.lowest = {scores(0, 0), 0, 0};
    for (size_t row = 0; row < scores.size2(); ++row)
        for (size_t column = 0; column < scores.size1(); ++column) {
            const long long value = scores(column, row);
            if (value > t.highest.value) t.highest = {value, column, row};
            if (value < t.lowest.value) t.lowest = {value, column, row};
        }
    t.lowestLoss = std::max(0LL, -t.lowest.value);
    t.window2 = DearestGap(gaps, 4);
    t.barcode1 = DearestGap(gaps, 0);
    t.leading = std::max(0, gaps.at(kStartGap2));
    return t;
}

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
struct Sums {
    long long pairs;
    long long parts[4];  // leading window gaps, one dearest window gap, barcode gaps, pairs
    long long worst;

    Sums(const Terms& t, long long window, long long barcode)
        : pairs(std::min(window, barcode)),
          parts{(window - 1) * t.leading, t.window2.cost, barcode * t.barcode1.cost, pairs * t.lowestLoss},
          worst(parts[0] + parts[1] + parts[2] + parts[3]) {}

    bool TopFits(const Terms& t) const { return t.highest.value <= INT_MAX / pairs; }
    bool Fits(const Terms& t) const { return TopFits(t) && worst < kMark; }
    // The part that weighs most: an index into parts.
    int Culprit() const { return int(std::max_element(parts, parts + 4) - parts); }
};

// The gap setting behind parts[part] of Sums (0 to 2), with its value.
std::string GapText(const Terms& t, int part) {
    return part == 0   ? SettingText(kGapSettings[kStartGap2], t.leading)
           : part == 1 ? SettingText(kGapSettings[t.window2.setting], t.window2.cost)
                       : SettingText(kGapSettings[t.barcode1.setting], t.barcode1.cost);
}

// Nothing is aligned without a window, a barcode or scores.
bool NothingAligned(const boost::numeric::ublas::matrix<int>& scores, long long window, long long barcode) {
    return window <= 0 || barcode <= 0 || scores.size1() == 0 || scores.size2() == 0;
}

}  // namespace

void CheckAlignmentSums(const boost::numeric::ublas::matrix<int>& scores, const std::string& scoresFile,
                        const std::vector<int>& gaps, long long window, long long barcode) {
    if (NothingAligned(scores, window, barcode)) return;
    const Terms t = TermsOf(scores, gaps);
    // A window shorter than the barcode cannot hold it; reads whose window
    // is longer are judged as they are aligned (WindowLimit).
    const long long judged = std::min(window, barcode);
    const Sums s(t, judged, barcode);
    if (!s.TopFits(t))
        throw std::runtime_error(CellText(t.highest, scoresFile) + " is out of range: a barcode alignment adds up to " +
                                 std::to_string(s.pairs) + " scores (the shorter of the longest barcode, " +
                                 std::to_string(barcode) + " bases, and the larger window size, " +
                                 std::to_string(window) + ") in 32 bits, so a score must be at most " +
                                 std::to_string(INT_MAX / s.pairs) + " (" + std::to_string(INT_MAX) + " over " +
                                 std::to_string(s.pairs) + ").");
    if (s.Fits(t)) return;
    const int culprit = s.Culprit();
    const std::string what =
        culprit == 3 ? CellText(t.lowest, scoresFile) : "Invalid setting " + GapText(t, culprit);
    throw std::runtime_error(
        what + " is out of range: a barcode alignment adds up in 32 bits, at worst, for a read window of " +
        std::to_string(judged) + " bases (the larger window size, or as much of it as the longest barcode needs), " +
        std::to_string(judged - 1) + " costs of a gap before the barcode (" + GapText(t, 0) +
        ") and one of the dearest gap in the window (" + GapText(t, 1) + "), " + std::to_string(barcode) +
        " costs of a gap in the barcode (the longest barcode's length; the dearest is " + GapText(t, 2) + ") and " + std::to_string(s.pairs) +
        " scores (the lowest is " + std::to_string(t.lowest.value) + " in score matrix file '" + scoresFile +
        "'): " + std::to_string(s.worst) + " in all, which must stay below " + std::to_string(kMark) +
        ", the cost that marks an impossible alignment.");
}

WindowLimit::WindowLimit(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& gaps,
                         long long barcode) {
    if (NothingAligned(scores, INT_MAX, barcode)) return;
    const Terms t = TermsOf(scores, gaps);
    if (Sums(t, INT_MAX, barcode).Fits(t)) return;
    // The sums grow with the window: the longest that fits, an empty window
    // always does.
    long long fits = 0, fails = INT_MAX;
    while (fails - fits > 1) {
        const long long middle = fits + (fails - fits) / 2;
        (Sums(t, middle, barcode).Fits(t) ? fits : fails) = middle;
    }
    bases = fits;
    const Sums next(t, fails, barcode);
    const int culprit = next.Culprit();
    cause = !next.TopFits(t) ? "the score matrix's highest score, " + std::to_string(t.highest.value)
            : culprit == 3   ? "the score matrix's lowest score, " + std::to_string(t.lowest.value)
                             : GapText(t, culprit);
}

void WindowLimit::Check(size_t window, const char* windowSetting, int windowSize) const {
    if (window <= static_cast<size_t>(bases)) return;
    throw std::runtime_error("Barcode detection: the read's window of " + std::to_string(window) + " bases (" +
                             SettingText(windowSetting, windowSize) + ") is longer than the " +
                             std::to_string(bases) + " bases a barcode alignment can add up in 32 bits with " + cause +
                             ".");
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
