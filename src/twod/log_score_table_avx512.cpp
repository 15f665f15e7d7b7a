// AVX-512 build of the table lookup of LogScore: sixteen values per step, one
// gather from the table; values above 1 take LogScore itself.

#include <immintrin.h>

#include "twod/log_score_table.h"
#include "twod/viterbi_2d.h"

namespace Basecall2D {
namespace Kernels {
namespace Avx512 {

void log_scores(const LogScoreTable::Table& table, const float* p, int n, int32_t* out) {
    const __m512 floor = _mm512_set1_ps(1e-10f), one = _mm512_set1_ps(1.0f);
    const __m512i first = _mm512_set1_epi32(int(table.first));
    const __m512i scoreMask = _mm512_set1_epi32(int(LogScoreTable::kScoreMask));
    const __m512i offsetMask = _mm512_set1_epi32(int(LogScoreTable::kOffsetMask));
    const __m512i floorScore = _mm512_set1_epi32(LogScore(1e-10f));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        // max takes its second operand when the first is not a number. (The
        // zero-masking forms keep every lane; they only spare the compiler
        // an undefined source register.)
        const __m512 q = _mm512_maskz_max_ps(0xffff, _mm512_loadu_ps(p + i), floor);
        // Most states of a posterior row lie at or below the floor: a vector
        // of them needs no table.
        if (!_mm512_cmp_ps_mask(q, floor, _CMP_GT_OQ)) {
            _mm512_storeu_si512(out + i, floorScore);
            continue;
        }
        const __m512i qb = _mm512_castps_si512(q);
        const __m512i b = _mm512_sub_epi32(_mm512_maskz_srli_epi32(0xffff, qb, LogScoreTable::kShift), first);
        const __mmask16 inTable = _mm512_cmp_ps_mask(q, one, _CMP_LE_OQ);
        const __m512i e = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inTable, b, table.entry, 4);
        const __m512i start = _mm512_sub_epi32(_mm512_setzero_si512(), _mm512_and_si512(e, scoreMask));
        const __mmask16 up = _mm512_cmpge_epu32_mask(_mm512_and_si512(qb, offsetMask),
                                                     _mm512_maskz_srli_epi32(0xffff, e, LogScoreTable::kScoreBits));
        _mm512_storeu_si512(out + i, _mm512_mask_add_epi32(start, up & inTable, start, _mm512_set1_epi32(1)));
        if (inTable != 0xffff)
            for (int j = 0; j < 16; ++j)
                if (!(inTable >> j & 1)) out[i + j] = LogScore(p[i + j]);
    }
    Generic::log_scores(table, p + i, n - i, out + i);
}

}  // namespace Avx512
}  // namespace Kernels
}  // namespace Basecall2D
