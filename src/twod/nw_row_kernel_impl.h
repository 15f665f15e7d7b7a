// Body of the rough alignment's row fill; included once per instruction set
// with BV_NW_KERNEL_NS naming the namespace. The pairing and second-gap
// scores depend on the row above alone and the backtrace steps on the cell
// alone, so both are filled eight cells per instruction in the AVX2 build;
// the first-gap scores run along the row in a short serial pass between them.

#include <algorithm>
#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "twod/nw_row_kernel.h"

namespace PairAlignment {
namespace Kernels {
namespace BV_NW_KERNEL_NS {
namespace {

// The step the backtrace takes from a cell, from its three scores: ties go to
// the pairing column, then to a gap in the second sequence.
inline uint8_t choose_step(int m, int x, int y) {
    if (x > m) return y > x ? 2 : 1;
    return y > m ? 2 : 0;
}

inline void pair_and_gap2(const NWRow& r, int j, int open2, int extend2) {
    r.curMatch[j] = std::max(std::max(r.prevMatch[j - 1], r.prevGap2[j - 1]), r.prevGap1[j - 1]) + r.scores[r.codes2[j - 1]];
    r.curGap2[j] = std::max(std::max(r.prevMatch[j] + open2, r.prevGap1[j] + open2), r.prevGap2[j] + extend2);
}

#if defined(__AVX2__)
inline __m256i load(const int* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(int* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
#endif

}  // namespace

void fill_row(const NWRow& r) {
    const int m = r.m;
    int j = 1;
#if defined(__AVX2__)
    {
        const __m256i open2 = _mm256_set1_epi32(r.open2), extend2 = _mm256_set1_epi32(r.extend2);
        for (; j + 8 <= m; j += 8) {
            const __m256i diag =
                _mm256_max_epi32(_mm256_max_epi32(load(r.prevMatch + j - 1), load(r.prevGap2 + j - 1)), load(r.prevGap1 + j - 1));
            const __m256i sub = _mm256_i32gather_epi32(r.scores, load(r.codes2 + j - 1), 4);
            store(r.curMatch + j, _mm256_add_epi32(diag, sub));
            const __m256i x = _mm256_max_epi32(_mm256_max_epi32(_mm256_add_epi32(load(r.prevMatch + j), open2),
                                                                _mm256_add_epi32(load(r.prevGap1 + j), open2)),
                                               _mm256_add_epi32(load(r.prevGap2 + j), extend2));
            store(r.curGap2 + j, x);
        }
    }
#endif
    for (; j < m; ++j) pair_and_gap2(r, j, r.open2, r.extend2);
    // The last column pays the second sequence's end penalty for both.
    if (m >= 1) pair_and_gap2(r, m, r.end2, r.end2);

    for (j = 1; j <= m; ++j)
        r.curGap1[j] = std::max(std::max(r.curMatch[j - 1] + r.open1, r.curGap2[j - 1] + r.open1), r.curGap1[j - 1] + r.extend1);

    j = 1;
#if defined(__AVX2__)
    {
        const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
        // Byte 0 of every 32-bit lane to the lane's low four bytes.
        const __m256i firstBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                    0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        for (; j + 8 <= m + 1; j += 8) {
            const __m256i mv = load(r.curMatch + j), xv = load(r.curGap2 + j), yv = load(r.curGap1 + j);
            const __m256i xWins = _mm256_cmpgt_epi32(xv, mv);
            const __m256i best = _mm256_blendv_epi8(mv, xv, xWins);
            const __m256i step = _mm256_blendv_epi8(_mm256_and_si256(xWins, one), two, _mm256_cmpgt_epi32(yv, best));
            const __m256i bytes = _mm256_shuffle_epi8(step, firstBytes);
            const __m128i packed = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(r.steps + j), packed);
        }
    }
#endif
    for (; j <= m; ++j) r.steps[j] = choose_step(r.curMatch[j], r.curGap2[j], r.curGap1[j]);
}

}  // namespace BV_NW_KERNEL_NS
}  // namespace Kernels
}  // namespace PairAlignment
