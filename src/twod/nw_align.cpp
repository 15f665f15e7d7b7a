/*
 * Aligns two code sequences globally, with table fills chosen at run time for the processor. The
 * constructor records the substitution matrix, its largest entry magnitude and the negated
 * penalties. Align and AlignExact each pick the widest available fill, with int or 64-bit sums,
 * and pass it to align. align handles empty sequences, sizes the step table, copies both sequences
 * into contiguous buffers, runs the fill and rebuilds the path with backtrace. The step table,
 * working storage and code buffers are members reused from call to call.
 */
#include "twod/nw_align.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "common/cpu_dispatch.h"

namespace PairAlignment {

NWAlign::NWAlign(const boost::numeric::ublas::matrix<int>& scores, const std::vector<int>& penalties)
    : score_matrix(scores) {
    int64_t largest = 0;
    // Magnitudes are taken in 64 bits because the magnitude of INT_MIN does not fit an int; the
    // result is then clamped to INT_MAX.
    for (const int s : score_matrix.data()) largest = std::max(largest, std::abs(int64_t(s)));
    max_abs_score = int(std::min<int64_t>(largest, INT_MAX));
    SetPenalties(penalties);
}

void NWAlign::SetPenalties(const std::vector<int>& p) {
    // at() throws std::out_of_range on a vector shorter than eight, after the fields before the
    // missing entry are already set.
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
    // Out-of-range indices, negative ones included, are logged and score zero instead of reading
    // outside the matrix.
    std::clog << "Trying to access mismatch matrix element (" << i << ", " << j << ")!" << std::endl;
    return 0;
}

namespace {

// The build of a table fill for the widest instruction set the processor has.
template <typename Fill>
Fill widest(Fill avx512, Fill avx2, Fill generic) {
    // AVX-512 is preferred, then AVX2 with FMA, then the baseline build.
    return Common::cpu_has_avx512() ? avx512 : Common::cpu_has_avx2_fma() ? avx2 : generic;
}

}  // namespace

int NWAlign::Align(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2,
                   std::vector<AlignPos>& path) {
    return align(seq1, seq2, path,
                 widest(&Kernels::Avx512::fill_table, &Kernels::Avx2::fill_table, &Kernels::Generic::fill_table));
}

int64_t NWAlign::AlignExact(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2,
                            std::vector<AlignPos>& path) {
    return align(seq1, seq2, path,
                 widest(&Kernels::Avx512::fill_table_exact, &Kernels::Avx2::fill_table_exact,
                        &Kernels::Generic::fill_table_exact));
}

template <typename Score>
Score NWAlign::align(const Common::VecView<int>& seq1, const Common::VecView<int>& seq2, std::vector<AlignPos>& path,
                     Score (*fill)(const Kernels::NWProblem&, Kernels::NWWork&, uint8_t*)) {
    const int n = int(seq1.size), m = int(seq2.size);
    if (n == 0) {
        // Every element of seq2 is appended as a gap against seq1 (-1), and whatever path already
        // holds is kept.
        path.reserve(path.size() + size_t(m));
        for (int j = 0; j < m; ++j) path.push_back({-1, j});
        return kNoAlignment;
    }
    if (m == 0) {
        for (int i = 0; i < n; ++i) path.push_back({i, -1});
        return kNoAlignment;
    }
    const size_t cells = Kernels::step_table_size(n, m);
    if (cells > steps.capacity()) {
        // Nothing to carry over. A quarter to spare, because fresh pages cost
        // more to touch than the fill itself and read pairs vary in length.
        steps.clear();
        // For example, 1000 cells reserve 1250, so a later pair needing 1200 reuses the storage
        // without reallocating.
        steps.reserve(cells + cells / 4);
    }
    steps.resize(cells);
    // The fill reads plain pointers, so both views are copied into contiguous member buffers.
    codes1.assign(seq1.begin(), seq1.end());
    codes2.assign(seq2.begin(), seq2.end());
    const Kernels::NWProblem problem{codes1.data(), n, codes2.data(), m, &score_matrix.data()[0], int(score_matrix.size2()),
                                     max_abs_score,
                                     start_gap1, end_gap1, open_gap1, extend_gap1,
                                     start_gap2, end_gap2, open_gap2, extend_gap2};
    const Score score = fill(problem, work, steps.data());
    path.clear();
    // Each backtrace step consumes at least one element of either sequence, so the path never
    // exceeds n + m entries.
    path.reserve(size_t(n) + size_t(m));
    backtrace(n, m, path);
    return score;
}

// Walks from (n, m) to (0, 0). The first row and column always step along
// themselves, so the walk never leaves the table even when a leading overhang
// costs more than the unreachable score.
void NWAlign::backtrace(int n, int m, std::vector<AlignPos>& path) const {
    int i = n, j = m;
    while (i > 0 || j > 0) {
        const Kernels::Step step = Kernels::step_at(steps.data(), i, j, m);
        // A match consumes one element of each sequence, a gap in the second only an element of
        // seq1, and any other step only an element of seq2.
        if (step == Kernels::kMatch) {
            --i;
            --j;
            path.push_back({i, j});
        } else if (step == Kernels::kGap2) {
            --i;
            path.push_back({i, -1});
        } else {
            --j;
            path.push_back({-1, j});
        }
    }
    // Steps are pushed from the end back to the start; reversing puts the path in order of
    // increasing positions.
    std::reverse(path.begin(), path.end());
}

}  // namespace PairAlignment
