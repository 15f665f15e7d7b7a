/*
 * Builds small models layer by layer from LayerDef records through AddLayer, parsing each record's
 * params text as JSON, and fills weights and inputs with seeded uniform values. run copies a
 * double matrix into a runner's features view at the view's row stride, runs it and copies the
 * output back to doubles, so engine results can be set against the nnref reference with
 * max_abs_diff. The shared_ptr overload makes a runner reserved for exactly the input's rows.
 */
#pragma once
// Building small models through AddLayer and running them through a runner.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "nn/nn_runner.h"
#include "nn_engine/nn_caller_cblas.h"
#include "nn_engine/nn_caller_eigen.h"
#include "reference.h"

namespace nntest {

using BasecallNN::WeightVector;

struct LayerDef {
    std::string type;
    int size;
    WeightVector W, b, extra;
    // Defaults to an empty JSON object, for layers that take no parameters.
    std::string params = "{}";
};

inline WeightVector random_vector(std::mt19937& rng, size_t n, float scale = 0.5f) {
    std::uniform_real_distribution<float> d(-scale, scale);
    WeightVector v(n);
    for (float& x : v) x = d(rng);
    return v;
}

inline nnref::Matrix random_matrix(std::mt19937& rng, int rows, int cols, float scale = 1.0f) {
    std::uniform_real_distribution<float> d(-scale, scale);
    nnref::Matrix m(rows, cols);
    for (double& x : m.v) x = d(rng);  // values exactly representable as float
    return m;
}

inline bool add(BasecallNN::NNCaller& model, LayerDef& s) {
    rapidjson::Document params;
    params.Parse(s.params.c_str());
    // The returned bool says whether the layer was accepted; build drops it.
    return model.AddLayer(s.type, s.size, s.W, s.b, s.extra, params);
}

template <typename Model>
std::shared_ptr<BasecallNN::NNCaller> build(std::vector<LayerDef>& defs) {
    auto model = std::make_shared<Model>();
    for (LayerDef& s : defs) add(*model, s);
    return model;
}

/// Writes x into the runner's features (x has the first layer's width) and runs it.
inline nnref::Matrix run(BasecallNN::NNRunner& runner, const nnref::Matrix& x) {
    // Grows the reservation only when needed, so a runner reused for a shorter input keeps its
    // larger buffers.
    runner.ReserveMemory(x.rows);
    Common::MatView<float> f = runner.GetFeaturesView();
    float* data = const_cast<float*>(f.data);
    for (int r = 0; r < x.rows; ++r)
        for (int c = 0; c < x.cols; ++c) data[r * f.rowStride + c] = float(x(r, c));
    const Common::MatView<float> out = runner.Run(x.rows);
    nnref::Matrix y(int(out.rows), int(out.cols));
    for (int r = 0; r < y.rows; ++r)
        for (int c = 0; c < y.cols; ++c) y(r, c) = out(r, c);
    return y;
}

inline nnref::Matrix run(const std::shared_ptr<BasecallNN::NNCaller>& model, const nnref::Matrix& x) {
    auto runner = model->NewRunnerOverload(model, x.rows);
    return run(*runner, x);
}

inline double max_abs_diff(const nnref::Matrix& a, const nnref::Matrix& b) {
    // A shape mismatch gives infinity, so any tolerance or zero comparison fails.
    if (a.rows != b.rows || a.cols != b.cols) return INFINITY;
    double m = 0;
    for (size_t i = 0; i < a.v.size(); ++i) m = std::max(m, std::abs(a.v[i] - b.v[i]));
    return m;
}

}  // namespace nntest
