// Body of the rough alignment's table fill; included once per instruction set
// with BV_NW_KERNEL_NS naming the namespace. Rows are filled top to bottom,
// each left to right, and every cell takes the same scores and step as in the
// plain cell-by-cell programme. Two regroupings are exact in integers (and
// used where no sum can overflow): max(a + o, b + o) = max(a, b) + o, and the
// row recurrence gap1(j) = max(u(j - 1), gap1(j - 1) + e) unrolled into
// gap1(j) = max over k < j of u(k) + (j - 1 - k) e, with the gap1 score of
// column 0 as u(-1). Where the regrouped sums could overflow, the vector
// builds run the plain programme, and where even its sums could leave the
// int range (penalties or scores large against the sequences' lengths),
// every build runs it in 64-bit sums. The exact form is that plain programme
// in 64-bit sums with no score held at the mark.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#if defined(__AVX2__) || defined(__AVX512F__)
#include <immintrin.h>
#endif

#include "common/pair_alignment.h"
#include "twod/nw_row_kernel.h"

namespace PairAlignment {
namespace Kernels {
namespace BV_NW_KERNEL_NS {
namespace {

constexpr int kNone = kNoAlignment;

// The unreachable cells of the exact form, below every sum of a path: a
// path has at most n + m < 2^32 terms of at least -2^31 each, so its sums
// are at least -2^63 + 2^32. One term added to this score stays above the
// int64 minimum and below every such sum.
constexpr int64_t kUnreachable = INT64_MIN + (int64_t(1) << 31);

// The step the backtrace takes from a cell, from its three scores: ties go to
// the pairing column, then to a gap in the second sequence.
template <typename Score>
inline uint8_t choose_step(Score m, Score x, Score y) {
    if (x > m) return y > x ? kGap1 : kGap2;
    return y > m ? kGap1 : kMatch;
}

// Row i - 1 (read) and row i (written), indexed by column.
template <typename Score>
struct Rows {
    const Score* best;
    const Score* matchGap1;
    const Score* gap2;
    Score* bestOut;
    Score* matchGap1Out;
    Score* gap2Out;
    uint8_t* steps;  // one byte per column
};

// The gap1 penalties of row i: the last row pays the first sequence's end
// penalty.
inline int open1_of(const NWProblem& p, int i) { return i == p.n ? p.end1 : p.open1; }
inline int extend1_of(const NWProblem& p, int i) { return i == p.n ? p.end1 : p.extend1; }

// Columns 1 .. m of row i, one cell after the other, with kFloor the score
// of unreachable cells. Column 0 is filled.
template <typename Score, Score kFloor>
void fill_row_scalar(const NWProblem& p, int i, const Rows<Score>& r) {
    const int* matrixRow = p.scores + ptrdiff_t(p.codes1[i - 1]) * p.cols;
    const Score open1 = open1_of(p, i), extend1 = extend1_of(p, i);
    Score matchLeft = kFloor, gap2Left = r.gap2Out[0], gap1Left = kFloor;
    for (int j = 1; j <= p.m; ++j) {
        // The last column pays the second sequence's end penalty.
        const Score open2 = j == p.m ? p.end2 : p.open2, extend2 = j == p.m ? p.end2 : p.extend2;
        const Score mv = r.best[j - 1] + matrixRow[p.codes2[j - 1]];
        const Score xv = std::max(r.matchGap1[j] + open2, r.gap2[j] + extend2);
        const Score yv = std::max(std::max(matchLeft, gap2Left) + open1, gap1Left + extend1);
        r.bestOut[j] = std::max(std::max(mv, xv), yv);
        r.matchGap1Out[j] = std::max(mv, yv);
        r.gap2Out[j] = xv;
        r.steps[j] = choose_step(mv, xv, yv);
        matchLeft = mv;
        gap2Left = xv;
        gap1Left = yv;
    }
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
    // Lane l: the largest of lanes 0 .. l. Within each 128-bit quarter by
    // shifts in from the lowest value, then the last lane of quarter 0, 1, 2
    // into the quarter after it, and the last of quarter 1 into quarters 2, 3.
    static V prefix_max(V t) {
        const V lowest = set1(INT_MIN);
        t = max(t, _mm512_alignr_epi8(t, lowest, 12));
        t = max(t, _mm512_alignr_epi8(t, lowest, 8));
        t = max(t, _mm512_maskz_permutexvar_epi32(0xffff, _mm512_setr_epi32(0, 1, 2, 3, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11), t));
        return max(t, _mm512_maskz_permutexvar_epi32(0xffff, _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7), t));
    }
    static V broadcast_last(V v) { return _mm512_maskz_permutexvar_epi32(0xffff, set1(15), v); }
    // Lanes 0 .. 14 of v moved up one, lane 0 from the (broadcast) first.
    static V shift_in(V v, V first) { return _mm512_maskz_alignr_epi32(0xffff, v, first, 15); }
    // The steps of the lanes as bytes: 1 where x beats the pairing score, 2
    // where y beats both.
    static void store_steps(uint8_t* out, V mv, V xv, V yv, V bestXM) {
        // Straight from the masks to bytes 0 .. 15, without narrowing lanes.
        const __m512i step = _mm512_mask_mov_epi8(
            _mm512_maskz_mov_epi8(_mm512_cmpgt_epi32_mask(xv, mv), _mm512_set1_epi8(1)),
            _mm512_cmpgt_epi32_mask(yv, bestXM), _mm512_set1_epi8(2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_maskz_extracti32x4_epi32(0xf, step, 0));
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
    // Lane l: the largest of lanes 0 .. l. Within each half by shifts in from
    // the lowest value, then the last lane of the low half into the high one.
    static V prefix_max(V t) {
        const V lowest = set1(INT_MIN);
        t = max(t, _mm256_alignr_epi8(t, lowest, 12));
        t = max(t, _mm256_alignr_epi8(t, lowest, 8));
        return max(t, _mm256_permutevar8x32_epi32(t, _mm256_setr_epi32(0, 1, 2, 3, 3, 3, 3, 3)));
    }
    static V broadcast_last(V v) { return _mm256_permutevar8x32_epi32(v, set1(7)); }
    // Lanes 0 .. 6 of v moved up one, lane 0 from the (broadcast) first.
    static V shift_in(V v, V first) {
        return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)), first, 1);
    }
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

// The largest magnitude P of a penalty or substitution score.
int64_t largest_term(const NWProblem& p) {
    int64_t largest = p.maxAbsScore;
    for (const int x : {p.start1, p.end1, p.open1, p.extend1, p.start2, p.end2, p.open2, p.extend2})
        largest = std::max(largest, std::abs(int64_t(x)));
    return largest;
}

// Every score the plain programme keeps is -1e9 or lies within (n + m) P of
// 0: no path has more than n + m terms, and each score of a cell past row 0
// and column 0 is at least that of some path from (0, 0) into it. Each sum
// adds one term to a kept score, so none leaves the int range when
// (n + m + 2) P and 1e9 + P fit in it.
bool plain_sums_fit(const NWProblem& p) {
    const int64_t largest = largest_term(p);
    return largest <= int64_t(INT_MAX) + kNoAlignment && largest <= INT_MAX / (int64_t(p.n) + p.m + 2);
}

#if defined(BV_NW_VECTOR)
static_assert(Lanes::kWidth <= kSlack, "buffers need a vector's slack");

// The vector fill adds up to kWidth multiples of a penalty at once to a
// score where the plain programme adds one. Every score of the programme
// lies within 1e9 + (n + m + 2) P of 0, so with 2 kSlack P more headroom no
// sum of the vector fill overflows.
bool vector_sums_fit(const NWProblem& p) {
    const int64_t terms = int64_t(p.n) + int64_t(p.m) + 2 + 2 * kSlack;
    return largest_term(p) <= (int64_t(INT_MAX) + kNoAlignment) / terms;
}

// Profiles above this many entries (4 MB) give way to matrix lookups, and
// codes from this value on are not profiled.
constexpr size_t kMaxProfile = size_t(1) << 20;
constexpr int kMaxProfiledCode = 1 << 16;

// Substitution scores along the second sequence for every distinct code of
// the first. False (and no profile) when the profile would be too large or a
// code is out of range.
bool build_profile(const NWProblem& p, NWWork& w) {
    std::vector<int>& rowOf = w.profileRow;
    const auto [low, high] = std::minmax_element(p.codes1, p.codes1 + p.n);
    if (*low < 0 || *high >= kMaxProfiledCode) return false;
    rowOf.assign(size_t(*high) + 1, -1);
    int rows = 0;
    for (int i = 0; i < p.n; ++i)
        if (rowOf[size_t(p.codes1[i])] < 0) rowOf[size_t(p.codes1[i])] = rows++;
    const size_t stride = size_t(p.m) + kSlack;
    if (size_t(rows) * stride > kMaxProfile) return false;
    w.profile.resize(size_t(rows) * stride);
    for (int code = 0; code <= *high; ++code) {
        if (rowOf[size_t(code)] < 0) continue;
        int* row = w.profile.data() + size_t(rowOf[size_t(code)]) * stride;
        const int* matrixRow = p.scores + ptrdiff_t(code) * p.cols;
        row[0] = 0;
        for (int j = 1; j <= p.m; ++j) row[j] = matrixRow[p.codes2[j - 1]];
        std::fill(row + p.m + 1, row + stride, 0);
    }
    return true;
}

// Lane constants of the gap1 recurrence for one pair of penalties.
struct Gap1Lanes {
    Lanes::V openMinusRamp;  // open - l * extend in lane l
    Lanes::V ramp;           // l * extend in lane l
    Lanes::V extend;
    Lanes::V lastRamp;       // (kWidth - 1) * extend
};

Gap1Lanes gap1_lanes(int open, int extend) {
    alignas(64) int openMinusRamp[Lanes::kWidth], ramp[Lanes::kWidth];
    for (int l = 0; l < Lanes::kWidth; ++l) {
        ramp[l] = l * extend;
        openMinusRamp[l] = open - ramp[l];
    }
    return {Lanes::load(openMinusRamp), Lanes::load(ramp), Lanes::set1(extend),
            Lanes::set1((Lanes::kWidth - 1) * extend)};
}

// Gap2 penalties of one vector of columns.
struct Gap2Lanes {
    Lanes::V open, extend;
};

// Columns j .. j + kWidth - 1 of a row (lanes past m compute on slack).
// scores: profile row indexed by column, or with Lookup the matrix row
// indexed by code. carry: the gap1 score of column j in every lane; returns
// that of column j + kWidth.
template <bool Lookup>
inline Lanes::V fill_cells(const int* scores, const int* codes2, const Gap1Lanes& g1, const Gap2Lanes& g2,
                           const Rows<int>& r, int j, Lanes::V carry) {
    using L = Lanes;
    const L::V s = Lookup ? L::gather(scores, L::load(codes2 + j - 1)) : L::load(scores + j);
    const L::V mv = L::add(L::load(r.best + j - 1), s);
    const L::V xv = L::max(L::add(L::load(r.matchGap1 + j), g2.open), L::add(L::load(r.gap2 + j), g2.extend));
    const L::V bestXM = L::max(mv, xv);
    // Gap1 score of column j + l + 1: the largest of bestXM(j + k) + open +
    // (l - k) extend over k <= l, and of the carried score plus l + 1
    // extensions.
    const L::V prefix = L::prefix_max(L::add(bestXM, g1.openMinusRamp));
    const L::V carried = L::add(carry, g1.extend);
    const L::V yv = L::shift_in(L::add(L::max(prefix, carried), g1.ramp), carry);
    L::store(r.bestOut + j, L::max(bestXM, yv));
    L::store(r.matchGap1Out + j, L::max(mv, yv));
    L::store(r.gap2Out + j, xv);
    L::store_steps(r.steps + j, mv, xv, yv, bestXM);
    return L::add(L::max(L::broadcast_last(prefix), carried), g1.lastRamp);
}

// Columns 1 .. m of row i; the vector holding column m takes last2's gap2
// penalties.
template <bool Lookup>
void fill_row_vector(const NWProblem& p, int i, const int* scores, const int* codes2, const Gap1Lanes& g1,
                     const Gap2Lanes& interior2, const Gap2Lanes& last2, const Rows<int>& r) {
    // Gap1 score of column 1, from column 0 where pairing and gap1 are
    // unreachable.
    Lanes::V carry =
        Lanes::set1(std::max(std::max(kNone, r.gap2Out[0]) + open1_of(p, i), kNone + extend1_of(p, i)));
    const int lastStart = 1 + (p.m - 1) / Lanes::kWidth * Lanes::kWidth;
    for (int j = 1; j < lastStart; j += Lanes::kWidth)
        carry = fill_cells<Lookup>(scores, codes2, g1, interior2, r, j, carry);
    fill_cells<Lookup>(scores, codes2, g1, last2, r, lastStart, carry);
}
#endif

// Packs the one-byte steps of columns 0 .. m into two bits each at out. The
// vector builds write whole kWidth-byte words, up to kWidth - 1 bytes past
// the row; those are slack or belong to the next row.
inline void pack_steps(const uint8_t* steps, int m, uint8_t* out) {
    const int count = m + 1;
    int k = 0;
#if defined(BV_NW_VECTOR)
    for (; k < count; k += 4 * Lanes::kWidth) Lanes::pack(steps + k, out + k / 4);
#endif
    for (; k < count; k += 4) {
        uint8_t byte = 0;
        for (int b = 0; b < 4 && k + b < count; ++b) byte = uint8_t(byte | steps[k + b] << (2 * b));
        out[k / 4] = byte;
    }
}

// Working rows of the problem, and the one-byte steps of a row.
template <typename Score>
void prepare(const NWProblem& p, NWRows<Score>& rows, NWWork& w) {
    const size_t columns = size_t(p.m) + 1 + kSlack;
    for (auto* v : {&rows.best[0], &rows.best[1], &rows.matchGap1[0], &rows.matchGap1[1], &rows.gap2[0], &rows.gap2[1]})
        if (v->size() < columns) v->resize(columns);
    // Packing reads whole runs of 4 * kSlack bytes.
    const size_t stepBytes = size_t(p.m) + 1 + 4 * kSlack;
    if (w.rowSteps.size() < stepBytes) w.rowSteps.resize(stepBytes);
}

// The programme in Score sums: row 0 and column 0 here, columns 1 .. m of
// row i by fill_row(i, rows). Unreachable cells score kFloor, and the
// leading overhangs no less. Returns the best score at (n, m).
template <typename Score, Score kFloor, typename FillRow>
Score fill_rows(const NWProblem& p, NWRows<Score>& rows, NWWork& w, uint8_t* table, FillRow fill_row) {
    const int n = p.n, m = p.m;
    prepare(p, rows, w);
    const size_t rowBytes = step_row_bytes(m);
    uint8_t* steps = w.rowSteps.data();
    // Row 0 holds the second sequence's leading overhang.
    {
        Score* best = rows.best[0].data();
        Score* matchGap1 = rows.matchGap1[0].data();
        Score* gap2 = rows.gap2[0].data();
        best[0] = matchGap1[0] = gap2[0] = 0;
        steps[0] = kMatch;
        Score gap1 = 0;
        for (int j = 1; j <= m; ++j) {
            gap1 += p.start1;
            best[j] = matchGap1[j] = std::max(kFloor, gap1);
            gap2[j] = kFloor;
            steps[j] = kGap1;
        }
        pack_steps(steps, m, table);
    }
    Score gap2Column0 = 0;
    for (int i = 1; i <= n; ++i) {
        const size_t in = size_t(i - 1) % 2, out = size_t(i) % 2;
        const Rows<Score> r{rows.best[in].data(),      rows.matchGap1[in].data(),  rows.gap2[in].data(),
                            rows.best[out].data(),     rows.matchGap1[out].data(), rows.gap2[out].data(), steps};
        // Column 0 holds the first sequence's leading overhang.
        gap2Column0 += p.start2;
        r.gap2Out[0] = gap2Column0;
        r.bestOut[0] = std::max(kFloor, gap2Column0);
        r.matchGap1Out[0] = kFloor;
        steps[0] = kGap2;
        fill_row(i, r);
        pack_steps(steps, m, table + size_t(i) * rowBytes);
    }
    return rows.best[size_t(n) % 2][size_t(m)];
}

// The plain programme in Score sums, unreachable cells at kFloor.
template <typename Score, Score kFloor>
Score fill_plain(const NWProblem& p, NWRows<Score>& rows, NWWork& w, uint8_t* table) {
    return fill_rows<Score, kFloor>(p, rows, w, table,
                                    [&p](int i, const Rows<Score>& r) { fill_row_scalar<Score, kFloor>(p, i, r); });
}

}  // namespace

int fill_table(const NWProblem& p, NWWork& w, uint8_t* table) {
#if defined(BV_NW_VECTOR)
    if (vector_sums_fit(p)) {
        const bool profiled = build_profile(p, w);
        const size_t stride = size_t(p.m) + kSlack;
        if (!profiled) {
            w.codes2.assign(p.codes2, p.codes2 + p.m);
            w.codes2.resize(size_t(p.m) + kSlack, 0);
        }
        const Gap1Lanes interior1 = gap1_lanes(p.open1, p.extend1), end1 = gap1_lanes(p.end1, p.end1);
        // Column m (lane (m - 1) % kWidth of its vector) and the slack lanes
        // after it pay the end penalty.
        alignas(64) int open[Lanes::kWidth], extend[Lanes::kWidth];
        for (int l = 0; l < Lanes::kWidth; ++l) {
            const bool end = l >= (p.m - 1) % Lanes::kWidth;
            open[l] = end ? p.end2 : p.open2;
            extend[l] = end ? p.end2 : p.extend2;
        }
        const Gap2Lanes interior2{Lanes::set1(p.open2), Lanes::set1(p.extend2)};
        const Gap2Lanes last2{Lanes::load(open), Lanes::load(extend)};
        return fill_rows<int, kNone>(p, w.rows, w, table, [&](int i, const Rows<int>& r) {
            const int code = p.codes1[i - 1];
            const Gap1Lanes& g1 = i == p.n ? end1 : interior1;
            if (profiled)
                fill_row_vector<false>(p, i, w.profile.data() + size_t(w.profileRow[size_t(code)]) * stride, nullptr,
                                       g1, interior2, last2, r);
            else
                fill_row_vector<true>(p, i, p.scores + ptrdiff_t(code) * p.cols, w.codes2.data(), g1, interior2,
                                      last2, r);
        });
    }
#endif
    if (plain_sums_fit(p)) return fill_plain<int, kNone>(p, w.rows, w, table);
    // Past that, the sums are made in 64 bits. A path has at most n + m
    // terms (n, m < 2^31), each at most 2^31 in magnitude, so every sum lies
    // within 2^63 - 2^32 + 1e9 of 0.
    const int64_t best = fill_plain<int64_t, kNone>(p, w.wideRows, w, table);
    return int(std::clamp<int64_t>(best, INT_MIN, INT_MAX));
}

int64_t fill_table_exact(const NWProblem& p, NWWork& w, uint8_t* table) {
    return fill_plain<int64_t, kUnreachable>(p, w.wideRows, w, table);
}

}  // namespace BV_NW_KERNEL_NS
}  // namespace Kernels
}  // namespace PairAlignment
