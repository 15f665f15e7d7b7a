#include "nn/transducer_decode.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

namespace BasecallNN {

namespace {

struct Best {
    float score;
    int state;
};

// Below this a row's scores can no longer be normalised in single precision.
constexpr float minNormaliser = 1e-38f;

// Scales the scores to sum to 1, given their sum in state order.
template <int N>
bool Normalise(std::array<float, N>& scores, float sum) {
    if (!(sum >= minNormaliser) || !std::isfinite(sum)) return false;
    const float r = 1.0f / sum;
    for (int s = 0; s < N; ++s) scores[s] *= r;
    return sum != 0.0f;
}

// One row of the recursion. States of one quarter block share their
// one-base group, those of a block of sixteen their two-base group: the
// predecessor is chosen once per quarter and the states are plain arithmetic.
// Returns the new scores' sum, added in state order.
template <int N>
inline float StepRow(const float* col, int64_t cs, float stay, const std::array<Best, N / 4>& step1,
                    const std::array<Best, N / 16>& step2, float* sc, int16_t* bp) {
    float sum = 0.0f;
    for (int o = 0; o < N / 4; ++o) {
        const Best& one = step1[o];
        const Best& two = step2[o / 4];
        const Best pred = one.score >= two.score ? one : two;
        for (int s = 4 * o; s < 4 * o + 4; ++s) {
            const float moveScore = pred.score * col[s * cs];
            const float stayScore = sc[s] * stay;
            const bool move = moveScore > stayScore;
            sc[s] = move ? moveScore : stayScore;
            bp[s] = int16_t(move ? pred.state : -1);
            sum += sc[s];
        }
    }
    return sum;
}

// Probability-space Viterbi: a state is entered from the best member of its
// one-base or two-base predecessor group (paying its own column) or kept
// (paying the row's stay column); each row is renormalised instead of taking logs.
template <int N>
bool TransducerViterbi(const Common::MatView<float>& post, Common::VecView<int>& states,
                       std::vector<signed char>& moves, float& score) {
    const int64_t T = post.rows;
    const int64_t cs = post.colStride;
    auto scores = std::make_unique<std::array<float, N>>();
    auto step1 = std::make_unique<std::array<Best, N / 4>>();
    auto step2 = std::make_unique<std::array<Best, N / 16>>();
    // Back pointers (a state below 4096, or -1) fit 16 bits, halving the
    // table's memory traffic. Row t >= 1 is written in full before it is
    // read; row 0 is never read.
    std::unique_ptr<int16_t[]> back(new int16_t[size_t(T) * N]);

    {
        const float* row = post.data;
        float sum = 0.0f;
        for (int s = 0; s < N; ++s) sum += (*scores)[s] = row[s * cs];
        if (!Normalise<N>(*scores, sum)) return false;
    }
    for (int64_t t = 1; t < T; ++t) {
        for (int j = 0; j < N / 4; ++j) {
            Best b{(*scores)[j], j};
            for (int q = 1; q < 4; ++q) {
                const int p = j + q * (N / 4);
                if ((*scores)[p] > b.score) b = {(*scores)[p], p};
            }
            (*step1)[j] = b;
        }
        for (int i = 0; i < N / 16; ++i) {
            Best b = (*step1)[i];
            for (int q = 1; q < 4; ++q) {
                const Best& c = (*step1)[i + q * (N / 16)];
                if (c.score > b.score) b = c;
            }
            (*step2)[i] = b;
        }
        const Common::VecView<float> row = post.row(int(t));
        const float* col = row.data;
        const float stay = col[N * cs];
        float* sc = scores->data();
        int16_t* bp = back.get() + size_t(t) * N;
        const float sum = cs == 1 ? StepRow<N>(col, 1, stay, *step1, *step2, sc, bp)
                                  : StepRow<N>(col, cs, stay, *step1, *step2, sc, bp);
        if (!Normalise<N>(*scores, sum)) return false;
    }

    int c = 0;
    for (int s = 1; s < N; ++s)
        if ((*scores)[s] > (*scores)[c]) c = s;
    score = std::log((*scores)[c]);

    int* out = const_cast<int*>(states.data);
    const int64_t st = states.stride;
    for (int64_t t = T - 1; t >= 1; --t) {
        const int b = back.get()[size_t(t) * N + size_t(c)];
        if (b == -1) {
            out[t * st] = -1;
        } else {
            out[t * st] = c;
            c = b;
        }
    }
    out[0] = c;
    moves[0] = 1;
    for (size_t t = 1; t < moves.size(); ++t) {
        int& cur = out[int64_t(t) * st];
        const int prev = out[int64_t(t - 1) * st];
        if (cur == -1) {
            cur = prev;
            moves[t] = 0;
        } else {
            const int h = (prev * 4) % N;
            moves[t] = (cur >= h && cur < h + 4) ? 1 : 2;
        }
    }
    return true;
}

}  // namespace

bool TransducerDecode(const Common::MatView<float>& posterior, Common::VecView<int>& states,
                      std::vector<signed char>& moves, float& score) {
    // Outputs are written per row, so they must cover every row.
    if (posterior.rows < 1 || states.size < posterior.rows || int64_t(moves.size()) != posterior.rows) return false;
    switch (posterior.cols) {
        case 65: return TransducerViterbi<64>(posterior, states, moves, score);
        case 257: return TransducerViterbi<256>(posterior, states, moves, score);
        case 1025: return TransducerViterbi<1024>(posterior, states, moves, score);
        case 4097: return TransducerViterbi<4096>(posterior, states, moves, score);
        default: return false;
    }
}

}  // namespace BasecallNN
