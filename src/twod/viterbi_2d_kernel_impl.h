// Body of the 2D Viterbi node loop; included once per instruction set with
// BV_TWOD_KERNEL_NS naming the namespace. The AVX2 build scores eight states
// per instruction for 256 states and more; both builds give the same result.

#include <algorithm>
#include <cstdint>
#include <utility>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "twod/viterbi_2d_kernel.h"

namespace Basecall2D {
namespace Kernels {
namespace BV_TWOD_KERNEL_NS {
namespace {

constexpr int kKindShift = Viterbi2D::kKindShift, kMoveShift = Viterbi2D::kMoveShift;

struct Trans {
    int32_t stay, step, skip;
};

// Per predecessor kind: the source row's scores and group maxima (best
// score and the state holding it), and the transition scores.
struct Source {
    const int32_t* row;
    const int32_t* stepScore;
    const int32_t* stepState;
    const int32_t* skipScore;
    const int32_t* skipState;
    Trans tr;
};

template <int N>
inline void point_at(Source& k, const int32_t* row) {
    k.row = row;
    k.stepScore = row + N;
    k.stepState = row + N + N / 4;
    k.skipScore = row + N + N / 2;
    k.skipState = row + N + N / 2 + N / 16;
}

// Best source over each predecessor group: groups of Count states Groups
// apart; a later member replaces the best only when strictly greater, so the
// lowest state wins ties. `state` receives the member index j of the best
// (the state is g + j Groups).
template <int Groups, int Count>
inline void group_maxima(const int32_t* __restrict src, int32_t* __restrict best, int32_t* __restrict state) {
    for (int g = 0; g < Groups; ++g) {
        best[g] = src[g];
        state[g] = 0;
    }
    for (int j = 1; j < Count; ++j) {
        const int32_t* row = src + j * Groups;
        for (int g = 0; g < Groups; ++g) {
            const bool better = row[g] > best[g];
            best[g] = better ? row[g] : best[g];
            state[g] = better ? j : state[g];
        }
    }
}

#if defined(__AVX2__)
template <int Groups, int Count>
inline void group_maxima_avx2(const int32_t* src, int32_t* best, int32_t* state) {
    for (int g = 0; g < Groups; g += 8) {
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + g));
        __m256i st = _mm256_setzero_si256();
        for (int j = 1; j < Count; ++j) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j * Groups + g));
            const __m256i m = _mm256_cmpgt_epi32(v, b);
            b = _mm256_blendv_epi8(b, v, m);
            st = _mm256_blendv_epi8(st, _mm256_set1_epi32(j), m);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(best + g), b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + g), st);
    }
}
#endif

// The step and skip group maxima of a row of N scores, stored behind it.
template <int N>
inline void row_group_maxima(int32_t* row) {
#if defined(__AVX2__)
    if constexpr (N >= 256) {
        group_maxima_avx2<N / 4, 4>(row, row + N, row + N + N / 4);
        group_maxima_avx2<N / 16, 16>(row, row + N + N / 2, row + N + N / 2 + N / 16);
        return;
    }
#endif
    group_maxima<N / 4, 4>(row, row + N, row + N + N / 4);
    group_maxima<N / 16, 16>(row, row + N + N / 2, row + N + N / 2 + N / 16);
}

// Candidate of one kind for state s: stay, then step, then skip, each taking
// over only when strictly greater (ties prefer stay over step over skip).
inline void candidate(const Source& k, int s, int32_t& score, int32_t& state, int32_t& move) {
    score = k.row[s] + k.tr.stay;
    state = 0;
    move = 0;
    const int32_t step = k.stepScore[s >> 2] + k.tr.step;
    if (step > score) {
        score = step;
        state = k.stepState[s >> 2];
        move = 1;
    }
    const int32_t skip = k.skipScore[s >> 4] + k.tr.skip;
    if (skip > score) {
        score = skip;
        state = k.skipState[s >> 4];
        move = 2;
    }
}

template <int N>
inline void score_states_scalar(const Source* src, const int32_t* eT, const int32_t* eC, int32_t* out, uint8_t* bp) {
    for (int s = 0; s < N; ++s) {
        int32_t sc[3], st[3], mv[3];
        for (int k = 0; k < 3; ++k) candidate(src[k], s, sc[k], st[k], mv[k]);
        const int32_t d = sc[0] + eT[s] + eC[s];
        const int32_t t = sc[1] + eT[s];
        const int32_t c = sc[2] + eC[s];
        // The diagonal wins ties; template-only beats complement-only only
        // when strictly greater.
        int kind;
        if (d >= t && d >= c) {
            kind = 0;
            out[s] = d;
        } else if (t > c) {
            kind = 1;
            out[s] = t;
        } else {
            kind = 2;
            out[s] = c;
        }
        bp[s] = static_cast<uint8_t>(st[kind] | mv[kind] << kMoveShift | kind << kKindShift);
    }
}

#if defined(__AVX2__)

inline __m256i load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i blend(__m256i a, __m256i b, __m256i mask) { return _mm256_blendv_epi8(a, b, mask); }

// Two step groups' values spread over the eight states they hold.
inline __m256i spread2(const int32_t* p) {
    const __m256i two = _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm256_permutevar8x32_epi32(two, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}

// One predecessor of a cell, settled per step group: the better of the step
// and skip candidates (the skip only when strictly greater) and its packed
// back pointer (member, move and kind). The state loop then only compares
// each state's stay with its group's candidate, which replaces the stay only
// when strictly greater: the same order of preference as stay, step, skip.
template <int N>
struct Moves {
    alignas(32) int32_t score[N / 4];
    alignas(32) int32_t packed[N / 4];
    const int32_t* row;
    int32_t stay;
    __m256i stayPacked;  // the kind alone: member 0, move 0

    void settle(const int32_t* src, const Trans& tr, int kind) {
        row = src;
        stay = tr.stay;
        stayPacked = _mm256_set1_epi32(kind << kKindShift);
        const int32_t* stepScore = src + N;
        const int32_t* stepMember = src + N + N / 4;
        const int32_t* skipScore = src + N + N / 2;
        const int32_t* skipMember = src + N + N / 2 + N / 16;
        const __m256i step = _mm256_set1_epi32(tr.step), skip = _mm256_set1_epi32(tr.skip);
        const __m256i stepBits = _mm256_set1_epi32(1 << kMoveShift | kind << kKindShift);
        const __m256i skipBits = _mm256_set1_epi32(2 << kMoveShift | kind << kKindShift);
        for (int g = 0; g < N / 4; g += 8) {
            const __m256i st = _mm256_add_epi32(load(stepScore + g), step);
            // Step groups g .. g + 7 fall in skip groups g / 4 and g / 4 + 1.
            const __m256i sk = _mm256_add_epi32(spread2(skipScore + g / 4), skip);
            const __m256i skipWins = _mm256_cmpgt_epi32(sk, st);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(score + g), blend(st, sk, skipWins));
            const __m256i pst = _mm256_or_si256(load(stepMember + g), stepBits);
            const __m256i psk = _mm256_or_si256(spread2(skipMember + g / 4), skipBits);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + g), blend(pst, psk, skipWins));
        }
    }

    // Candidate and packed back pointer of states s0 .. s0 + 7.
    inline void candidate(int s0, __m256i& cand, __m256i& pk) const {
        const __m256i stayScore = _mm256_add_epi32(load(row + s0), _mm256_set1_epi32(stay));
        const __m256i moved = spread2(score + s0 / 4);
        const __m256i moveWins = _mm256_cmpgt_epi32(moved, stayScore);
        cand = blend(stayScore, moved, moveWins);
        pk = blend(stayPacked, spread2(packed + s0 / 4), moveWins);
    }
};

template <int N>
struct Work {
    Moves<N> diag, left, up;
};

template <int N>
inline void score_states_avx2(const Work<N>& w, const int32_t* eT, const int32_t* eC, int32_t* out, uint8_t* bp) {
    // Bytes of four packed vectors come out of the two packs as 4-byte groups
    // in the order a0 b0 c0 d0 a1 b1 c1 d1; this puts them back in state order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i packed[4];
    for (int s0 = 0; s0 < N; s0 += 8) {
        __m256i d, pd, t, pt, c, pc;
        w.diag.candidate(s0, d, pd);
        w.left.candidate(s0, t, pt);
        w.up.candidate(s0, c, pc);
        const __m256i et = load(eT + s0), ec = load(eC + s0);
        d = _mm256_add_epi32(d, _mm256_add_epi32(et, ec));
        t = _mm256_add_epi32(t, et);
        c = _mm256_add_epi32(c, ec);
        // Template-only over complement-only when strictly greater; the
        // diagonal when neither beats it.
        const __m256i tWins = _mm256_cmpgt_epi32(t, c);
        const __m256i single = blend(c, t, tWins);
        const __m256i singlePacked = blend(pc, pt, tWins);
        const __m256i singleWins = _mm256_cmpgt_epi32(single, d);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + s0), blend(d, single, singleWins));
        packed[(s0 >> 3) & 3] = blend(pd, singlePacked, singleWins);
        if (((s0 >> 3) & 3) == 3) {
            // Thirty-two back pointers to bytes.
            const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(packed[0], packed[1]),
                                                      _mm256_packus_epi32(packed[2], packed[3]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bp + s0 - 24), _mm256_permutevar8x32_epi32(words, order));
        }
    }
}

#endif

}  // namespace

template <int N>
const int32_t* process_nodes(const NodeLoop& in) {
    constexpr int R = RowLength<N>;
    int32_t* prev = in.previousColumn;
    int32_t* cur = in.currentColumn;
    int lastC = 0;
    row_group_maxima<N>(in.missingRow);
    // The first band cell reads its diagonal source from the first column.
    if (in.nodeCount > 1) row_group_maxima<N>(prev + size_t(in.nodes[1].templatePos) * R);
    Source src[3];
#if defined(__AVX2__)
    Work<N> w;
#endif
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
        src[0].tr = {stT + stC, nsT + nsC + mvT + mvC, mvT + mvC + sT + sC - kSkipPenalty};
        src[1].tr = {stT, nsT + mvT + sC + mvCNext, mvT + sT + 2 * sC + mvCNext - kSkipPenalty};
        src[2].tr = {stC, nsC + mvC + sT + mvTNext, mvC + sC + 2 * sT + mvTNext - kSkipPenalty};
        point_at<N>(src[0], nd.diagNode >= 0 ? prev + size_t(t) * R : in.missingRow);
        point_at<N>(src[1], nd.leftNode >= 0 ? cur + size_t(t) * R : in.missingRow);
        point_at<N>(src[2], nd.upNode >= 0 ? prev + size_t(t + 1) * R : in.missingRow);
        const int32_t* eT = in.templateEmissions + size_t(t) * N;
        const int32_t* eC = in.complementEmissions + size_t(c) * N;
        int32_t* out = cur + size_t(t + 1) * R;
        uint8_t* bp = in.backPointer + size_t(i) * N;
#if defined(__AVX2__)
        if constexpr (N >= 256) {
            w.diag.settle(src[0].row, src[0].tr, Viterbi2D::kDiagonal);
            w.left.settle(src[1].row, src[1].tr, Viterbi2D::kTemplateOnly);
            w.up.settle(src[2].row, src[2].tr, Viterbi2D::kComplementOnly);
            score_states_avx2<N>(w, eT, eC, out, bp);
        } else {
            score_states_scalar<N>(src, eT, eC, out, bp);
        }
#else
        score_states_scalar<N>(src, eT, eC, out, bp);
#endif
        // Shared by the cell's three successors.
        row_group_maxima<N>(out);
    }
    return cur;
}

template const int32_t* process_nodes<64>(const NodeLoop&);
template const int32_t* process_nodes<256>(const NodeLoop&);
template const int32_t* process_nodes<1024>(const NodeLoop&);
template const int32_t* process_nodes<4096>(const NodeLoop&);

}  // namespace BV_TWOD_KERNEL_NS
}  // namespace Kernels
}  // namespace Basecall2D
