// AVX-512 build (compiled with -mavx512f -mavx512bw) of the 2D Viterbi node
// loop, for 256 states and more: sixteen states per instruction, with compare
// masks in place of byte blends. Gives the same scores and back pointers as
// the other builds.
//
// For each of a cell's three predecessors the step and skip candidates are
// settled once per step group (four states share one), before the states are
// scored: the skip takes over only when strictly greater than the step, and
// the winner then replaces the stay only when strictly greater. This is the
// same order of preference as stay, then step, then skip, each replacing the
// best so far only when strictly greater.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "twod/viterbi_2d_kernel.h"

namespace Basecall2D {
namespace Kernels {
namespace Avx512 {
namespace {

constexpr int kKindShift = Viterbi2D::kKindShift, kMoveShift = Viterbi2D::kMoveShift;

inline __m512i load(const int32_t* p) { return _mm512_loadu_si512(p); }
inline void store(int32_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
// Sixteen lanes from four values, each repeated four times.
inline __m512i spread4(const int32_t* p) {
    const __m512i idx = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    // (The zero-masking forms only keep the compiler from reading an undefined
    // register; every lane is kept.)
    return _mm512_maskz_permutexvar_epi32(
        0xffff, idx, _mm512_maskz_broadcast_i32x4(0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// Best member of each predecessor group, stored behind the row: groups of
// Count states Groups apart; a later member replaces the best only when
// strictly greater, so the lowest state wins ties.
template <int Groups, int Count>
inline void group_maxima(const int32_t* src, int32_t* best, int32_t* member) {
    for (int g = 0; g < Groups; g += 16) {
        __m512i b = load(src + g);
        __m512i m = _mm512_setzero_si512();
        for (int j = 1; j < Count; ++j) {
            const __m512i v = load(src + j * Groups + g);
            const __mmask16 better = _mm512_cmpgt_epi32_mask(v, b);
            b = _mm512_mask_mov_epi32(b, better, v);
            m = _mm512_mask_mov_epi32(m, better, _mm512_set1_epi32(j));
        }
        store(best + g, b);
        store(member + g, m);
    }
}

template <int N>
inline void row_group_maxima(int32_t* row) {
    group_maxima<N / 4, 4>(row, row + N, row + N + N / 4);
    group_maxima<N / 16, 16>(row, row + N + N / 2, row + N + N / 2 + N / 16);
}

struct Trans {
    int32_t stay, step, skip;
};

// One predecessor of a cell, settled per step group: the better of the step
// and skip candidates and its packed back pointer (member, move and kind).
template <int N>
struct Moves {
    alignas(64) int32_t score[N / 4];
    alignas(64) int32_t packed[N / 4];
    const int32_t* row;
    int32_t stay;
    __m512i stayPacked;  // the kind alone: member 0, move 0

    void settle(const int32_t* src, const Trans& tr, int kind) {
        row = src;
        stay = tr.stay;
        stayPacked = _mm512_set1_epi32(kind << kKindShift);
        const int32_t* stepScore = src + N;
        const int32_t* stepMember = src + N + N / 4;
        const int32_t* skipScore = src + N + N / 2;
        const int32_t* skipMember = src + N + N / 2 + N / 16;
        const __m512i step = _mm512_set1_epi32(tr.step), skip = _mm512_set1_epi32(tr.skip);
        const __m512i stepBits = _mm512_set1_epi32(1 << kMoveShift | kind << kKindShift);
        const __m512i skipBits = _mm512_set1_epi32(2 << kMoveShift | kind << kKindShift);
        for (int g = 0; g < N / 4; g += 16) {
            const __m512i st = _mm512_add_epi32(load(stepScore + g), step);
            // Step groups g .. g + 15 fall in skip groups g / 4 .. g / 4 + 3.
            const __m512i sk = _mm512_add_epi32(spread4(skipScore + g / 4), skip);
            const __mmask16 skipWins = _mm512_cmpgt_epi32_mask(sk, st);
            store(score + g, _mm512_mask_mov_epi32(st, skipWins, sk));
            const __m512i pst = _mm512_or_si512(load(stepMember + g), stepBits);
            const __m512i psk = _mm512_or_si512(spread4(skipMember + g / 4), skipBits);
            store(packed + g, _mm512_mask_mov_epi32(pst, skipWins, psk));
        }
    }

    // Candidate and packed back pointer of states s0 .. s0 + 15.
    inline void candidate(int s0, __m512i& cand, __m512i& pk) const {
        const __m512i stayScore = _mm512_add_epi32(load(row + s0), _mm512_set1_epi32(stay));
        const __m512i moved = spread4(score + s0 / 4);
        const __mmask16 moveWins = _mm512_cmpgt_epi32_mask(moved, stayScore);
        cand = _mm512_mask_mov_epi32(stayScore, moveWins, moved);
        pk = _mm512_mask_mov_epi32(stayPacked, moveWins, spread4(packed + s0 / 4));
    }
};

template <int N>
struct Work {
    Moves<N> diag, left, up;
};

// Scores and back pointers of states s0 .. s0 + 15; returns the scores.
template <int N>
inline __m512i score16(const Work<N>& w, const int32_t* eT, const int32_t* eC, int32_t* out, uint8_t* bp, int s0) {
    __m512i d, pd, t, pt, c, pc;
    w.diag.candidate(s0, d, pd);
    w.left.candidate(s0, t, pt);
    w.up.candidate(s0, c, pc);
    const __m512i et = load(eT + s0), ec = load(eC + s0);
    d = _mm512_add_epi32(d, _mm512_add_epi32(et, ec));
    t = _mm512_add_epi32(t, et);
    c = _mm512_add_epi32(c, ec);
    // Template-only over complement-only when strictly greater; the diagonal
    // when neither beats it.
    const __mmask16 tWins = _mm512_cmpgt_epi32_mask(t, c);
    const __m512i single = _mm512_mask_mov_epi32(c, tWins, t);
    const __m512i singlePacked = _mm512_mask_mov_epi32(pc, tWins, pt);
    const __mmask16 singleWins = _mm512_cmpgt_epi32_mask(single, d);
    const __m512i score = _mm512_mask_mov_epi32(d, singleWins, single);
    store(out + s0, score);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bp + s0),
                     _mm512_maskz_cvtepi32_epi8(0xffff, _mm512_mask_mov_epi32(pd, singleWins, singlePacked)));
    return score;
}

// Scores a cell's states and stores its group maxima behind them, from the
// scores still in registers: reading back a row just written stalls on the
// stores. Step group g holds states g + j N/4, so the states are scored four
// quarters of the row at a time. Skip group h holds states h + j N/16, that
// is the step groups h + m N/16 (m = 0..3), whose member j' is skip member
// m + 4 j'; the lowest member still wins ties.
template <int N>
inline void score_states(const Work<N>& w, const int32_t* eT, const int32_t* eC, int32_t* out, uint8_t* bp) {
    constexpr int Q = N / 4, S = N / 16;
    int32_t* stepScore = out + N;
    int32_t* stepMember = out + N + Q;
    int32_t* skipScore = out + N + 2 * Q;
    int32_t* skipMember = out + N + 2 * Q + S;
    for (int q = 0; q < Q; q += 16) {
        __m512i best = score16(w, eT, eC, out, bp, q);
        __m512i member = _mm512_setzero_si512();
        for (int j = 1; j < 4; ++j) {
            const __m512i v = score16(w, eT, eC, out, bp, q + j * Q);
            const __mmask16 better = _mm512_cmpgt_epi32_mask(v, best);
            best = _mm512_mask_mov_epi32(best, better, v);
            member = _mm512_mask_mov_epi32(member, better, _mm512_set1_epi32(j));
        }
        store(stepScore + q, best);
        store(stepMember + q, member);
    }
    for (int h = 0; h < S; h += 16) {
        __m512i best = load(stepScore + h);
        __m512i member = _mm512_maskz_slli_epi32(0xffff, load(stepMember + h), 2);
        for (int m = 1; m < 4; ++m) {
            const __m512i v = load(stepScore + h + m * S);
            const __m512i j = _mm512_add_epi32(_mm512_maskz_slli_epi32(0xffff, load(stepMember + h + m * S), 2),
                                               _mm512_set1_epi32(m));
            const __mmask16 better = _mm512_cmpgt_epi32_mask(v, best) |
                                     (_mm512_cmpeq_epi32_mask(v, best) & _mm512_cmplt_epi32_mask(j, member));
            best = _mm512_mask_mov_epi32(best, better, v);
            member = _mm512_mask_mov_epi32(member, better, j);
        }
        store(skipScore + h, best);
        store(skipMember + h, member);
    }
}

}  // namespace

template <int N>
const int32_t* process_nodes(const NodeLoop& in) {
    static_assert(N >= 256, "sixteen skip groups per vector");
    constexpr int R = RowLength<N>;
    int32_t* prev = in.previousColumn;
    int32_t* cur = in.currentColumn;
    int lastC = 0;
    row_group_maxima<N>(in.missingRow);
    // The first band cell reads its diagonal source from the first column.
    if (in.nodeCount > 1) row_group_maxima<N>(prev + size_t(in.nodes[1].templatePos) * R);
    Work<N> w;
    for (int i = 1; i < in.nodeCount; ++i) {
        const Viterbi2D::Node& nd = in.nodes[i];
        const int t = nd.templatePos, c = nd.complementPos;
        if (c != lastC) {
            std::swap(prev, cur);
            lastC = c;
        }
        const int32_t stT = in.logStayTemplate[t], mvT = in.logMoveTemplate[t];
        const int32_t stC = in.logStayComplement[c], mvC = in.logMoveComplement[c];
        // The single-strand moves also pay for the other strand's next event,
        // which has none after its last event.
        const int32_t mvCNext = c < in.nC - 1 ? in.logMoveComplement[c + 1] : 0;
        const int32_t mvTNext = t < in.nT - 1 ? in.logMoveTemplate[t + 1] : 0;
        const int32_t nsT = in.nsT, sT = in.sT, nsC = in.nsC, sC = in.sC;
        w.diag.settle(nd.diagNode >= 0 ? prev + size_t(t) * R : in.missingRow,
                      {stT + stC, nsT + nsC + mvT + mvC, mvT + mvC + sT + sC - kSkipPenalty}, Viterbi2D::kDiagonal);
        w.left.settle(nd.leftNode >= 0 ? cur + size_t(t) * R : in.missingRow,
                      {stT, nsT + mvT + sC + mvCNext, mvT + sT + 2 * sC + mvCNext - kSkipPenalty},
                      Viterbi2D::kTemplateOnly);
        w.up.settle(nd.upNode >= 0 ? prev + size_t(t + 1) * R : in.missingRow,
                    {stC, nsC + mvC + sT + mvTNext, mvC + sC + 2 * sT + mvTNext - kSkipPenalty},
                    Viterbi2D::kComplementOnly);
        int32_t* out = cur + size_t(t + 1) * R;
        // With its group maxima, shared by the cell's three successors.
        score_states<N>(w, in.templateEmissions + size_t(t) * N, in.complementEmissions + size_t(c) * N, out,
                        in.backPointer + size_t(i) * N);
    }
    return cur;
}

template const int32_t* process_nodes<256>(const NodeLoop&);
template const int32_t* process_nodes<1024>(const NodeLoop&);
template const int32_t* process_nodes<4096>(const NodeLoop&);

}  // namespace Avx512
}  // namespace Kernels
}  // namespace Basecall2D
