#include "barcoding/wide_alignment.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace Barcoding {

namespace {

using PairAlignment::Kernels::kGap1;
using PairAlignment::Kernels::kGap2;
using PairAlignment::Kernels::kMatch;
using PairAlignment::Kernels::Step;

// Stands for "no such alignment". Every sum of an alignment is above it
// (fewer than 2^31 columns of at most 2^31 each), and it takes one cost
// without wrapping before a reachable score wins the comparison.
constexpr int64_t kUnreachable = std::numeric_limits<int64_t>::min() + (int64_t(1) << 32);

// The best scores of the alignments that end in a pairing column, a gap in
// the second sequence and a gap in the first.
struct Cell {
    int64_t match, gap2, gap1;
    int64_t Best() const { return std::max(std::max(match, gap2), gap1); }
    // Ties go to the pairing column, then to a gap in the second sequence.
    Step Backward() const {
        if (gap2 > match) return gap1 > gap2 ? kGap1 : kGap2;
        return gap1 > match ? kGap1 : kMatch;
    }
};

}  // namespace

int64_t AlignIn64Bits(const PairAlignment::Kernels::NWProblem& p, std::vector<PairAlignment::AlignPos>& path) {
    const size_t n = size_t(p.n), m = size_t(p.m), width = m + 1;
    std::vector<uint8_t> steps((n + 1) * width);
    std::vector<Cell> previous(width), row(width);
    // Row 0: the second sequence's leading overhang.
    row[0] = {0, 0, 0};
    for (size_t j = 1; j <= m; ++j) {
        row[j] = {kUnreachable, kUnreachable, row[j - 1].gap1 + p.start1};
        steps[j] = kGap1;
    }
    for (size_t i = 1; i <= n; ++i) {
        std::swap(previous, row);
        // Column 0: the first sequence's leading overhang.
        row[0] = {kUnreachable, previous[0].gap2 + p.start2, kUnreachable};
        steps[i * width] = kGap2;
        // The last row pays the first sequence's end penalty, the last column the second's.
        const int64_t open1 = i == n ? p.end1 : p.open1, extend1 = i == n ? p.end1 : p.extend1;
        const int* scores = p.scores + ptrdiff_t(p.codes1[i - 1]) * p.cols;
        for (size_t j = 1; j <= m; ++j) {
            const int64_t open2 = j == m ? p.end2 : p.open2, extend2 = j == m ? p.end2 : p.extend2;
            const Cell& up = previous[j];
            const Cell& left = row[j - 1];
            row[j] = {previous[j - 1].Best() + scores[p.codes2[j - 1]],
                      std::max(std::max(up.match, up.gap1) + open2, up.gap2 + extend2),
                      std::max(std::max(left.match, left.gap2) + open1, left.gap1 + extend1)};
            steps[i * width + j] = row[j].Backward();
        }
    }
    // From (n, m) back to (0, 0).
    path.clear();
    path.reserve(n + m);
    for (int i = p.n, j = p.m; i > 0 || j > 0;) {
        const Step step = Step(steps[size_t(i) * width + size_t(j)]);
        if (step != kGap1) --i;
        if (step != kGap2) --j;
        path.push_back({step == kGap1 ? -1 : i, step == kGap2 ? -1 : j});
    }
    std::reverse(path.begin(), path.end());
    return row[m].Best();
}

}  // namespace Barcoding
