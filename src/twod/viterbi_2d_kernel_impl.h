// Body of the 2D Viterbi node loop; included once per instruction set with
// BV_TWOD_KERNEL_NS naming the namespace.

#include <algorithm>
#include <cstdint>
#include <utility>

#include "twod/viterbi_2d_kernel.h"

namespace Basecall2D {
namespace Kernels {
namespace BV_TWOD_KERNEL_NS {
namespace {

// Best source over a predecessor group: groups of `count` states `stride`
// apart; a later member replaces the best only when strictly greater, so the
// lowest state wins ties.
template <int Groups, int Count>
inline void group_maxima(const int32_t* __restrict src, int32_t* __restrict best, int32_t* __restrict state) {
    for (int g = 0; g < Groups; ++g) {
        best[g] = src[g];
        state[g] = g;
    }
    for (int j = 1; j < Count; ++j) {
        const int32_t* row = src + j * Groups;
        for (int g = 0; g < Groups; ++g) {
            const bool better = row[g] > best[g];
            best[g] = better ? row[g] : best[g];
            state[g] = better ? g + j * Groups : state[g];
        }
    }
}

struct Trans {
    int32_t stay, step, skip;
};

// Candidate of one predecessor kind: stay, then step, then skip, each taking
// over only when strictly greater.
inline void candidate(int32_t stay, int32_t stayState, int32_t step, int32_t stepState, int32_t skip,
                      int32_t skipState, int32_t& score, int32_t& state, int32_t& move) {
    score = stay;
    state = stayState;
    move = 0;
    if (step > score) {
        score = step;
        state = stepState;
        move = 1;
    }
    if (skip > score) {
        score = skip;
        state = skipState;
        move = 2;
    }
}

}  // namespace

template <int N>
const int32_t* process_nodes(const NodeLoop& in) {
    constexpr int Q = N / 4, H = N / 16;
    int32_t* prev = in.previousColumn;
    int32_t* cur = in.currentColumn;
    int lastC = 0;
    int32_t* stepScore[3];
    int32_t* stepState[3];
    int32_t* skipScore[3];
    int32_t* skipState[3];
    for (int k = 0; k < 3; ++k) {
        int32_t* w = in.groupWork + k * (2 * Q + 2 * H);
        stepScore[k] = w;
        stepState[k] = w + Q;
        skipScore[k] = w + 2 * Q;
        skipState[k] = w + 2 * Q + H;
    }
    for (int i = 1; i < in.nodeCount; ++i) {
        const Viterbi2D::Node& nd = in.nodes[i];
        const int t = nd.templatePos, c = nd.complementPos;
        if (c != lastC) {
            std::swap(prev, cur);
            lastC = c;
        }
        const int32_t stT = in.logStayTemplate[t], mvT = in.logMoveTemplate[t];
        const int32_t stC = in.logStayComplement[c], mvC = in.logMoveComplement[c];
        const int32_t mvCNext = c < in.nC - 1 ? in.logMoveComplement[c + 1] : 0;
        const int32_t mvTNext = t < in.nT - 1 ? in.logMoveTemplate[t + 1] : 0;
        const int32_t nsT = in.nsT, sT = in.sT, nsC = in.nsC, sC = in.sC;
        const Trans tr[3] = {
            {stT + stC, nsT + nsC + mvT + mvC, mvT + mvC + sT + sC - kSkipPenalty},
            {stT, nsT + mvT + sC + mvCNext, mvT + sT + 2 * sC + mvCNext - kSkipPenalty},
            {stC, nsC + mvC + sT + mvTNext, mvC + sC + 2 * sT + mvTNext - kSkipPenalty},
        };
        const int32_t* src[3] = {
            nd.diagNode >= 0 ? prev + size_t(t) * N : in.missingRow,
            nd.leftNode >= 0 ? cur + size_t(t) * N : in.missingRow,
            nd.upNode >= 0 ? prev + size_t(t + 1) * N : in.missingRow,
        };
        for (int k = 0; k < 3; ++k) {
            group_maxima<Q, 4>(src[k], stepScore[k], stepState[k]);
            group_maxima<H, 16>(src[k], skipScore[k], skipState[k]);
        }
        const int32_t* __restrict eT = in.templateEmissions + size_t(t) * N;
        const int32_t* __restrict eC = in.complementEmissions + size_t(c) * N;
        int32_t* __restrict out = cur + size_t(t + 1) * N;
        int16_t* __restrict bs = in.backState + size_t(i) * N;
        uint8_t* __restrict bkm = in.backKindMove + size_t(i) * N;
        for (int h = 0; h < H; ++h) {
            int32_t skipSc[3], skipSt[3];
            for (int k = 0; k < 3; ++k) {
                skipSc[k] = skipScore[k][h] + tr[k].skip;
                skipSt[k] = skipState[k][h];
            }
            for (int q = 0; q < 4; ++q) {
                const int g = 4 * h + q;
                int32_t stepSc[3], stepSt[3];
                for (int k = 0; k < 3; ++k) {
                    stepSc[k] = stepScore[k][g] + tr[k].step;
                    stepSt[k] = stepState[k][g];
                }
                for (int r = 0; r < 4; ++r) {
                    const int s = 4 * g + r;
                    int32_t sc[3], st[3], mv[3];
                    for (int k = 0; k < 3; ++k)
                        candidate(src[k][s] + tr[k].stay, s, stepSc[k], stepSt[k], skipSc[k], skipSt[k], sc[k], st[k], mv[k]);
                    const int32_t d = sc[0] + eT[s] + eC[s];
                    const int32_t tt = sc[1] + eT[s];
                    const int32_t cc = sc[2] + eC[s];
                    // Diagonal wins ties; template-only beats complement-only
                    // only when strictly greater.
                    int kind, best;
                    if (d >= tt && d >= cc) {
                        kind = 0;
                        best = d;
                    } else if (tt > cc) {
                        kind = 1;
                        best = tt;
                    } else {
                        kind = 2;
                        best = cc;
                    }
                    out[s] = best;
                    bs[s] = static_cast<int16_t>(st[kind]);
                    bkm[s] = static_cast<uint8_t>(kind << 2 | mv[kind]);
                }
            }
        }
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
