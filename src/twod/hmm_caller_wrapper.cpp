#include "twod/caller_wrappers.h"

#include <cmath>

#include "decoding/states_to_sequence.h"

namespace Basecall2D {

HMMCallerWrapper::HMMCallerWrapper(std::shared_ptr<BasecallHMM::HMMCallerScaled> hmm, const BasecallHMM::ScaleObj& scale,
                                   std::vector<float> trans, int iters)
    : caller(std::move(hmm)), scaling(scale), iterations(iters) {
    num_states = int(caller->level.size);
    transducer = false;
    transition_probs = std::move(trans);
}

void HMMCallerWrapper::Call(Common::EventData<Shallow>& events, Common::LogSource& log) {
    // The caller empties the events it is given when a call fails; the
    // chunk's own views must stay as they were handed out.
    Common::EventData<Shallow> evts = events;
    // The 2D call needs the posteriors only, whatever the decoded path would
    // say about them, so the Viterbi decode runs only for the debug message.
    BasecallCommon::CallResult<Deep> result =
        caller->Call(evts, scaling, transition_probs, iterations, -1, false, false, BasecallHMM::CallDetail::Path);
    const size_t n = events.size();
    // A failed forward-backward pass leaves posteriors that may be partly
    // stale and no weights.
    if (std::isfinite(result.score) && size_t(result.posterior.rows) == n) {
        uniform_posteriors = false;
        posteriors = result.posterior;
        weights.swap(result.weight);
    } else {
        SetUniformPosteriors(n);
    }
    log.Log(Common::DeferredOutput([this]() {
        std::vector<int> path(size_t(posteriors.rows));
        Common::VecView<int> v;
        v.view(path);
        if (!caller->DecodePosteriors(posteriors, transition_probs, v)) return std::string();
        switch (num_states) {
            case 64: return BasecallCommon::StatesToSequence<64>::SequenceString(v, {});
            case 256: return BasecallCommon::StatesToSequence<256>::SequenceString(v, {});
            case 1024: return BasecallCommon::StatesToSequence<1024>::SequenceString(v, {});
            case 4096: return BasecallCommon::StatesToSequence<4096>::SequenceString(v, {});
            default: return std::string();
        }
    }));
}

}  // namespace Basecall2D
