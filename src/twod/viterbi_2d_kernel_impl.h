// Body of the 2D Viterbi node loop; included once per instruction set with
// BV_TWOD_KERNEL_NS naming the namespace. The AVX2 and AVX-512 builds score
// eight or sixteen states per instruction for 256 states and more; every
// build gives the same result.
//
// The vector builds settle each predecessor's step and skip candidates once
// per step group (four states share one) before the states are scored: the
// skip takes over only when strictly greater than the step, and the winner
// then replaces the stay only when strictly greater. That is the same order
// of preference as stay, then step, then skip, each replacing the best so
// far only when strictly greater.

#include <algorithm>
#include <cstdint>
#include <utility>

#if defined(__AVX2__) || defined(__AVX512F__)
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

// The step and skip group maxima of a row of N scores, stored behind it.
template <int N>
inline void row_group_maxima(int32_t* row) {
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
    row_group_maxima<N>(out);
}

#if defined(__AVX512F__)
#define BV_TWOD_VECTOR 1
// Sixteen states per instruction; compares give mask registers. (The masked
// forms with every lane kept only spare the compiler an undefined source
// register.)
struct Lanes {
    using V = __m512i;
    using M = __mmask16;
    static constexpr int kWidth = 16;
    static V load(const int32_t* p) { return _mm512_loadu_si512(p); }
    static void store(int32_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V set1(int32_t x) { return _mm512_set1_epi32(x); }
    static V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static V bits(V a, V b) { return _mm512_or_si512(a, b); }
    static V times4(V a) { return _mm512_maskz_slli_epi32(0xffff, a, 2); }
    static M greater(V a, V b) { return _mm512_cmpgt_epi32_mask(a, b); }
    // a > b, or a == b with ia < ib.
    static M greaterOrFirst(V a, V b, V ia, V ib) {
        return _mm512_cmpgt_epi32_mask(a, b) | (_mm512_cmpeq_epi32_mask(a, b) & _mm512_cmplt_epi32_mask(ia, ib));
    }
    // b in the lanes of m, a elsewhere.
    static V select(M m, V a, V b) { return _mm512_mask_mov_epi32(a, m, b); }
    // Four values, each over four lanes.
    static V spread(const int32_t* p) {
        const V idx = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
        return _mm512_maskz_permutexvar_epi32(
            0xffff, idx, _mm512_maskz_broadcast_i32x4(0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    // The lanes' low bytes.
    static void storeBytes(uint8_t* p, V v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_maskz_cvtepi32_epi8(0xffff, v));
    }
    // n bytes (a multiple of 32) to 32-byte aligned memory that is not read
    // again soon, past the caches.
    static void stream(uint8_t* to, const uint8_t* from, int n) {
        for (int i = 0; i < n; i += 32)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i),
                                _mm256_load_si256(reinterpret_cast<const __m256i*>(from + i)));
    }
};
#elif defined(__AVX2__)
#define BV_TWOD_VECTOR 1
// Eight states per instruction; compares give lane masks.
struct Lanes {
    using V = __m256i;
    using M = __m256i;
    static constexpr int kWidth = 8;
    static V load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V set1(int32_t x) { return _mm256_set1_epi32(x); }
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V bits(V a, V b) { return _mm256_or_si256(a, b); }
    static V times4(V a) { return _mm256_slli_epi32(a, 2); }
    static M greater(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static M greaterOrFirst(V a, V b, V ia, V ib) {
        return _mm256_or_si256(_mm256_cmpgt_epi32(a, b),
                               _mm256_and_si256(_mm256_cmpeq_epi32(a, b), _mm256_cmpgt_epi32(ib, ia)));
    }
    static V select(M m, V a, V b) { return _mm256_blendv_epi8(a, b, m); }
    // Two values, each over four lanes.
    static V spread(const int32_t* p) {
        const V two = _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        return _mm256_permutevar8x32_epi32(two, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
    }
    static void storeBytes(uint8_t* p, V v) {
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
    }
    // n bytes (a multiple of 32) to 32-byte aligned memory that is not read
    // again soon, past the caches.
    static void stream(uint8_t* to, const uint8_t* from, int n) {
        for (int i = 0; i < n; i += 32)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i),
                                _mm256_load_si256(reinterpret_cast<const __m256i*>(from + i)));
    }
};
#endif

#if defined(BV_TWOD_VECTOR)
using V = Lanes::V;
constexpr int W = Lanes::kWidth;

// One predecessor of a cell, settled per step group: the better of the step
// and skip candidates and its packed back pointer (member, move and kind).
template <int N>
struct Moves {
    alignas(64) int32_t score[N / 4];
    alignas(64) int32_t packed[N / 4];
    const int32_t* row;
    int32_t stay;
    V stayPacked;  // the kind alone: member 0, move 0

    void settle(const int32_t* src, const Trans& tr, int kind) {
        row = src;
        stay = tr.stay;
        stayPacked = Lanes::set1(kind << kKindShift);
        const int32_t* stepScore = src + N;
        const int32_t* stepMember = src + N + N / 4;
        const int32_t* skipScore = src + N + N / 2;
        const int32_t* skipMember = src + N + N / 2 + N / 16;
        const V step = Lanes::set1(tr.step), skip = Lanes::set1(tr.skip);
        const V stepBits = Lanes::set1(1 << kMoveShift | kind << kKindShift);
        const V skipBits = Lanes::set1(2 << kMoveShift | kind << kKindShift);
        for (int g = 0; g < N / 4; g += W) {
            const V st = Lanes::add(Lanes::load(stepScore + g), step);
            // Step groups g .. g + W - 1 fall in skip groups g / 4 .. (g + W) / 4 - 1.
            const V sk = Lanes::add(Lanes::spread(skipScore + g / 4), skip);
            const auto skipWins = Lanes::greater(sk, st);
            Lanes::store(score + g, Lanes::select(skipWins, st, sk));
            const V pst = Lanes::bits(Lanes::load(stepMember + g), stepBits);
            const V psk = Lanes::bits(Lanes::spread(skipMember + g / 4), skipBits);
            Lanes::store(packed + g, Lanes::select(skipWins, pst, psk));
        }
    }

    // Candidate and packed back pointer of states s0 .. s0 + W - 1.
    void candidate(int s0, V& cand, V& pk) const {
        const V stayScore = Lanes::add(Lanes::load(row + s0), Lanes::set1(stay));
        const V moved = Lanes::spread(score + s0 / 4);
        const auto moveWins = Lanes::greater(moved, stayScore);
        cand = Lanes::select(moveWins, stayScore, moved);
        pk = Lanes::select(moveWins, stayPacked, Lanes::spread(packed + s0 / 4));
    }
};

template <int N>
struct Work {
    Moves<N> diag, left, up;
};

// Scores and back pointers of states s0 .. s0 + W - 1; returns the scores.
template <int N>
inline V score_lanes(const Work<N>& w, const int32_t* eT, const int32_t* eC, int32_t* out, uint8_t* bp, int s0) {
    V d, pd, t, pt, c, pc;
    w.diag.candidate(s0, d, pd);
    w.left.candidate(s0, t, pt);
    w.up.candidate(s0, c, pc);
    const V et = Lanes::load(eT + s0), ec = Lanes::load(eC + s0);
    d = Lanes::add(d, Lanes::add(et, ec));
    t = Lanes::add(t, et);
    c = Lanes::add(c, ec);
    // Template-only over complement-only when strictly greater; the diagonal
    // when neither beats it.
    const auto tWins = Lanes::greater(t, c);
    const V single = Lanes::select(tWins, c, t);
    const V singlePacked = Lanes::select(tWins, pc, pt);
    const auto singleWins = Lanes::greater(single, d);
    const V score = Lanes::select(singleWins, d, single);
    Lanes::store(out + s0, score);
    Lanes::storeBytes(bp + s0, Lanes::select(singleWins, pd, singlePacked));
    return score;
}

// Scores a cell's states and stores its group maxima behind them, from the
// scores still in registers: reading back a row just written stalls on the
// stores. Step group g holds states g + j N/4, so the states are scored four
// quarters of the row at a time. Skip group h holds states h + j N/16, that
// is the step groups h + m N/16 (m = 0..3), whose member j' is skip member
// m + 4 j'. The lowest member still wins ties.
template <int N>
inline void score_states_vector(const Work<N>& w, const int32_t* eT, const int32_t* eC, int32_t* out, uint8_t* bp) {
    constexpr int Q = N / 4, S = N / 16;
    // The back pointers of all cells (a byte per cell and state) are far
    // larger than the caches and read only along the path: they are
    // gathered here and written past the caches in whole lines, which spares
    // reading every line before writing it.
    alignas(64) uint8_t pointers[N];
    uint8_t* const to = bp;
    bp = pointers;
    int32_t* stepScore = out + N;
    int32_t* stepMember = out + N + Q;
    int32_t* skipScore = out + N + 2 * Q;
    int32_t* skipMember = out + N + 2 * Q + S;
    for (int q = 0; q < Q; q += W) {
        V best = score_lanes(w, eT, eC, out, bp, q);
        V member = Lanes::set1(0);
        // Unrolled, so that the three quarters need no index arithmetic of their own.
#pragma GCC unroll 3
        for (int j = 1; j < 4; ++j) {
            const V v = score_lanes(w, eT, eC, out, bp, q + j * Q);
            const auto better = Lanes::greater(v, best);
            best = Lanes::select(better, best, v);
            member = Lanes::select(better, member, Lanes::set1(j));
        }
        Lanes::store(stepScore + q, best);
        Lanes::store(stepMember + q, member);
    }
    for (int h = 0; h < S; h += W) {
        V best = Lanes::load(stepScore + h);
        V member = Lanes::times4(Lanes::load(stepMember + h));
        for (int m = 1; m < 4; ++m) {
            const V v = Lanes::load(stepScore + h + m * S);
            const V j = Lanes::add(Lanes::times4(Lanes::load(stepMember + h + m * S)), Lanes::set1(m));
            const auto better = Lanes::greaterOrFirst(v, best, j, member);
            best = Lanes::select(better, best, v);
            member = Lanes::select(better, member, j);
        }
        Lanes::store(skipScore + h, best);
        Lanes::store(skipMember + h, member);
    }
    Lanes::stream(to, pointers, N);
}
#endif

}  // namespace

template <int N>
const int32_t* process_nodes(const NodeLoop& in) {
    constexpr int R = RowLength<N>;
#if defined(BV_TWOD_VECTOR)
    // A vector of skip groups needs N / 16 of them.
    constexpr bool vector = N / 16 >= W;
    Work<N> w;
#endif
    int32_t* prev = in.previousColumn;
    int32_t* cur = in.currentColumn;
    int lastC = 0;
    row_group_maxima<N>(in.missingRow);
    // The first band cell reads its diagonal source from the column before
    // it: the first one, or the other buffer when complement event 0 has no
    // cell (the buffers are exchanged once before that cell).
    if (in.nodeCount > 1)
        row_group_maxima<N>((in.nodes[1].complementPos > 0 ? cur : prev) + size_t(in.nodes[1].templatePos) * R);
    Source src[3];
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
        constexpr int32_t base = kBaseChoice, solo = kBaseChoice + kOneStrandBase;
        src[0].tr = {stT + stC, nsT + nsC + mvT + mvC - base, mvT + mvC + sT + sC - kSkipPenalty - 2 * base};
        src[1].tr = {stT, nsT + mvT + sC + mvCNext - solo, mvT + sT + 2 * sC + mvCNext - kSkipPenalty - 2 * solo};
        src[2].tr = {stC, nsC + mvC + sT + mvTNext - solo, mvC + sC + 2 * sT + mvTNext - kSkipPenalty - 2 * solo};
        point_at<N>(src[0], nd.diagNode >= 0 ? prev + size_t(t) * R : in.missingRow);
        point_at<N>(src[1], nd.leftNode >= 0 ? cur + size_t(t) * R : in.missingRow);
        point_at<N>(src[2], nd.upNode >= 0 ? prev + size_t(t + 1) * R : in.missingRow);
        const int32_t* eT = in.templateEmissions + size_t(t) * N;
        const int32_t* eC = in.complementEmissions + size_t(c) * N;
        // Scores and group maxima of the cell, shared by its three successors.
        int32_t* out = cur + size_t(t + 1) * R;
        uint8_t* bp = in.backPointer + size_t(i) * N;
#if defined(BV_TWOD_VECTOR)
        if constexpr (vector) {
            w.diag.settle(src[0].row, src[0].tr, Viterbi2D::kDiagonal);
            w.left.settle(src[1].row, src[1].tr, Viterbi2D::kTemplateOnly);
            w.up.settle(src[2].row, src[2].tr, Viterbi2D::kComplementOnly);
            score_states_vector<N>(w, eT, eC, out, bp);
            continue;
        }
#endif
        score_states_scalar<N>(src, eT, eC, out, bp);
    }
#if defined(BV_TWOD_VECTOR)
    _mm_sfence();
#endif
    return cur;
}

template const int32_t* process_nodes<64>(const NodeLoop&);
template const int32_t* process_nodes<256>(const NodeLoop&);
template const int32_t* process_nodes<1024>(const NodeLoop&);
template const int32_t* process_nodes<4096>(const NodeLoop&);

}  // namespace BV_TWOD_KERNEL_NS
}  // namespace Kernels
}  // namespace Basecall2D

#undef BV_TWOD_VECTOR
