#pragma once
// The Eigen back-end's model and runner.

#include <array>
#include <memory>
#include <vector>

#include "common/allocator.h"
#include "nn/nn_caller.h"
#include "nn/nn_runner.h"
#include "nn_engine/layer.h"

namespace BasecallNN {

class NNCallerEigen : public NNCaller {
public:
    std::vector<std::unique_ptr<EigenLayer>> layers;  // execution order

    bool AddLayer(const std::string& type, int size, WeightVector& W, WeightVector& b, WeightVector& extra,
                  rapidjson::Value& params) override;
    std::shared_ptr<NNRunner> NewRunnerOverload(std::shared_ptr<NNCaller> self, int maxRows) const override;
};

/// Runs an NNCallerEigen over feature rows in two dense ping-pong buffers.
class NNRunnerEigen : public NNRunner {
public:
    using Buffer = std::vector<float, Common::Allocator<float, 64>>;

    Buffer scratch;
    std::array<Buffer, 2> buffers;
    std::shared_ptr<const NNCallerEigen> model;
    int reservedRows = 0;

    NNRunnerEigen(std::shared_ptr<const NNCallerEigen> model, int maxRows);

    void ReserveMemory(int rows) override;
    Common::MatView<float> GetFeaturesView() override;
    /// Refuses more rows than reserved, and any layer whose output would not
    /// fit the buffers.
    Common::MatView<float> Run(int rows) override;
    const NNCaller* GetCaller() const override { return model.get(); }
};

}  // namespace BasecallNN
