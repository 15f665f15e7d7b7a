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

template <int N>
bool Normalise(std::array<float, N>& scores) {
    float sum = 0.0f;
    for (int s = 0; s < N; ++s) sum += scores[s];
    if (!(sum >= minNormaliser) || !std::isfinite(sum)) return false;
    const float r = 1.0f / sum;
    for (int s = 0; s < N; ++s) scores[s] *= r;
    return sum != 0.0f;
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
    std::vector<int32_t> back(size_t(T) * N, 0);

    {
        const float* row = post.data;
        for (int s = 0; s < N; ++s) (*scores)[s] = row[s * cs];
        if (!Normalise<N>(*scores)) return false;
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
        const float stay = row.data[N * cs];
        int32_t* bp = back.data() + size_t(t) * N;
        for (int s = 0; s < N; ++s) {
            const Best& one = (*step1)[s / 4];
            const Best& two = (*step2)[s / 16];
            const Best& pred = one.score >= two.score ? one : two;
            const float moveScore = pred.score * row.data[s * cs];
            const float stayScore = (*scores)[s] * stay;
            if (moveScore > stayScore) {
                (*scores)[s] = moveScore;
                bp[s] = pred.state;
            } else {
                (*scores)[s] = stayScore;
                bp[s] = -1;
            }
        }
        if (!Normalise<N>(*scores)) return false;
    }

    int c = 0;
    for (int s = 1; s < N; ++s)
        if ((*scores)[s] > (*scores)[c]) c = s;
    score = std::log((*scores)[c]);

    int* out = const_cast<int*>(states.data);
    const int64_t st = states.stride;
    for (int64_t t = T - 1; t >= 1; --t) {
        const int32_t b = back[size_t(t) * N + size_t(c)];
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
