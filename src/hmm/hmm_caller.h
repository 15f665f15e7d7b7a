#pragma once
// The k-mer HMM for N = 4^k states: transition weights, forward-backward with
// expected transition counts, and the Viterbi decoders. Instances exist for
// 64, 1024 and 4096 states.

#include <cstdint>
#include <vector>

#include "common/work_vector.h"
#include "decoding/quality_scorer.h"
#include "hmm/caller.h"

namespace BasecallHMM {

template <int N>
class Caller : public CallerBase {
    static_assert(N == 64 || N == 1024 || N == 4096, "k-mer HMM exists for 64, 1024 and 4096 states");

public:
    Caller(float stay, float step, float skip, float slip, float ignore_prob, float ignore_penalty);

    void SetTrans(float stay, float step, float skip, float slip) override;
    bool ForwardBackward(const Common::EmissionBase<float>& emission, Common::MatView<float>& posteriors) override;
    float GetLogLikelihood() override;
    Common::VecView<float> GetWeights() const override;
    int NumStates() const override { return N; }
    bool Decode(const Common::EmissionBase<float>& emissionSource, Common::VecView<int>& states) override;
    bool Decode(const Common::MatView<float>& emissions, Common::VecView<int>& states,
                Common::MatView<float> eventTransitions, float* logScore) override;
    bool SimpleDecode(const Common::MatView<float>& emissions, Common::VecView<int>& states, float* logScore) override;
    void InitTransitions() override;
    std::vector<float> FinalizeTransitions() override;
    void GetQualityData(const Common::MatView<float>& posteriors, Common::MatView<float>& out) const override;

    int32_t num_events = 0;
    float p_stay, p_step, p_skip, p_slip;
    float ignore_prob, ignore_penalty;
    // Work buffers, rewritten by every pass: growing them writes nothing.
    Common::WorkVector<float> forward;   // num_events x N: rescaled forward vectors, ignore path included
    Common::WorkVector<float> emission;  // num_events x N: emission probabilities
    Common::WorkVector<float> scale;     // num_events: real-path forward mass before rescaling
    Common::WorkVector<float> weights;   // num_events: share of the forward mass treating the event as real
    float* posterior = nullptr;   // posteriors of the last ForwardBackward; not owned
    float stay_count = 0.0f, step_count = 0.0f, skip_count = 0.0f;
    BasecallCommon::QualityScorer scorer;

private:
    bool backward();
    bool viterbi(const Common::MatView<float>& emissions, Common::VecView<int>& states,
                 const Common::MatView<float>* eventTransitions, bool simple, float* logScore);

    // Viterbi trace (events x N predecessor states); kept across decodes so
    // that a caller reused for many blocks does not fault in fresh pages.
    Common::WorkVector<int32_t> trace;
};

extern template class Caller<64>;
extern template class Caller<1024>;
extern template class Caller<4096>;

}  // namespace BasecallHMM
