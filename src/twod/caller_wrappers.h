#pragma once
// One interface over the two kinds of 1D caller that the 2D call re-runs on
// every chunk: a call on a stretch of events leaves behind the posterior
// matrix (in the wrapped caller's memory), per-event weights and the strand's
// transition probabilities.

#include <memory>
#include <vector>

#include "common/debug_output.h"
#include "common/event_data.h"
#include "common/mat_view.h"
#include "decoding/scale_obj.h"
#include "hmm/hmm_caller_scaled.h"

namespace Basecall2D {

class CallerWrapperBase {
public:
    virtual ~CallerWrapperBase() = default;
    /// Runs the 1D model over the chunk's events of this strand, in read order.
    virtual void Call(Common::EventData<Shallow>& events, Common::LogSource& log) = 0;

    int num_states = 0;
    bool transducer = false;
    /// Element 0 is the stay and element 2 the skip probability.
    std::vector<float> transition_probs;
    std::vector<float> weights;
    /// Valid until the wrapped caller runs again.
    Common::MatView<float> posteriors;
    /// The last call failed and left uniform posteriors, which carry no evidence.
    bool uniform_posteriors = false;

protected:
    /// Gives the chunk's n events uniform posteriors and weights of 1, so
    /// that the other strand decides it.
    void SetUniformPosteriors(size_t n) {
        uniform_posteriors = true;
        uniform.assign(n * size_t(num_states), 1.0f / float(num_states));
        posteriors.view(uniform.data(), int(n), num_states);
        weights.assign(n, 1.0f);
    }

private:
    std::vector<float> uniform;
};

/// The rescaling k-mer HMM; its scaling and transition probabilities are
/// re-estimated by every call and carried into the next chunk.
class HMMCallerWrapper : public CallerWrapperBase {
public:
    /// trans: stay, step, skip and the remainder.
    HMMCallerWrapper(std::shared_ptr<BasecallHMM::HMMCallerScaled> hmm, const BasecallHMM::ScaleObj& scale,
                     std::vector<float> trans, int iters);
    void Call(Common::EventData<Shallow>& events, Common::LogSource& log) override;

    std::shared_ptr<BasecallHMM::HMMCallerScaled> caller;
    BasecallHMM::ScaleObj scaling;
    int iterations;
};

}  // namespace Basecall2D

namespace BasecallNN {
class NNRunner;
}

namespace Basecall2D {

/// A network runner of the strand's model, made for this wrapper.
class NNCallerWrapper : public CallerWrapperBase {
public:
    /// trans: stay, 0 and the skip value. Call refuses a samplingRate that
    /// is not a positive finite number, as pass_data refuses the read's.
    NNCallerWrapper(std::shared_ptr<BasecallNN::NNRunner> runner, std::vector<float> trans, float samplingRate);
    void Call(Common::EventData<Shallow>& events, Common::LogSource& log) override;

    std::shared_ptr<BasecallNN::NNRunner> runner;
    float sampling_rate;
};

}  // namespace Basecall2D
