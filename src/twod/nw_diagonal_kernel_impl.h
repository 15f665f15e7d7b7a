// Body of the rough alignment's table fill; included once per instruction set
// with BV_NW_KERNEL_NS naming the namespace. Cell (i, j) lies on
// anti-diagonal d = i + j; its pairing score reads the best score of
// (i - 1, j - 1) on d - 2, its gap scores read (i - 1, j) and (i, j - 1) on
// d - 1. Buffers are indexed by row, so every input of a run of cells along
// d is a contiguous load. Each cell computes exactly the expressions of the
// row-by-row programme, in the same grouping, so scores, steps and ties are
// those of the plain full-table fill.

#include <algorithm>
#include <cstdint>

#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

#include "twod/nw_diagonal_kernel.h"
#include "twod/pair_alignment.h"

namespace PairAlignment {
namespace Kernels {
namespace BV_NW_KERNEL_NS {
namespace {

// The step the backtrace takes from a cell, from its three scores: ties go to
// the pairing column, then to a gap in the second sequence.
inline uint8_t choose_step(int m, int x, int y) {
    if (x > m) return y > x ? kGap1 : kGap2;
    return y > m ? kGap1 : kMatch;
}

// The three anti-diagonals in use: d - 2 (best scores only), d - 1 and d.
struct Diagonals {
    const int* best2;
    const int* match1;
    const int* gap2_1;
    const int* gap1_1;
    int* match0;
    int* gap2_0;
    int* gap1_0;
    int* best0;
    uint8_t* steps;  // steps of anti-diagonal d, one byte per row
    // Row i pairs with entry shift2 + i of the reversed second sequence.
    const int* codes2;
    int shift2;
};

inline void fill_cell(const NWProblem& p, const NWWork& w, const Diagonals& g, int i, int open1, int extend1,
                      int open2, int extend2) {
    const int s = p.scores[w.rowBase[size_t(i)] + g.codes2[g.shift2 + i]];
    const int mv = g.best2[i - 1] + s;
    const int xv = std::max(std::max(g.match1[i - 1] + open2, g.gap1_1[i - 1] + open2), g.gap2_1[i - 1] + extend2);
    const int yv = std::max(std::max(g.match1[i] + open1, g.gap2_1[i] + open1), g.gap1_1[i] + extend1);
    g.match0[i] = mv;
    g.gap2_0[i] = xv;
    g.gap1_0[i] = yv;
    g.best0[i] = std::max(std::max(mv, xv), yv);
    g.steps[i] = choose_step(mv, xv, yv);
}

#if defined(__AVX512F__)
#define BV_NW_VECTOR 1
// Sixteen cells per instruction; compares give mask registers.
struct Lanes {
    using V = __m512i;
    static constexpr int kWidth = 16;
    static V load(const int* p) { return _mm512_loadu_si512(p); }
    static void store(int* p, V v) { _mm512_storeu_si512(p, v); }
    static V set1(int x) { return _mm512_set1_epi32(x); }
    static V add(V a, V b) { return _mm512_add_epi32(a, b); }
    // (The masked forms with every lane kept only spare the compiler an
    // undefined source register.)
    static V max(V a, V b) { return _mm512_maskz_max_epi32(0xffff, a, b); }
    static V gather(const int* base, V index) {
        return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff, index, base, 4);
    }
    // The steps of the lanes as bytes: 1 where x beats the pairing score, 2
    // where y beats both.
    static void store_steps(uint8_t* out, V mv, V xv, V yv, V bestXM) {
        const V step = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(_mm512_cmpgt_epi32_mask(xv, mv), set1(1)),
                                             _mm512_cmpgt_epi32_mask(yv, bestXM), set1(2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_maskz_cvtepi32_epi8(0xffff, step));
    }
    // Four steps per byte: 4 * kWidth one-byte steps at in to kWidth bytes.
    static void pack(const uint8_t* in, uint8_t* out) {
        // Pairs of steps to s0 + 4 s1 in 16 bits, pairs of those to
        // s0 + 4 s1 + 16 s2 + 64 s3 in 32 bits, then byte 0 of every lane.
        const V quads = _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_loadu_si512(in), _mm512_set1_epi16(4 << 8 | 1)),
                                          _mm512_set1_epi32(16 << 16 | 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_maskz_cvtepi32_epi8(0xffff, quads));
    }
};
#elif defined(__AVX2__)
#define BV_NW_VECTOR 1
// Eight cells per instruction; compares give all-ones lanes.
struct Lanes {
    using V = __m256i;
    static constexpr int kWidth = 8;
    static V load(const int* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(int* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V set1(int x) { return _mm256_set1_epi32(x); }
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V max(V a, V b) { return _mm256_max_epi32(a, b); }
    static V gather(const int* base, V index) { return _mm256_i32gather_epi32(base, index, 4); }
    // Byte 0 of every 32-bit lane to the lane's low four bytes.
    static V first_bytes(V v) {
        return _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                       0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    }
    static void store_low_bytes(uint8_t* out, V v) {
        const V bytes = first_bytes(v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                         _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
    }
    static void store_steps(uint8_t* out, V mv, V xv, V yv, V bestXM) {
        const V xWins = _mm256_cmpgt_epi32(xv, mv);
        store_low_bytes(out, _mm256_blendv_epi8(_mm256_and_si256(xWins, set1(1)), set1(2), _mm256_cmpgt_epi32(yv, bestXM)));
    }
    // As in the AVX-512 build, with a shuffle for the final narrowing.
    static void pack(const uint8_t* in, uint8_t* out) {
        const V bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        store_low_bytes(out, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, _mm256_set1_epi16(4 << 8 | 1)),
                                               _mm256_set1_epi32(16 << 16 | 1)));
    }
};
#endif
#if defined(BV_NW_VECTOR)
static_assert(Lanes::kWidth <= kSlack, "buffers need a vector's slack");
#endif

// Rows lo .. hi of anti-diagonal d with the interior penalties. The vector
// builds may run up to kWidth - 1 rows past hi; those lanes read and write
// only slack or entries that are rewritten before anything reads them.
inline void fill_run(const NWProblem& p, const NWWork& w, const Diagonals& g, int lo, int hi) {
    int i = lo;
#if defined(BV_NW_VECTOR)
    using L = Lanes;
    const L::V open1 = L::set1(p.open1), extend1 = L::set1(p.extend1);
    const L::V open2 = L::set1(p.open2), extend2 = L::set1(p.extend2);
    const int* rowBase = w.rowBase.data();
    for (; i <= hi; i += L::kWidth) {
        const L::V index = L::add(L::load(rowBase + i), L::load(g.codes2 + (g.shift2 + i)));
        const L::V mv = L::add(L::load(g.best2 + i - 1), L::gather(p.scores, index));
        const L::V xv = L::max(L::max(L::add(L::load(g.match1 + i - 1), open2), L::add(L::load(g.gap1_1 + i - 1), open2)),
                               L::add(L::load(g.gap2_1 + i - 1), extend2));
        const L::V yv = L::max(L::max(L::add(L::load(g.match1 + i), open1), L::add(L::load(g.gap2_1 + i), open1)),
                               L::add(L::load(g.gap1_1 + i), extend1));
        L::store(g.match0 + i, mv);
        L::store(g.gap2_0 + i, xv);
        L::store(g.gap1_0 + i, yv);
        const L::V bestXM = L::max(mv, xv);
        L::store(g.best0 + i, L::max(bestXM, yv));
        L::store_steps(g.steps + i, mv, xv, yv, bestXM);
    }
#endif
    for (; i <= hi; ++i) fill_cell(p, w, g, i, p.open1, p.extend1, p.open2, p.extend2);
}

// Packs the one-byte steps of rows first .. last into two bits each at out.
// The vector builds write whole kWidth-byte words, up to kWidth - 1 bytes
// past the packed run; those are slack or belong to later anti-diagonals.
inline void pack_steps(const uint8_t* steps, int first, int last, uint8_t* out) {
    const int count = last - first + 1;
    int k = 0;
    const uint8_t* in = steps + first;
#if defined(BV_NW_VECTOR)
    for (; k < count; k += 4 * Lanes::kWidth) Lanes::pack(in + k, out + k / 4);
#endif
    for (; k < count; k += 4) {
        uint8_t byte = 0;
        for (int b = 0; b < 4 && k + b < count; ++b) byte = uint8_t(byte | in[k + b] << (2 * b));
        out[k / 4] = byte;
    }
}

void prepare(const NWProblem& p, NWWork& w) {
    const size_t rows = size_t(p.n) + 1 + kSlack;
    for (auto* v : {&w.match[0], &w.match[1], &w.gap2[0], &w.gap2[1], &w.gap1[0], &w.gap1[1], &w.best[0], &w.best[1],
                    &w.best[2], &w.rowBase})
        if (v->size() < rows) v->resize(rows);
    w.reversed2.resize(size_t(p.m) + kSlack);
    // Packing reads whole runs of 4 * kSlack bytes of the last anti-diagonal's
    // steps.
    const size_t stepBytes = size_t(p.n) + 1 + 4 * kSlack;
    if (w.diagonalSteps.size() < stepBytes) w.diagonalSteps.resize(stepBytes);
    w.diagonalStart.resize(size_t(p.n) + size_t(p.m) + 1);
    // The slack entries index the matrix's first cell, so lanes past the end
    // of a run gather from inside the matrix.
    w.rowBase[0] = 0;
    for (int i = 1; i <= p.n; ++i) w.rowBase[size_t(i)] = p.codes1[i - 1] * p.cols;
    std::fill(w.rowBase.begin() + p.n + 1, w.rowBase.begin() + p.n + 1 + kSlack, 0);
    for (int k = 0; k < p.m; ++k) w.reversed2[size_t(k)] = p.codes2[p.m - 1 - k];
    std::fill(w.reversed2.begin() + p.m, w.reversed2.end(), 0);
}

}  // namespace

int fill_table(const NWProblem& p, NWWork& w, uint8_t* steps) {
    const int n = p.n, m = p.m;
    prepare(p, w);
    w.match[0][0] = w.gap2[0][0] = w.gap1[0][0] = w.best[0][0] = 0;
    steps[0] = kMatch;
    w.diagonalStart[0] = 0;
    size_t offset = 1;  // first byte of the current anti-diagonal
    for (int d = 1; d <= n + m; ++d) {
        const int c = d & 1;
        const int first = std::max(0, d - m), last = std::min(n, d);
        Diagonals g;
        g.best2 = w.best[size_t((d + 1) % 3)].data();
        g.match1 = w.match[c ^ 1].data();
        g.gap2_1 = w.gap2[c ^ 1].data();
        g.gap1_1 = w.gap1[c ^ 1].data();
        g.match0 = w.match[c].data();
        g.gap2_0 = w.gap2[c].data();
        g.gap1_0 = w.gap1[c].data();
        g.best0 = w.best[size_t(d % 3)].data();
        g.steps = w.diagonalSteps.data();
        // Column j = d - i is entry m - j of the reversed copy.
        g.codes2 = w.reversed2.data();
        g.shift2 = m - d;

        fill_run(p, w, g, std::max(1, d - m), std::min(n, d - 1));
        // The last row pays the first sequence's end penalty, the last column
        // the second's; both cells (at most one each) are redone with them.
        if (d - n >= 1 && d - n <= m) {
            const bool lastColumn = d - n == m;
            fill_cell(p, w, g, n, p.end1, p.end1, lastColumn ? p.end2 : p.open2, lastColumn ? p.end2 : p.extend2);
        }
        if (d - m >= 1 && d - m < n) fill_cell(p, w, g, d - m, p.open1, p.extend1, p.end2, p.end2);
        // Row 0 and column 0 hold the leading overhangs.
        if (d <= m) {
            g.match0[0] = g.gap2_0[0] = kNoAlignment;
            g.gap1_0[0] = g.gap1_1[0] + p.start1;
            g.best0[0] = std::max(kNoAlignment, g.gap1_0[0]);
            g.steps[0] = kGap1;
        }
        if (d <= n) {
            g.match0[d] = g.gap1_0[d] = kNoAlignment;
            g.gap2_0[d] = g.gap2_1[d - 1] + p.start2;
            g.best0[d] = std::max(kNoAlignment, g.gap2_0[d]);
            g.steps[d] = kGap2;
        }
        pack_steps(g.steps, first, last, steps + offset);
        w.diagonalStart[size_t(d)] = offset;
        offset += size_t(last - first + 4) / 4;
    }
    return w.best[size_t((n + m) % 3)][size_t(n)];
}

}  // namespace BV_NW_KERNEL_NS
}  // namespace Kernels
}  // namespace PairAlignment
