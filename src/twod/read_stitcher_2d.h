#pragma once
// One strand (template or complement) of one read, joined from the blocks
// that the call handler delivers: events and k-mer states end to end, one
// record per block with its transition probabilities, and the first scaling.

#include <memory>
#include <vector>

#include "common/event_data.h"
#include "common/vec_view.h"
#include "decoding/scale_obj.h"

namespace Basecall2D {

struct TransProbs {
    float stay;
    float step;
    float skip;
};

class ReadStitcher2D {
public:
    struct Chunk {
        int32_t numEvents;
        float stay, step, skip;
    };

    template <typename T>
    void Append(const Common::EventData<T>& evts, const std::vector<int>& sts, TransProbs trans,
                std::shared_ptr<BasecallHMM::ScaleObj> scale);
    /// Removes the last n events and states from the strand and its last block.
    void TrimBack(int n);

    /// Event-weighted means of the blocks' transition probabilities; not a
    /// number without blocks.
    TransProbs TransitionProbs() const;
    static float WeightedAverage(const std::vector<float>& values, const std::vector<int>& weights);

    Common::EventData<Shallow> Evts() const { return events.ShallowCopy(); }
    Common::VecView<int> States() const;
    /// The first scaling appended, or the identity.
    BasecallHMM::ScaleObj Scaling() const { return scaling ? *scaling : BasecallHMM::ScaleObj{}; }
    bool HasScaling() const { return scaling != nullptr; }
    bool Empty() const { return events.size() == 0; }
    size_t NumEvents() const { return events.size(); }
    void CheckSizes() const;
    void Clear();

private:
    Common::EventData<Deep> events;
    std::vector<int> states;
    std::shared_ptr<BasecallHMM::ScaleObj> scaling;
    std::vector<Chunk> chunks;
};

}  // namespace Basecall2D
