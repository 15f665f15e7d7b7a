// The example models as the training script exported them, run on stored
// inputs by both back-ends: the features must equal the training script's
// and the posteriors PyTorch's (computed from the weights as written). A
// misread weight layout, gate order or class rotation shows here, which a
// reference written beside the loaders would share.

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mat_view.h"
#include "common/vec_view.h"
#include "nn/nn_caller.h"
#include "nn/nn_runner.h"

namespace {

const std::string kModels = std::string(BRENNVIK_TEST_DATA) + "/../../examples/models/";
const std::string kChecks = std::string(BRENNVIK_TEST_DATA) + "/nn/";
constexpr float kTolerance = 1e-4f;

struct Array {
    int rows = 0;
    int cols = 0;
    std::vector<float> values;  // row-major
};

// Named arrays: a line "name rows cols", then one line of values per row.
std::map<std::string, Array> ReadCheck(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::map<std::string, Array> arrays;
    std::string name;
    while (in >> name) {
        Array& a = arrays[name];
        in >> a.rows >> a.cols;
        a.values.resize(static_cast<size_t>(a.rows) * a.cols);
        for (float& v : a.values) in >> v;
        if (!in) throw std::runtime_error("malformed array " + name + " in " + path);
    }
    return arrays;
}

Common::VecView<float> View(const Array& a) {
    Common::VecView<float> v;
    v.view(a.values);
    return v;
}

// Largest absolute difference between a view and an expected array.
float MaxDifference(const Common::MatView<float>& got, const Array& want) {
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.cols, want.cols);
    if (got.rows != want.rows || got.cols != want.cols) return INFINITY;
    float worst = 0.0f;
    for (int i = 0; i < want.rows; ++i)
        for (int j = 0; j < want.cols; ++j) {
            const float d = std::fabs(got.data[i * got.rowStride + j * got.colStride] -
                                      want.values[static_cast<size_t>(i) * want.cols + j]);
            if (!(d <= worst)) worst = d;  // NaN wins
        }
    return worst;
}

class ExampleModels : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleModels, EventModelMatchesTrainingFeaturesAndPosteriors) {
    auto check = ReadCheck(kChecks + "nn_events_check.txt");
    auto model = BasecallNN::NNCaller::from_file(kModels + "nn_events.json", GetParam());
    ASSERT_EQ(model->featureKind, 1);
    ASSERT_FALSE(model->transducer);
    ASSERT_EQ(model->outputSize, 1025);

    const Array& features = check.at("features");
    std::vector<float> computed(features.values.size(), NAN);
    Common::MatView<float> out;
    out.view(computed.data(), features.rows, features.cols);
    BasecallNN::NNRunner::ComputeFeatures(*model, View(check.at("mean")), View(check.at("stdv")),
                                          View(check.at("dwell")), 0.0f, 1.0f, out);
    EXPECT_LE(MaxDifference(out, features), kTolerance);

    auto runner = model->NewRunnerOverload(model, 8);  // grows to the chunk
    const Common::MatView<float> post =
        runner->RunNetwork(View(check.at("mean")), View(check.at("stdv")), View(check.at("dwell")));
    EXPECT_LE(MaxDifference(post, check.at("posteriors")), kTolerance);
}

TEST_P(ExampleModels, RawModelMatchesTrainingFeaturesAndPosteriors) {
    auto check = ReadCheck(kChecks + "nn_raw_check.txt");
    auto model = BasecallNN::NNCaller::from_file(kModels + "nn_raw.json", GetParam());
    ASSERT_EQ(model->featureKind, 2);
    ASSERT_TRUE(model->transducer);
    ASSERT_EQ(model->outputSize, 1025);
    ASSERT_EQ(model->stride, 5);

    const Array& raw = check.at("raw");
    std::vector<float> computed(raw.values.size(), NAN);
    Common::MatView<float> out;
    out.view(computed.data(), raw.rows, 1);
    BasecallNN::NNRunner::ComputeFeaturesRaw(View(raw), out);
    const Array& features = check.at("features");
    Common::MatView<float> column;
    column.view(computed.data(), features.rows, features.cols);
    EXPECT_LE(MaxDifference(column, features), kTolerance);

    auto runner = model->NewRunnerOverload(model, raw.rows);
    EXPECT_LE(MaxDifference(runner->RunNetworkRaw(View(raw)), check.at("posteriors")), kTolerance);
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ExampleModels, ::testing::Values("eigen", "cblas"));

}  // namespace
