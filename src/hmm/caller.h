#pragma once
// The k-mer hidden Markov model of a strand: the abstract decoder interface
// and its factory for 64, 1024 and 4096 states. Every operation of the base
// class throws; Caller<N> (hmm/hmm_caller.h) implements them.

#include <memory>
#include <stdexcept>
#include <vector>

#include "common/mat_view.h"
#include "common/vec_view.h"
#include "hmm/emission.h"

namespace BasecallHMM {

class CallerBase {
public:
    /// A model of n_states states with the move probabilities stay, step (total
    /// over the four step successors), skip (total over sixteen) and slip (total
    /// over all states), and the ignored-event weight ignore_prob x ignore_penalty.
    static std::shared_ptr<CallerBase> make_caller(int n_states, float stay, float step, float skip, float slip,
                                                   float ignore_prob, float ignore_penalty);

    virtual ~CallerBase() = default;
    virtual void SetTrans(float, float, float, float) { throw std::runtime_error("SetTrans() not implemented."); }
    virtual bool ForwardBackward(const Common::EmissionBase<float>&, Common::MatView<float>&) {
        throw std::runtime_error("ForwardBackward() not implemented.");
    }
    virtual float GetLogLikelihood() { throw std::runtime_error("GetLogLikelihood() not implemented."); }
    virtual Common::VecView<float> GetWeights() const { throw std::runtime_error("GetWeights() not implemented."); }
    virtual int NumStates() const { throw std::runtime_error("NumStates() not implemented."); }
    virtual bool Decode(const Common::EmissionBase<float>&, Common::VecView<int>&) {
        throw std::runtime_error("Decode() not implemented.");
    }
    virtual bool Decode(const Common::MatView<float>&, Common::VecView<int>&, Common::MatView<float>, float*) {
        throw std::runtime_error("Decode() not implemented.");
    }
    virtual bool SimpleDecode(const Common::MatView<float>&, Common::VecView<int>&, float*) {
        throw std::runtime_error("SimpleDecode() not implemented.");
    }
    virtual void InitTransitions() { throw std::runtime_error("InitTransitions() not implemented."); }
    virtual std::vector<float> FinalizeTransitions() { throw std::runtime_error("FinalizeTransitions() not implemented."); }
    virtual void GetQualityData(const Common::MatView<float>&, Common::MatView<float>&) const {
        throw std::runtime_error("GetQualityData() not implemented.");
    }
};

}  // namespace BasecallHMM
