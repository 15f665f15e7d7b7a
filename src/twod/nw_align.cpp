#include "twod/nw_align.h"

#include <algorithm>
#include <iostream>

namespace PairAlignment {

NWAlign::NWAlign(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& penalties)
    : score_matrix(scores) {
    SetPenalties(penalties);
}

void NWAlign::SetPenalties(const std::vector<int>& p) {
    start_gap1 = -p.at(0);
    end_gap1 = -p.at(1);
    open_gap1 = -p.at(2);
    extend_gap1 = -p.at(3);
    start_gap2 = -p.at(4);
    end_gap2 = -p.at(5);
    open_gap2 = -p.at(6);
    extend_gap2 = -p.at(7);
}

int NWAlign::Mismatch(int i, int j) {
    if (i >= 0 && j >= 0 && size_t(i) < score_matrix.size1() && size_t(j) < score_matrix.size2())
        return score_matrix(size_t(i), size_t(j));
    std::clog << "Trying to access mismatch matrix element (" << i << ", " << j << ")!" << std::endl;
    return 0;
}

// The step the backtrace takes from a cell, from its three scores: ties go to
// the pairing column, then to a gap in the second sequence.
static inline uint8_t chooseStep(int m, int x, int y) {
    if (x > m) return y > x ? 2 : 1;
    return y > m ? 2 : 0;
}

// Row i of the programme (1 <= i <= n) from row i - 1. The last column uses the
// end penalty of the second sequence for both opening and extending.
void NWAlign::fillRow(int i, const int* row, const Common::VecView<int>& seq2, int open1, int extend1) {
    const int m = width - 1;
    uint8_t* st = steps.data() + size_t(i) * size_t(width);
    curMatch[0] = kNoAlignment;
    curGap1[0] = kNoAlignment;
    curGap2[0] = prevGap2[0] + start_gap2;
    st[0] = kGap2;
    for (int j = 1; j <= m; ++j) {
        const int open2 = j == m ? end_gap2 : open_gap2;
        const int extend2 = j == m ? end_gap2 : extend_gap2;
        const int diag = std::max(std::max(prevMatch[j - 1], prevGap2[j - 1]), prevGap1[j - 1]);
        const int mv = diag + row[seq2[j - 1]];
        const int xv = std::max(std::max(prevMatch[j] + open2, prevGap1[j] + open2), prevGap2[j] + extend2);
        const int yv = std::max(std::max(curMatch[j - 1] + open1, curGap2[j - 1] + open1), curGap1[j - 1] + extend1);
        curMatch[j] = mv;
        curGap2[j] = xv;
        curGap1[j] = yv;
        st[j] = chooseStep(mv, xv, yv);
    }
}

int NWAlign::Align(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2,
                   std::vector<AlignPos>& path) {
    const int n = int(seq1.size), m = int(seq2.size);
    if (n == 0) {
        path.reserve(path.size() + size_t(m));
        for (int j = 0; j < m; ++j) path.push_back({-1, j});
        return kNoAlignment;
    }
    if (m == 0) {
        for (int i = 0; i < n; ++i) path.push_back({i, -1});
        return kNoAlignment;
    }
    width = m + 1;
    for (auto* v : {&prevMatch, &prevGap2, &prevGap1, &curMatch, &curGap2, &curGap1}) v->assign(size_t(width), 0);
    steps.resize(size_t(n + 1) * size_t(width));

    // Row 0: only leading gaps in the first sequence are reachable.
    prevMatch[0] = prevGap2[0] = prevGap1[0] = 0;
    steps[0] = kMatch;
    for (int j = 1; j <= m; ++j) {
        prevGap1[j] = prevGap1[j - 1] + start_gap1;
        prevMatch[j] = prevGap2[j] = kNoAlignment;
        steps[size_t(j)] = kGap1;
    }
    const size_t cols = score_matrix.size2();
    const int* scores = &score_matrix.data()[0];
    for (int i = 1; i <= n; ++i) {
        const int open1 = i == n ? end_gap1 : open_gap1;
        const int extend1 = i == n ? end_gap1 : extend_gap1;
        fillRow(i, scores + size_t(seq1[i - 1]) * cols, seq2, open1, extend1);
        std::swap(prevMatch, curMatch);
        std::swap(prevGap2, curGap2);
        std::swap(prevGap1, curGap1);
    }
    path.clear();
    path.reserve(size_t(n) + size_t(m));
    backtrace(n, m, path);
    return std::max(std::max(prevMatch[size_t(m)], prevGap2[size_t(m)]), prevGap1[size_t(m)]);
}

// Walks from (n, m) to (0, 0). The first row and column always step along
// themselves, so the walk never leaves the table even when a leading overhang
// costs more than the unreachable score.
void NWAlign::backtrace(int n, int m, std::vector<AlignPos>& path) const {
    int i = n, j = m;
    while (i > 0 || j > 0) {
        const uint8_t step = steps[size_t(i) * size_t(width) + size_t(j)];
        if (step == kMatch) {
            --i;
            --j;
            path.push_back({i, j});
        } else if (step == kGap2) {
            --i;
            path.push_back({i, -1});
        } else {
            --j;
            path.push_back({-1, j});
        }
    }
    std::reverse(path.begin(), path.end());
}

}  // namespace PairAlignment
