// Speed of the network inference engine on one core: an LSTM, a GRU and a
// stack of three bidirectional LSTM layers with a 1025-class softmax, each
// over 2,000 rows, on both back-ends. Prints rows per second (median of the
// runs) and GFLOP/s next to this machine's one-core sgemm figure.
//
// With an output directory it also writes every model's weights, the input
// and both back-ends' outputs as raw float32 files plus a manifest, which
// bench/nn_engine_compare.py reads to time PyTorch and NumPy on the same
// model and to check the engine against PyTorch's own layers.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/vector_math.h"
#include "nn/nn_runner.h"
#include "nn_engine/nn_caller_cblas.h"
#include "nn_engine/nn_caller_eigen.h"

namespace {

using BasecallNN::WeightVector;
using Clock = std::chrono::steady_clock;

// W holds input weights and b the biases; extra holds recurrent weights, plus zeroed peepholes for
// LSTM layers, and stays empty for dense layers.
struct Layer {
    std::string type;
    int size;
    WeightVector W, b, extra;
};

// flopsPerRow is the operation count per input row that turns the timings into GFLOP/s.
struct Model {
    std::string name;
    int nIn;
    std::vector<Layer> layers;
    double flopsPerRow;
};

WeightVector uniform(std::mt19937& rng, size_t n, float scale) {
    std::uniform_real_distribution<float> d(-scale, scale);
    WeightVector v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// Recurrent weights as a trained network might hold them; peepholes zero so
// that PyTorch's peephole-free LSTM computes the same function.
Layer lstm(std::mt19937& rng, const std::string& type, int size, int nIn) {
    // A bidirectional layer's size counts both directions, so size 192 gives d=2 and n=96 per
    // direction. The first stack layer (nIn 12) then has 4 x 2 x 96 x 12 = 9,216 input weights.
    const size_t d = type == "blstm" ? 2 : 1, n = size_t(size) / d;
    const float s = 1.0f / std::sqrt(float(n));
    Layer l{type, size, uniform(rng, 4 * d * n * nIn, s), uniform(rng, 4 * d * n, s), uniform(rng, 4 * d * n * n, s)};
    // Appends 3 x d x n zeros after the recurrent weights, 576 for a blstm of n=96.
    l.extra.resize(l.extra.size() + 3 * d * n, 0.0f);
    return l;
}

Layer gru(std::mt19937& rng, int size, int nIn) {
    const size_t n = size_t(size);
    const float s = 1.0f / std::sqrt(float(n));
    return Layer{"gru", size, uniform(rng, 3 * n * nIn, s), uniform(rng, 3 * n, s), uniform(rng, 3 * n * n, s)};
}

Layer dense(std::mt19937& rng, const std::string& type, int size, int nIn) {
    const float s = 1.0f / std::sqrt(float(nIn));
    return Layer{type, size, uniform(rng, size_t(size) * nIn, s), uniform(rng, size_t(size), s), {}};
}

// Example for nIn=12, n=96: 2 x 108 x 384 = 82,944 plus 1,920 gives 84,864 per row.
double lstm_flops(int nIn, int n) { return 2.0 * (nIn + n) * 4 * n + 20.0 * n; }
// Example for nIn=12, n=96: 2 x (3,456 + 27,648) + 1,440 = 63,648 per row.
double gru_flops(int nIn, int n) { return 2.0 * (nIn * 3.0 * n + n * 3.0 * n) + 15.0 * n; }

std::vector<Model> models() {
    std::mt19937 rng(2024);
    const int nIn = 12, n = 96;
    std::vector<Model> m;
    m.push_back({"lstm", nIn, {lstm(rng, "lstm", n, nIn)}, lstm_flops(nIn, n)});
    m.push_back({"gru", nIn, {gru(rng, n, nIn)}, gru_flops(nIn, n)});
    Model stack{"blstm3_softmax", nIn, {}, 0};
    int width = nIn;
    for (int k = 0; k < 3; ++k) {
        stack.layers.push_back(lstm(rng, "blstm", 2 * n, width));
        // Counted twice because each blstm layer runs both directions; every layer after the first
        // reads 192 columns.
        stack.flopsPerRow += 2 * lstm_flops(width, n);
        width = 2 * n;
    }
    stack.layers.push_back(dense(rng, "softmax", 1025, width));
    // Adds 2 x 192 x 1,025 for the product and 3 x 1,025 for the softmax itself.
    stack.flopsPerRow += 2.0 * width * 1025 + 3.0 * 1025;
    m.push_back(stack);
    // Small models for the comparison with PyTorch's own layers only.
    m.push_back({"feedforward_tanh", nIn, {dense(rng, "feedforward_tanh", 40, nIn)}, 2.0 * nIn * 40});
    m.push_back({"softmax", nIn, {dense(rng, "softmax", 65, nIn)}, 2.0 * nIn * 65});
    return m;
}

template <typename Caller>
std::shared_ptr<BasecallNN::NNCaller> build(Model& model) {
    auto caller = std::make_shared<Caller>();
    rapidjson::Document params;
    params.SetObject();
    for (Layer& l : model.layers) caller->AddLayer(l.type, l.size, l.W, l.b, l.extra, params);
    return caller;
}

// Median of 7 timed 512 x 512 x 512 products; 2 x 512^3 is about 0.27 GFLOP, so a 10 ms product is
// about 27 GFLOP/s.
double sgemm_gflops() {
    const int n = 512;
    std::vector<float> a(n * n, 0.5f), b(n * n, 0.25f), c(n * n);
    std::vector<double> t;
    for (int rep = 0; rep < 7; ++rep) {
        const auto t0 = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f,
                    c.data(), n);
        t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return 2.0 * n * n * n / t[t.size() / 2] / 1e9;
}

void write(const std::string& path, const float* data, size_t n) {
    // Raw float32 in the machine's byte order, with no header.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(n * sizeof(float)));
}

}  // namespace

int main(int argc, char** argv) {
    Common::SetMathThreadsOne();
    // Without a directory argument no file is written.
    const std::string dir = argc > 1 ? argv[1] : "";
    // At least one run, even when the argument is zero or not a number.
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const int rows = 2000;
    const double peak = sgemm_gflops();
    std::printf("one-core sgemm (512^3, OpenBLAS): %.1f GFLOP/s\n", peak);
    std::printf("median of %d runs per model and back-end\n", reps);
    std::printf("%-18s %-6s %12s %10s %8s\n", "model", "engine", "rows/s", "GFLOP/s", "of sgemm");
    std::string manifest = "[";
    for (Model& model : models()) {
        // Reseeding with 99 gives every model its input from the same seed; the size is rows x
        // nIn.
        std::mt19937 rng(99);
        const WeightVector x = uniform(rng, size_t(rows) * model.nIn, 1.5f);
        if (!dir.empty()) {
            // A comma is added only once the manifest holds more than its opening bracket, which
            // keeps the first entry free of a leading comma.
            manifest += std::string(manifest.size() > 1 ? "," : "") + "\n {\"name\": \"" + model.name +
                        "\", \"rows\": " + std::to_string(rows) + ", \"nIn\": " + std::to_string(model.nIn) +
                        ", \"layers\": [";
            for (size_t i = 0; i < model.layers.size(); ++i) {
                const Layer& l = model.layers[i];
                const std::string stem = dir + "/" + model.name + "_" + std::to_string(i);
                write(stem + "_W.f32", l.W.data(), l.W.size());
                write(stem + "_b.f32", l.b.data(), l.b.size());
                write(stem + "_extra.f32", l.extra.data(), l.extra.size());
                manifest += std::string(i ? ", " : "") + "{\"type\": \"" + l.type +
                            "\", \"size\": " + std::to_string(l.size) + "}";
            }
            manifest += "]}";
            write(dir + "/" + model.name + "_x.f32", x.data(), x.size());
        }
        for (int backend = 0; backend < 2; ++backend) {
            auto caller = backend == 0 ? build<BasecallNN::NNCallerEigen>(model) : build<BasecallNN::NNCallerCblas>(model);
            auto runner = caller->NewRunnerOverload(caller, rows);
            std::vector<double> t;
            Common::MatView<float> out;
            for (int rep = 0; rep < reps; ++rep) {
                const auto t0 = Clock::now();
                // The input is copied in row by row inside the timed region, because the feature
                // view's row stride can differ from nIn; the view's data pointer is const, hence
                // the cast.
                Common::MatView<float> f = runner->GetFeaturesView();
                float* fd = const_cast<float*>(f.data);
                for (int r = 0; r < rows; ++r) std::copy_n(x.data() + r * model.nIn, model.nIn, fd + r * f.rowStride);
                // out keeps the last run's output for the dump below.
                out = runner->Run(rows);
                t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            std::sort(t.begin(), t.end());
            // With the default 7 runs this is t[3], the median.
            const double sec = t[t.size() / 2];
            const double gflops = model.flopsPerRow * rows / sec / 1e9;
            const char* name = backend == 0 ? "eigen" : "cblas";
            std::printf("%-18s %-6s %12.0f %10.2f %7.0f%%\n", model.name.c_str(), name, rows / sec, gflops,
                        100.0 * gflops / peak);
            if (!dir.empty()) {
                // Packs the output densely, dropping any row stride, so the file holds rows x cols
                // floats.
                std::vector<float> dense(size_t(out.rows * out.cols));
                for (int64_t r = 0; r < out.rows; ++r)
                    std::copy_n(out.data + r * out.rowStride, out.cols, dense.data() + r * out.cols);
                write(dir + "/" + model.name + "_out_" + name + ".f32", dense.data(), dense.size());
            }
        }
    }
    // Closes the JSON array that opened with "[".
    if (!dir.empty()) std::ofstream(dir + "/manifest.json") << manifest << "\n]\n";
    return 0;
}
