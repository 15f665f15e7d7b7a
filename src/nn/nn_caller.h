#pragma once
// A network model: the description a model file gives of a trained network
// (input kind, window, output width) plus the layers its back-end runs. Made
// once while loading and shared read-only by every runner afterwards.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/allocator.h"
#include "common/mat_view.h"
#include "nn/row_fit.h"

namespace BasecallNN {

class NNRunner;
struct TransProbs;

/// NNCaller::featureKind: what the model's input rows hold.
constexpr int UnstatedFeatures = 0;   // event features, the fourth a signed level step
constexpr int EventFeatures = 1;      // event features, the fourth an absolute level step
constexpr int RawSampleFeatures = 2;  // raw samples, one per row

/// Weight vectors handed to AddLayer: output-unit-major, 64-byte aligned.
using WeightVector = std::vector<float, Common::Allocator<float, 64>>;

class NNCaller {
public:
    int outputSize = 0;                       // width of the last layer added: k-mer states + 1
    int featureKind = UnstatedFeatures;       // UnstatedFeatures, EventFeatures or RawSampleFeatures
    bool transducer = false;                  // last output column is a stay class
    std::vector<int> windowOffsets{-1, 0, 1}; // feature rows placed side by side per input row
    int stride = 1;                           // raw samples per network output row
    int leftContext = 0;                      // zero rows before the feature rows
    int rightContext = 0;                     // zero rows after the feature rows
    // What loading left out of the model file's arrays as the layers do not
    // read it (values past what a layer reads), each naming layer and array.
    std::vector<std::string> warnings;
    // The model file's convolutions in order, which set how many output rows
    // a chunk gives (FitRows).
    std::vector<ConvolutionRows> convolutions;

    /// Appends the layer(s) of `type`; false for types that add none
    /// ("input", "multiclass_classification"). W, b and extra are only read.
    virtual bool AddLayer(const std::string& type, int size, WeightVector& W, WeightVector& b, WeightVector& extra,
                          rapidjson::Value& params) = 0;
    virtual ~NNCaller() = default;
    /// A new runner of the same back-end; `self` must be this model's own pointer.
    virtual std::shared_ptr<NNRunner> NewRunnerOverload(std::shared_ptr<NNCaller> self, int maxRows) const = 0;

    static std::shared_ptr<NNCaller> from_file(const std::string& path, const std::string& implementation);
    static std::shared_ptr<NNCaller> from_stream(std::istream& in, const std::string& implementation);
    void LoadModelFile(const std::string& path);
    static void EstimateTransitionProbs(const Common::MatView<float>& post, TransProbs& trans,
                                        Common::MatView<float>& perEvent);
};

}  // namespace BasecallNN
