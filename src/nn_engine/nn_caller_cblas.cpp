/*
 * Builds the BLAS back-end's model from layer descriptions and runs it over feature rows. AddLayer
 * hands each layer to the shared add_layer template, with CblasBuild supplying the cblas builders,
 * and NewRunnerOverload makes a runner that shares the model. The runner reserves memory on
 * construction: ReserveMemory sizes two ping-pong buffers and one scratch from each layer's row
 * counts, with row widths padded to multiples of 8 floats. Run then passes the features in buffer
 * 0 through the layers, each writing the buffer the previous one did not.
 */
#include "nn_engine/nn_caller_cblas.h"

#include <algorithm>
#include <stdexcept>

#include "nn_engine/add_layer.h"
#include "nn_engine/cblas_layers.h"
#include "nn_engine/runner_checks.h"

namespace BasecallNN {

namespace {
// Gathers the cblas builders under fixed names so that one add_layer template serves both
// back-ends.
struct CblasBuild {
    using Activation = cblas::Activation;
    static constexpr auto make_feedforward = cblas::make_feedforward;
    static constexpr auto make_softmax = cblas::make_softmax;
    static constexpr auto make_window = cblas::make_window;
    static constexpr auto make_lstm = cblas::make_lstm;
    static constexpr auto make_bidir_lstm = cblas::make_bidir_lstm;
    static constexpr auto make_gru = cblas::make_gru;
    static constexpr auto make_bidir_gru = cblas::make_bidir_gru;
};

// Single-column features stay dense and any other width is padded to the next multiple of 8: 1
// stays 1, 5 becomes 8, 16 stays 16.
int feature_stride(int nIn) { return nIn == 1 ? 1 : roundup8(nIn); }
}  // namespace

void DebugDumpMatrix(Common::MatView<float>&, int) {}

bool NNCallerCblas::AddLayer(const std::string& type, int size, WeightVector& W, WeightVector& b, WeightVector& extra,
                             rapidjson::Value& params) {
    return add_layer<CblasBuild>(layers, stride, type, size, W, b, extra, params);
}

std::shared_ptr<NNRunner> NNCallerCblas::NewRunnerOverload(std::shared_ptr<NNCaller> self, int maxRows) const {
    return std::make_shared<NNRunnerCblas>(own_model(self, this), maxRows);
}

NNRunnerCblas::NNRunnerCblas(std::shared_ptr<const NNCallerCblas> model_, int maxRows) : model(std::move(model_)) {
    if (!model || model->layers.empty()) throw std::runtime_error("NN model not set correctly.");
    ReserveMemory(maxRows);
}

// Output rows padded to multiples of 8 floats; row counts follow each
// layer's GetRowsOut.
void NNRunnerCblas::ReserveMemory(int rows) {
    if (rows <= reservedRows) return;
    // Buffer 0 first holds the features; layer i writes buffer (i + 1) % 2, which keeps the
    // largest need of any layer writing it. For 100 rows, 1 feature and layers of 96 and 5
    // outputs, buffer 1 gets 9600 floats and buffer 0 max(100, 800) = 800.
    size_t size[2] = {size_t(rows) * size_t(feature_stride(model->layers.front()->nIn)), 0};
    size_t scratchSize = 0;
    int r = rows;
    for (size_t i = 0; i < model->layers.size(); ++i) {
        const CblasLayer& layer = *model->layers[i];
        scratchSize = std::max(scratchSize, size_t(std::max(layer.GetTempDataSize(r), 0L)));
        // Rows follow GetRowsOut, so a window layer with a stride shrinks the buffers needed after
        // it.
        r = layer.GetRowsOut(r);
        size[(i + 1) % 2] = std::max(size[(i + 1) % 2], size_t(std::max(r, 0)) * size_t(roundup8(layer.nOut)));
    }
    buffers[0].resize(size[0]);
    buffers[1].resize(size[1]);
    scratch.resize(scratchSize);
    // Reservation only grows: a later request for no more rows returns at once and keeps the
    // buffers.
    reservedRows = rows;
}

Common::MatView<float> NNRunnerCblas::GetFeaturesView() {
    const int nIn = model->layers.front()->nIn;
    Common::MatView<float> v;
    v.view(buffers[0].data(), reservedRows, nIn, feature_stride(nIn), 1);
    return v;
}

Common::MatView<float> NNRunnerCblas::Run(int rows) {
    Common::MatView<float> in = GetFeaturesView().submatrix(0, 0, rows, model->layers.front()->nIn, 1, 1);
    DebugDumpMatrix(in, 0);
    for (size_t i = 0; i < model->layers.size(); ++i) {
        const CblasLayer& layer = *model->layers[i];
        const size_t c = i % 2;
        const int rOut = layer.GetRowsOut(int(in.rows));
        Common::MatView<float> out;
        // Each output row is padded to a multiple of 8 floats, e.g. 5 outputs per row at stride 8,
        // and the next layer reads it at that stride.
        out.view(buffers[1 - c].data(), rOut, layer.nOut, roundup8(layer.nOut), 1);
        check_layer_rows(int(i), rOut, layer.nOut, size_t(rOut) * size_t(roundup8(layer.nOut)),
                         buffers[1 - c].size(), reservedRows);
        layer.Run(in, out, scratch.data());
        in = out;
        DebugDumpMatrix(in, int(i) + 1);
    }
    // The view points into a runner buffer, so it holds only until the next Run or a ReserveMemory
    // that grows the buffers and may reallocate them.
    return in;
}

}  // namespace BasecallNN
