#pragma once
// Basecalls one block of events with the k-mer HMM while fitting the model to
// the read: forward-backward passes alternate with re-estimation of the
// read-to-model scaling and the transition probabilities, events the HMM takes
// for noise may be dropped, and a Viterbi decode of the posteriors gives the call.

#include <memory>
#include <vector>

#include "common/event_data.h"
#include "common/vec_view.h"
#include "common/work_vector.h"
#include "decoding/call_result.h"
#include "decoding/scale_obj.h"
#include "hmm/caller.h"
#include "hmm/emission.h"
#include "hmm/scaler.h"

namespace BasecallHMM {

/// What a decoded call fills in. Full: every column of the result. Path:
/// only what a re-call for posteriors needs (posterior, weight, score, the
/// called states and moves); quality data, called and most probable state
/// probabilities stay empty, and their work is skipped.
enum class CallDetail { Full, Path };

class HMMCallerScaled {
public:
    /// Views of the k-mer model columns (not copied; they must outlive the
    /// object) and the ignored-event parameters.
    HMMCallerScaled(Common::VecView<float> level, Common::VecView<float> sigma, Common::VecView<float> noise,
                    Common::VecView<float> lambda, float ignore_prob, float ignore_penalty);

    // A copy shares the model views but never the work objects, which
    // belong to one thread.
    HMMCallerScaled(const HMMCallerScaled& other)
        : HMMCallerScaled(other.level, other.sigma, other.noise, other.lambda, other.ignore_prob,
                          other.ignore_penalty) {}
    HMMCallerScaled& operator=(const HMMCallerScaled& other) {
        if (this != &other) *this = HMMCallerScaled(other);
        return *this;
    }
    HMMCallerScaled(HMMCallerScaled&&) = default;
    HMMCallerScaled& operator=(HMMCallerScaled&&) = default;

    /// Calls the block: updates scaling and trans {stay, step, skip, slip} at
    /// every iteration, may remove events from removal_start on, and empties
    /// events with a score of minus infinity when the call fails. The result's
    /// posterior view points into this object and is valid until its next call.
    template <typename Storage>
    BasecallCommon::CallResult<Deep> Call(Common::EventData<Storage>& events, ScaleObj& scaling,
                                          std::vector<float>& trans, int iterations, int removal_start, bool decode,
                                          bool weight_posteriors, CallDetail detail = CallDetail::Full);

    /// Viterbi path through the posteriors of this object's last call, with
    /// the transitions trans; false when there is none or the decode fails.
    bool DecodePosteriors(const Common::MatView<float>& posterior, const std::vector<float>& trans,
                          Common::VecView<int>& states);

    /// Removes the events from start on whose weight is below ignore_prob.
    template <typename Storage>
    void EventRemoval(Common::EventData<Storage>& events, const Common::VecView<float>& weights, int start);

    Common::VecView<float> level, sigma, noise, lambda;
    float ignore_prob;
    float ignore_penalty;
    Common::WorkVector<float> posterior_buffer;

private:
    std::vector<float> bandWork;
    // Width of the model's 10th to 90th percentile range of levels: the
    // least width of a block's band of levels, times the read's scale.
    float levelSpread;
    // Spreads at or below it count as none in the emissions and the fit
    // (spread_floor).
    float spreadFloor;
    // Recycled from iteration to iteration and call to call, so a call
    // allocates nothing once the buffers have reached the block size.
    std::shared_ptr<ScalerBase> scaler;
    std::shared_ptr<EmissionBase<float>> emission;
    std::shared_ptr<CallerBase> hmm;
    std::vector<float> weightCopy;
    std::vector<int> removed;
};

template <>
void HMMCallerScaled::EventRemoval(Common::EventData<Deep>& events, const Common::VecView<float>& weights, int start);
template <>
void HMMCallerScaled::EventRemoval(Common::EventData<Shallow>& events, const Common::VecView<float>& weights,
                                   int start);

}  // namespace BasecallHMM
