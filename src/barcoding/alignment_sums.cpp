#include "barcoding/alignment_sums.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "common/pair_alignment.h"

namespace Barcoding {

const char* const kGapSettings[8] = {"start_gap1", "end_gap1", "open_gap1", "extend_gap1",
                                     "start_gap2", "end_gap2", "open_gap2", "extend_gap2"};

namespace {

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

}  // namespace

void CheckAlignmentSums(const boost::numeric::ublas::matrix<int>& scores, const std::string& scoresFile,
                        const std::vector<int>& gaps, long long window, long long barcode) {
    if (window <= 0 || barcode <= 0 || scores.size1() == 0 || scores.size2() == 0) return;
    const long long pairs = std::min(window, barcode);
    Cell highest{scores(0, 0), 0, 0}, lowest = highest;
    for (size_t row = 0; row < scores.size2(); ++row)
        for (size_t column = 0; column < scores.size1(); ++column) {
            const long long value = scores(column, row);
            if (value > highest.value) highest = {value, column, row};
            if (value < lowest.value) lowest = {value, column, row};
        }

    // The best alignment pairs at most `pairs` bases; gap costs only lower it.
    const long long top = INT_MAX / pairs;
    if (highest.value > top)
        throw std::runtime_error(CellText(highest, scoresFile) + " is out of range: a barcode alignment adds up to " +
                                 std::to_string(pairs) + " scores (the shorter of the longest barcode, " +
                                 std::to_string(barcode) + " bases, and the larger window size, " +
                                 std::to_string(window) + ") in 32 bits, so a score must be at most " +
                                 std::to_string(top) + " (" + std::to_string(INT_MAX) + " over " +
                                 std::to_string(pairs) + ").");

    // The worst: every window base and every barcode base against a gap at the
    // dearest cost of its group, and every pair at the lowest score. Below
    // the mark, every alignment is told from "no alignment", and every sum the
    // programme forms (the mark itself plus such costs) stays within 32 bits.
    const Dearest window2 = DearestGap(gaps, 4), barcode1 = DearestGap(gaps, 0);
    const long long lowestLoss = std::max(0LL, -lowest.value);
    const long long parts[3] = {window * window2.cost, barcode * barcode1.cost, pairs * lowestLoss};
    const long long worst = parts[0] + parts[1] + parts[2];
    const long long limit = -static_cast<long long>(PairAlignment::kNoAlignment);
    if (worst < limit) return;
    const int culprit = int(std::max_element(parts, parts + 3) - parts);
    const std::string what =
        culprit == 2 ? CellText(lowest, scoresFile)
                     : "Invalid setting barcode_detector." +
                           std::string(kGapSettings[culprit == 0 ? window2.setting : barcode1.setting]) + " = " +
                           std::to_string(culprit == 0 ? window2.cost : barcode1.cost);
    throw std::runtime_error(
        what + " is out of range: a barcode alignment adds up in 32 bits, at worst, " + std::to_string(window) +
        " costs of a gap in the read window (the larger window size; the dearest is barcode_detector." +
        kGapSettings[window2.setting] + " = " + std::to_string(window2.cost) + "), " + std::to_string(barcode) +
        " costs of a gap in the barcode (the longest barcode's length; the dearest is barcode_detector." +
        kGapSettings[barcode1.setting] + " = " + std::to_string(barcode1.cost) + ") and " + std::to_string(pairs) +
        " scores (the lowest is " + std::to_string(lowest.value) + " in score matrix file '" + scoresFile +
        "'): " + std::to_string(worst) + " in all, which must stay below " + std::to_string(limit) +
        ", the cost that marks an impossible alignment.");
}

}  // namespace Barcoding
