#pragma once
// Small helpers shared by the decoding tests.

#include <string>
#include <vector>

#include "common/vec_view.h"

namespace decoding_test {

template <typename T>
Common::VecView<T> view_of(const std::vector<T>& v) {
    Common::VecView<T> out;
    out.view(v);
    return out;
}

// k-mer state index of a text over ACGT, first base most significant.
inline int state_of(const std::string& kmer) {
    int s = 0;
    for (char c : kmer) s = s * 4 + int(std::string("ACGT").find(c));
    return s;
}

}  // namespace decoding_test

#include "common/event_data.h"
#include "decoding/call_result.h"
#include "decoding/moves.h"

namespace decoding_test {

// A called chunk: events whose "start" is the event's global index and a call
// result whose quality data is certain of each event's own k-mer.
struct Chunk {
    Common::EventData<Deep> events;
    BasecallCommon::CallResult<Deep> result{0};
};

inline Chunk make_chunk(const std::vector<int>& states, int k, unsigned long firstIndex = 0,
                        const std::vector<float>& means = {}) {
    const size_t n = states.size();
    Chunk c;
    c.events.resize(n);
    for (size_t i = 0; i < n; ++i) {
        c.events.mean[i] = means.empty() ? 100.0f + float(i) : means[i];
        c.events.stdv[i] = 1.0f;
        c.events.start[i] = firstIndex + i;
        c.events.length[i] = 10;
    }
    c.result = BasecallCommon::CallResult<Deep>(k);
    c.result.posterior.rows = int64_t(n);
    c.result.ResizeFromPosterior();
    c.result.posterior = Common::MatView<float>();
    Common::VecView<signed char> mv;
    if (n > 0) mv.view(c.result.move.data(), int(n), 1);
    BasecallCommon::compute_moves(view_of(states), mv, k, true);
    for (size_t i = 0; i < n; ++i) {
        c.result.weight[i] = 1.0f;
        c.result.called.state[i] = states[i];
        c.result.mp.state[i] = states[i];
        for (int p = 0; p < k; ++p) c.result.quality_data[i * size_t(4 * k) + size_t(4 * p + ((states[i] >> (2 * p)) & 3))] = 1.0f;
    }
    c.result.score = -2.0f * float(n);
    return c;
}

// States of a path over a sequence: event i sits on the k-mer that ends at
// base k + (sum of moves 1..i) - 1.
inline std::vector<int> path_states(const std::string& seq, const std::vector<int>& moves, int k) {
    std::vector<int> states;
    size_t end = size_t(k);
    for (size_t i = 0; i < moves.size(); ++i) {
        if (i > 0) end += size_t(moves[i]);
        states.push_back(state_of(seq.substr(end - size_t(k), size_t(k))));
    }
    return states;
}

}  // namespace decoding_test
