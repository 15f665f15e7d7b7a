#pragma once
// The per-instance executor of one network model. The back-ends supply the
// buffers and the layer pass; this base turns a chunk into features, runs the
// network and decodes its posteriors into a call result.

#include <memory>
#include <vector>

#include "common/event_data.h"
#include "common/mat_view.h"
#include "common/storage.h"
#include "common/vec_view.h"
#include "decoding/call_result.h"
#include "nn/nn_caller.h"

namespace BasecallNN {

/// Stay, step and skip probabilities handed to Call; `fixed` marks priors
/// given by configuration.
struct TransProbs {
    bool fixed = false;
    float stay = 0.0f;
    float step = 0.0f;
    float skip = 0.0f;
};

class NNRunner {
public:
    /// The last call or network run; its posterior view points into the
    /// back-end's output buffer and is valid until the next run.
    BasecallCommon::CallResult<Deep> result;
    bool simpleDecoding = false;
    float scalingStart = 0.0f;
    float scalingEnd = 1.0f;

    NNRunner() = default;
    NNRunner(const NNRunner&) = delete;
    NNRunner& operator=(const NNRunner&) = delete;

    /// Releases the result record and nothing else: the buffers belong to the back-end.
    virtual ~NNRunner();
    /// Makes room for `rows` input rows; never shrinks.
    virtual void ReserveMemory(int rows) = 0;
    /// The writable input matrix of the first layer (reserved rows x its input width).
    virtual Common::MatView<float> GetFeaturesView() = 0;
    /// Runs every layer over the first `rows` feature rows; the view of the last output.
    virtual Common::MatView<float> Run(int rows) = 0;
    virtual const NNCaller* GetCaller() const = 0;
    /// Runs the network over one chunk and decodes it into `result`.
    virtual void Call(Common::EventData<Deep>& events, std::vector<float>* raw, float samplingRate, TransProbs& trans,
                      float minProb, int start, int end, bool decode, bool removeBucket, bool homopolymerCorrect);

    void SetScalingRegion(float start, float end) {
        scalingStart = start;
        scalingEnd = end;
    }

    Common::MatView<float> RunNetwork(const Common::VecView<float>& mean, const Common::VecView<float>& stdv,
                                      const Common::VecView<float>& dwell);
    Common::MatView<float> RunNetworkRaw(const Common::VecView<float>& raw);

    template <typename Storage>
    void ShrinkPosteriors(Common::EventData<Storage>& events, int start, int end, bool dropLast, float eps);

    static void ComputeFeatures(const NNCaller& model, const Common::VecView<float>& mean,
                                const Common::VecView<float>& stdv, const Common::VecView<float>& dwell, float start,
                                float end, Common::MatView<float>& out);
    static void ComputeFeaturesRaw(const Common::VecView<float>& raw, Common::MatView<float>& out);
    static void ScaleArray(Common::VecView<float> in, Common::VecView<float> out, bool center, float start, float end);
};

}  // namespace BasecallNN
