/*
 * Builds the Eigen back-end's model and runs it over dense row-major buffers. AddLayer defers to
 * add_layer with EigenBuild's builders, and a runner made by NewRunnerOverload shares the model
 * and reserves memory on construction. ReserveMemory sizes each of two ping-pong buffers for both
 * the input a layer reads from it and the output a layer writes to it. Run alternates them, layer
 * i reading buffers[i % 2] and writing the other, and checks both shapes before each layer runs.
 */
#include "nn_engine/nn_caller_eigen.h"

#include <algorithm>
#include <stdexcept>

#include "nn_engine/add_layer.h"
#include "nn_engine/eigen_layers.h"
#include "nn_engine/runner_checks.h"

namespace BasecallNN {

namespace {
struct EigenBuild {
    using Activation = eigen::Activation;
    static constexpr auto make_feedforward = eigen::make_feedforward;
    static constexpr auto make_softmax = eigen::make_softmax;
    static constexpr auto make_window = eigen::make_window;
    static constexpr auto make_lstm = eigen::make_lstm;
    static constexpr auto make_bidir_lstm = eigen::make_bidir_lstm;
    static constexpr auto make_gru = eigen::make_gru;
    static constexpr auto make_bidir_gru = eigen::make_bidir_gru;
};
}  // namespace

bool NNCallerEigen::AddLayer(const std::string& type, int size, WeightVector& W, WeightVector& b, WeightVector& extra,
                             rapidjson::Value& params) {
    return add_layer<EigenBuild>(layers, stride, type, size, W, b, extra, params);
}

std::shared_ptr<NNRunner> NNCallerEigen::NewRunnerOverload(std::shared_ptr<NNCaller> self, int maxRows) const {
    return std::make_shared<NNRunnerEigen>(own_model(self, this), maxRows);
}

// An empty model throws here, since ReserveMemory and GetFeaturesView read layers.front().
NNRunnerEigen::NNRunnerEigen(std::shared_ptr<const NNCallerEigen> model_, int maxRows) : model(std::move(model_)) {
    if (!model || model->layers.empty()) throw std::runtime_error("NN model not set correctly.");
    ReserveMemory(maxRows);
}

// Dense rows; row counts follow each layer's GetRowsOut, and the buffer a
// layer reads is sized for its own input width too, so no pass over at most
// the reserved rows can write or read past a buffer.
void NNRunnerEigen::ReserveMemory(int rows) {
    if (rows <= reservedRows) return;
    size_t size[2] = {0, 0}, scratchSize = 0;
    long r = rows;
    for (size_t i = 0; i < model->layers.size(); ++i) {
        const EigenLayer& layer = *model->layers[i];
        const size_t c = i % 2;
        // A window layer can report a negative row count; it is counted as zero rows here.
        const long rIn = std::max(r, 0L);
        // Layer i reads its buffer as rIn rows of its own nIn, so the buffer is sized for that too
        // and not only for what the previous layer wrote: 1000 feature rows of 1 column need 1000
        // floats before any output is counted.
        size[c] = std::max(size[c], size_t(rIn) * size_t(layer.nIn));
        scratchSize = std::max(scratchSize, size_t(std::max(layer.GetTempDataSize(int(rIn)), 0L)));
        r = layer.GetRowsOut(int(r));
        size[1 - c] = std::max(size[1 - c], size_t(std::max(r, 0L)) * size_t(layer.nOut));
    }
    buffers[0].resize(size[0]);
    buffers[1].resize(size[1]);
    scratch.resize(scratchSize);
    reservedRows = rows;
}

Common::MatView<float> NNRunnerEigen::GetFeaturesView() {
    const int nIn = model->layers.front()->nIn;
    Common::MatView<float> v;
    // max(nIn, 1) keeps the stride positive for a zero-width first layer.
    v.view(buffers[0].data(), reservedRows, nIn, std::max(nIn, 1), 1);
    return v;
}

Common::MatView<float> NNRunnerEigen::Run(int rows) {
    GetFeaturesView().submatrix(0, 0, rows, model->layers.front()->nIn, 1, 1);  // rows within the reserved range
    int r = rows;
    for (size_t i = 0; i < model->layers.size(); ++i) {
        const EigenLayer& layer = *model->layers[i];
        const size_t c = i % 2;
        const int rOut = layer.GetRowsOut(r);
        // Both buffers are checked before the layer runs: the input at r × nIn and the output at
        // rOut × nOut, each against the buffer's size and reservedRows.
        check_layer_rows(int(i), r, layer.nIn, size_t(r) * size_t(layer.nIn), buffers[c].size(), reservedRows);
        check_layer_rows(int(i), rOut, layer.nOut, size_t(std::max(rOut, 0)) * size_t(layer.nOut),
                         buffers[1 - c].size(), reservedRows);
        // The maps are rebuilt for each layer with dense strides; a layer that reseats out changes
        // only this local map.
        const EigenMap in(buffers[c].data(), r, layer.nIn, Eigen::OuterStride<>(layer.nIn));
        EigenMap out(buffers[1 - c].data(), rOut, layer.nOut, Eigen::OuterStride<>(layer.nOut));
        layer.Run(in, out, scratch.data());
        r = rOut;
    }
    const int nOut = model->layers.back()->nOut;
    Common::MatView<float> result;
    // The last of n layers writes buffer n % 2: with 3 layers, layer 2 reads buffer 0 and writes
    // buffer 1.
    result.view(buffers[model->layers.size() % 2].data(), r, nOut, std::max(nOut, 1), 1);
    return result;
}

}  // namespace BasecallNN
