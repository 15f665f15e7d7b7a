#pragma once
// The BLAS back-end's model and runner.

#include <array>
#include <memory>
#include <vector>

#include "common/allocator.h"
#include "nn/nn_caller.h"
#include "nn/nn_runner.h"
#include "nn_engine/layer.h"

namespace BasecallNN {

class NNCallerCblas : public NNCaller {
public:
    std::vector<std::unique_ptr<CblasLayer>> layers;  // execution order

    bool AddLayer(const std::string& type, int size, WeightVector& W, WeightVector& b, WeightVector& extra,
                  rapidjson::Value& params) override;
    std::shared_ptr<NNRunner> NewRunnerOverload(std::shared_ptr<NNCaller> self, int maxRows) const override;
};

/// Runs an NNCallerCblas over feature rows in two ping-pong buffers whose rows are padded to multiples of 8 floats.
class NNRunnerCblas : public NNRunner {
public:
    using Buffer = std::vector<float, Common::Allocator<float, 32>>;

    Buffer scratch;
    std::array<Buffer, 2> buffers;
    std::shared_ptr<const NNCallerCblas> model;
    int reservedRows = 0;

    NNRunnerCblas(std::shared_ptr<const NNCallerCblas> model, int maxRows);

    void ReserveMemory(int rows) override;
    Common::MatView<float> GetFeaturesView() override;
    /// Refuses more rows than reserved, and any layer whose output would not
    /// fit the buffers.
    Common::MatView<float> Run(int rows) override;
    const NNCaller* GetCaller() const override { return model.get(); }
};

/// Hook called with the features (index 0) and each layer's output (index
/// i + 1) during a BLAS pass, for inspecting intermediate matrices; does nothing.
void DebugDumpMatrix(Common::MatView<float>& m, int index);

}  // namespace BasecallNN
