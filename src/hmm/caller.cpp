/*
 * Runs the k-mer HMM for 64, 1024 or 4096 states: forward-backward posteriors with transition
 * counts, and Viterbi decoding with optional per-event transitions. Each kernel call picks an AVX2
 * build for 1024 and 4096 states on CPUs with AVX2 and FMA, and the generic build otherwise. The
 * work buffers are members kept between calls, so each call overwrites what the previous one left.
 * ForwardBackward must run before GetLogLikelihood and GetWeights, and InitTransitions, then one
 * or more ForwardBackward calls, then FinalizeTransitions re-estimate the transitions.
 */
#include <cmath>
#include <iostream>
#include <string>

#include "common/cpu_dispatch.h"
#include "hmm/hmm_caller.h"
#include "hmm/kernels.h"
#include "hmm/work_buffer.h"

namespace BasecallHMM {

std::shared_ptr<CallerBase> CallerBase::make_caller(int n_states, float stay, float step, float skip, float slip,
                                                    float ignore_prob, float ignore_penalty) {
    // Only these three sizes have instantiated callers; any other count throws instead of
    // returning null.
    switch (n_states) {
        case 64: return std::make_shared<Caller<64>>(stay, step, skip, slip, ignore_prob, ignore_penalty);
        case 1024: return std::make_shared<Caller<1024>>(stay, step, skip, slip, ignore_prob, ignore_penalty);
        case 4096: return std::make_shared<Caller<4096>>(stay, step, skip, slip, ignore_prob, ignore_penalty);
        default: throw std::runtime_error("Unsupported number of states: " + std::to_string(n_states));
    }
}

namespace {

// The AVX2 kernels are built for 1024 and 4096 states; 64 states always run
// the baseline build.
template <int N>
bool use_avx2() {
    return N >= 1024 && Common::cpu_has_avx2_fma();
}

template <int N>
bool forward_step(const Kernels::FBParams& p, const float* prev, const float* e, float* post, float* fwd, float& scale,
                  float& weight) {
    // The constexpr guard keeps the AVX2 templates from being instantiated for 64 states, which
    // have no AVX2 build.
    if constexpr (N >= 1024)
        if (use_avx2<N>()) return Kernels::Avx2::forward_step<N>(p, prev, e, post, fwd, scale, weight);
    return Kernels::Generic::forward_step<N>(p, prev, e, post, fwd, scale, weight);
}

template <int N>
bool backward_pass(const Kernels::FBParams& p, int n, const float* emission, const float* forward, float* posterior,
                   float counts[3]) {
    if constexpr (N >= 1024)
        if (use_avx2<N>()) return Kernels::Avx2::backward_pass<N>(p, n, emission, forward, posterior, counts);
    return Kernels::Generic::backward_pass<N>(p, n, emission, forward, posterior, counts);
}

template <int N>
int viterbi_forward(const Kernels::ViterbiInput& in, int n, int32_t* trace, float* v, float* logSum,
                    float* normalisers) {
    if constexpr (N >= 1024)
        if (use_avx2<N>()) return Kernels::Avx2::viterbi_forward<N>(in, n, trace, v, logSum, normalisers);
    return Kernels::Generic::viterbi_forward<N>(in, n, trace, v, logSum, normalisers);
}

}  // namespace

template <int N>
Caller<N>::Caller(float stay, float step, float skip, float slip, float ignore_prob, float ignore_penalty)
    : ignore_prob(ignore_prob), ignore_penalty(ignore_penalty) {
    scorer.Initialize(N);
    SetTrans(stay, step, skip, slip);
}

template <int N>
void Caller<N>::SetTrans(float stay, float step, float skip, float slip) {
    // Stay, step and skip are normalised to sum to one. Step is shared over the 4 successors and
    // skip over the 16 two-base successors. Slip is spread over all N states and is not
    // normalised. Example: stay 0.1, step 0.8, skip 0.1 gives p_stay 0.1, p_step 0.2 and p_skip
    // 0.00625.
    const float t = 1.0f / ((stay + step) + skip);
    p_stay = stay * t;
    p_step = step * t * 0.25f;
    p_skip = skip * t * 0.0625f;
    p_slip = slip * (1.0f / N);
}

template <int N>
bool Caller<N>::ForwardBackward(const Common::EmissionBase<float>& source, Common::MatView<float>& posteriors) {
    const int n = source.event_count;
    const size_t cells = size_t(n) * N;
    num_events = n;
    // Posteriors are written straight into the caller's matrix, row t at t*N.
    posterior = const_cast<float*>(posteriors.data);
    // All four buffers are checked: a decode resizes emission alone.
    if (emission.size() != cells || forward.size() != cells || scale.size() != size_t(n) ||
        weights.size() != size_t(n)) {
        resize_work_buffer(forward, cells);
        resize_work_buffer(emission, cells);
        resize_work_buffer(scale, size_t(n));
        resize_work_buffer(weights, size_t(n));
    }
    static const std::vector<float> uniform(N, 1.0f / N);
    const Kernels::FBParams p{p_stay, p_step, p_skip, p_slip, ignore_prob * ignore_penalty};
    // Each event's emissions are fetched just before its forward step, while
    // the row is still in cache; the backward pass reads them from the buffer.
    for (int t = 0; t < n; ++t) {
        float* e = emission.data() + size_t(t) * N;
        Common::VecView<float> row;
        row.view(e, N, 1);
        source.GetEmissions(t, row, Common::PROB_SPACE);
        // The first event starts from a uniform prior over all N states.
        const float* prev = t == 0 ? uniform.data() : forward.data() + size_t(t - 1) * N;
        // A failed step returns at once, so the backward pass and the transition counts are left
        // untouched.
        if (!forward_step<N>(p, prev, e, posterior + size_t(t) * N, forward.data() + size_t(t) * N, scale[size_t(t)],
                             weights[size_t(t)]))
            return false;
    }
    // Counts start from their current values, so each call adds to them until InitTransitions
    // clears them.
    float counts[3] = {stay_count, step_count, skip_count};
    const bool ok = backward_pass<N>(p, n, emission.data(), forward.data(), posterior, counts);
    stay_count = counts[0];
    step_count = counts[1];
    skip_count = counts[2];
    return ok;
}

template <int N>
float Caller<N>::GetLogLikelihood() {
    float sum = 0.0f;
    // The log-likelihood is the sum of the logs of the per-event scale factors from the last
    // forward pass.
    for (int t = 0; t < num_events; ++t) sum += std::log(scale[size_t(t)]);
    return sum;
}

template <int N>
Common::VecView<float> Caller<N>::GetWeights() const {
    Common::VecView<float> v;
    v.view(weights);
    return v;
}

template <int N>
void Caller<N>::InitTransitions() {
    stay_count = step_count = skip_count = 0.0f;
}

template <int N>
std::vector<float> Caller<N>::FinalizeTransitions() {
    // Counts are normalised to sum to one. Slip is multiplied back by N, so the result has the
    // same form and order as SetTrans's arguments.
    const float u = 1.0f / ((stay_count + step_count) + skip_count);
    return {stay_count * u, step_count * u, skip_count * u, p_slip * float(N)};
}

template <int N>
void Caller<N>::GetQualityData(const Common::MatView<float>& posteriors, Common::MatView<float>& out) const {
    scorer.GetQualityData(posteriors, out);
}

template <int N>
bool Caller<N>::Decode(const Common::EmissionBase<float>& source, Common::VecView<int>& states) {
    const int n = source.event_count;
    num_events = n;
    resize_work_buffer(emission, size_t(n) * N);
    // Emissions are filled in probability space into the shared emission buffer. The Viterbi pass
    // then reads them without per-event transitions or a score.
    for (int e = 0; e < n; ++e) {
        Common::VecView<float> row;
        row.view(emission.data() + size_t(e) * N, N, 1);
        source.GetEmissions(e, row, Common::PROB_SPACE);
    }
    Common::MatView<float> m;
    m.view(emission.data(), n, N);
    return Decode(m, states, Common::MatView<float>(), nullptr);
}

template <int N>
bool Caller<N>::Decode(const Common::MatView<float>& emissions, Common::VecView<int>& states,
                       Common::MatView<float> eventTransitions, float* logScore) {
    // An empty transition matrix (zero rows) means the fixed transitions are used.
    return viterbi(emissions, states, eventTransitions.rows > 0 ? &eventTransitions : nullptr, false, logScore);
}

template <int N>
bool Caller<N>::SimpleDecode(const Common::MatView<float>& emissions, Common::VecView<int>& states, float* logScore) {
    // Simple mode has the kernel store one normaliser per event, and the score is rebuilt from
    // them.
    return viterbi(emissions, states, nullptr, true, logScore);
}

template <int N>
bool Caller<N>::viterbi(const Common::MatView<float>& emissions, Common::VecView<int>& states,
                        const Common::MatView<float>* eventTransitions, bool simple, float* logScore) {
    const int n = int(emissions.rows);
    num_events = n;
    // No event, no path: report failure rather than read a row that is not there.
    if (n < 1) return false;
    resize_work_buffer(trace, size_t(n) * N);
    // The extra slot holds the final best value, so the score covers n+1 factors.
    std::vector<float> normalisers(simple ? size_t(n) + 1 : 0, 0.0f);
    Kernels::ViterbiInput in{};
    in.emis = emissions.data;
    in.emisRow = emissions.rowStride;
    in.emisCol = emissions.colStride;
    if (eventTransitions != nullptr) {
        in.trans = eventTransitions->data;
        in.transRow = eventTransitions->rowStride;
        in.transCol = eventTransitions->colStride;
        in.transRows = int(eventTransitions->rows);
    }
    in.stay = p_stay;
    in.step = p_step;
    in.skip = p_skip;
    in.slip = p_slip;
    in.simple = simple;

    // The alignment is 32 bytes, the width of one AVX2 register.
    alignas(32) float v[N];
    float logSum = 0.0f;
    // The kernel returns the index of the event where normalisation failed, or a negative value on
    // success.
    const int failed = viterbi_forward<N>(in, n, trace.data(), v, &logSum, simple ? normalisers.data() : nullptr);
    if (failed >= 0) {
        if (!simple) std::cerr << "Normalization failed for event " << failed << "\n" << std::endl;
        return false;
    }

    // The path ends in the best final state, and on ties the lowest index wins. Each earlier state
    // is then read from the trace row of the event after it.
    int last = 0;
    for (int s = 1; s < N; ++s)
        if (v[s] > v[last]) last = s;
    int* out = const_cast<int*>(states.data);
    const int64_t st = states.stride;
    out[(n - 1) * st] = last;
    for (int e = n - 1; e >= 1; --e) out[(e - 1) * st] = trace[size_t(e) * N + size_t(out[e * st])];

    if (logScore != nullptr) {
        if (simple) {
            normalisers[size_t(n)] = v[last];
            float score = 0.0f;
            // In simple mode the log score is the sum of the logs of every event's normaliser plus
            // the final best value.
            for (int e = 0; e <= n; ++e) score += std::log(normalisers[size_t(e)]);
            *logScore = score;
        } else {
            *logScore = logSum + std::log(v[last]);
        }
    }
    return true;
}

// These instantiations match the sizes make_caller accepts.
template class Caller<64>;
template class Caller<1024>;
template class Caller<4096>;

}  // namespace BasecallHMM
