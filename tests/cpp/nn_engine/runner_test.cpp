// The runners: buffer sizes, the features view, row limits and model sharing.

#include <gtest/gtest.h>

#include "error_of.h"
#include "support.h"

using namespace nntest;
using BasecallNN::NNCallerCblas;
using BasecallNN::NNCallerEigen;
using BasecallNN::NNRunnerCblas;
using BasecallNN::NNRunnerEigen;

namespace {

// Builds a one-layer softmax model from nIn inputs to nOut classes, with every weight 0.01 and
// every bias zero.
template <typename Model>
std::shared_ptr<Model> softmax_model(int nIn, int nOut) {
    auto m = std::make_shared<Model>();
    LayerDef s{"softmax", nOut, WeightVector(size_t(nIn) * nOut, 0.01f), WeightVector(nOut, 0.0f), {}};
    add(*m, s);
    return m;
}

// Builds a single tanh convolution over one input channel; its output rows follow (rows + before +
// after - winlen) / stride + 1, which the tests below drive to 2, to -7 and to 20.
template <typename Model>
std::shared_ptr<Model> window_model(int winlen, int stride, int before, int after, int size) {
    auto m = std::make_shared<Model>();
    LayerDef s{"convolution", size, WeightVector(size_t(size) * winlen, 0.1f), WeightVector(size, 0.0f), {}};
    s.params = "{\"insize\": 1, \"winlen\": " + std::to_string(winlen) + ", \"stride\": " + std::to_string(stride) +
               ", \"padding\": [" + std::to_string(before) + ", " + std::to_string(after) +
               "], \"activation\": \"tanh\"}";
    add(*m, s);
    return m;
}

// Casts to the concrete runner so tests can read buffers, scratch and reservedRows;
// static_pointer_cast checks nothing at run time, so Runner must be the type that Model's
// NewRunnerOverload makes.
template <typename Runner, typename Model>
std::shared_ptr<Runner> runner_for(const std::shared_ptr<Model>& m, int rows) {
    return std::static_pointer_cast<Runner>(m->NewRunnerOverload(m, rows));
}

TEST(Runners, BufferSizesOfOneSoftmax) {
    auto e = runner_for<NNRunnerEigen>(softmax_model<NNCallerEigen>(12, 65), 100);
    // The Eigen runner keeps rows at their layer width: 100 x 12 input floats, 100 x 65 output
    // floats and one scratch float per row.
    EXPECT_EQ(e->buffers[0].size(), 1200u);
    EXPECT_EQ(e->buffers[1].size(), 6500u);
    EXPECT_EQ(e->scratch.size(), 100u);
    const Common::MatView<float> eo = e->Run(100);
    EXPECT_EQ(eo.rows, 100);
    EXPECT_EQ(eo.cols, 65);
    EXPECT_EQ(eo.rowStride, 65);

    auto b = runner_for<NNRunnerCblas>(softmax_model<NNCallerCblas>(12, 65), 100);
    // The Cblas runner pads these widths, 12 to 16 and 65 to 72, and keeps no scratch; its output
    // view reports 65 columns over a row stride of 72.
    EXPECT_EQ(b->buffers[0].size(), 1600u);
    EXPECT_EQ(b->buffers[1].size(), 7200u);
    EXPECT_EQ(b->scratch.size(), 0u);
    EXPECT_EQ(b->GetFeaturesView().rowStride, 16);
    const Common::MatView<float> bo = b->Run(100);
    EXPECT_EQ(bo.rows, 100);
    EXPECT_EQ(bo.cols, 65);
    EXPECT_EQ(bo.rowStride, 72);
}

// Each typed test below runs once with the Eigen pair and once with the Cblas pair; Pair carries
// both types so that runner_for always gets a matching model and runner.
template <typename Runner>
class RunnerTest : public ::testing::Test {};
template <typename M, typename R>
struct Pair {
    using Model = M;
    using Runner = R;
};
using Pairs = ::testing::Types<Pair<NNCallerEigen, NNRunnerEigen>, Pair<NNCallerCblas, NNRunnerCblas>>;
TYPED_TEST_SUITE(RunnerTest, Pairs);

TYPED_TEST(RunnerTest, ReservesOnlyWhenGrowing) {
    using Runner = typename TypeParam::Runner;
    auto r = runner_for<Runner>(softmax_model<typename TypeParam::Model>(3, 5), 0);
    EXPECT_EQ(r->reservedRows, 0);
    EXPECT_TRUE(r->buffers[0].empty() && r->buffers[1].empty() && r->scratch.empty());
    EXPECT_EQ(r->GetFeaturesView().rows, 0);
    r->ReserveMemory(10);
    const Common::MatView<float> before = r->GetFeaturesView();
    EXPECT_EQ(before.rows, 10);
    // Asking for fewer rows keeps the 10 already reserved and the same storage, so a view taken
    // earlier still points at the buffers in use.
    r->ReserveMemory(4);
    const Common::MatView<float> after = r->GetFeaturesView();
    EXPECT_EQ(after.rows, 10);
    EXPECT_EQ(after.data, before.data);
}

// More rows than reserved would write past the buffers: both runners refuse
// before any layer runs (the Eigen runner once had no check at all).
TYPED_TEST(RunnerTest, RefusesMoreRowsThanReserved) {
    auto r = runner_for<typename TypeParam::Runner>(softmax_model<typename TypeParam::Model>(3, 5), 8);
    // With 8 rows reserved, 9 rows asks for a submatrix past the buffer; only the message's prefix
    // is compared, not the range text after it.
    const std::string tooMany = ErrorOf<std::runtime_error>([&] { r->Run(9); });
    EXPECT_EQ(tooMany.rfind("MatView submatrix cannot access wider memory than parent matrix: full range is ", 0), 0u)
        << tooMany;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { r->Run(-1); }), "MatView submatrix size cannot be negative.");
    // Exactly the reserved count must run without error.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { r->Run(8); }), "");
}

// A window layer padded by more than its length yields rows from no input
// rows ((0 + 4 - 3) / 1 + 1 = 2): with nothing reserved there is no buffer for it.
TYPED_TEST(RunnerTest, RefusesLayerOutputBeyondTheBuffers) {
    auto r = runner_for<typename TypeParam::Runner>(window_model<typename TypeParam::Model>(3, 1, 2, 2, 4), 0);
    // Layer 0 outputs 3 columns per row; Cblas pads that width to 8, so 2 rows need 16 floats
    // there against 6 for Eigen.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { r->Run(0); }),
              "Network layer 0 needs " +
                  std::string(std::is_same<typename TypeParam::Runner, NNRunnerCblas>::value ? "16" : "6") +
                  " floats for 2 rows, more than its buffer holds for 0 reserved rows.");
}

// A window longer than the padded input yields a negative row count: the pass
// stops at that layer with the view's message.
TYPED_TEST(RunnerTest, NegativeRowCountStopsAtTheWindow) {
    auto r = runner_for<typename TypeParam::Runner>(window_model<typename TypeParam::Model>(9, 1, 0, 0, 4), 20);
    const std::string message = ErrorOf<std::runtime_error>([&] { r->Run(1); });
    // One row through a window of 9 with no padding gives (1 - 9) / 1 + 1 = -7 rows.
    EXPECT_EQ(message.rfind("Lengths (-7,", 0), 0u) << message;
}

TYPED_TEST(RunnerTest, WindowStrideReducesLaterRows) {
    using Model = typename TypeParam::Model;
    auto m = window_model<Model>(5, 5, 0, 0, 9);
    LayerDef sm{"softmax", 3, WeightVector(27, 0.1f), WeightVector(3, 0.0f), {}};
    add(*m, sm);
    auto r = runner_for<typename TypeParam::Runner>(m, 100);
    const bool blas = std::is_same<Model, NNCallerCblas>::value;
    // The single-column features keep a row stride of 1 on both runners.
    EXPECT_EQ(r->GetFeaturesView().rowStride, 1);
    // 100 rows in, 20 windows of 5 x 1, then 9 filters, then 3 classes.
    EXPECT_EQ(r->buffers[0].size(), blas ? std::max<size_t>(100, 20 * 16) : std::max<size_t>(100, 20 * 9));
    // Layers alternate buffers: the input and the filter output share buffer 0, the window and
    // softmax outputs share buffer 1; Cblas pads widths 9, 5 and 3 to 16, 8 and 8.
    EXPECT_EQ(r->buffers[1].size(), blas ? std::max<size_t>(20 * 8, 20 * 8) : std::max<size_t>(20 * 5, 20 * 3));
    // With a row stride of 1 the first 100 floats of buffer 0 are exactly the 100 feature rows.
    std::fill(r->buffers[0].begin(), r->buffers[0].begin() + 100, 0.5f);
    const Common::MatView<float> out = r->Run(100);
    // Windows of 5 at stride 5 over 100 rows give (100 - 5) / 5 + 1 = 20 rows, which the softmax
    // keeps.
    EXPECT_EQ(out.rows, 20);
    EXPECT_EQ(out.cols, 3);
}

TYPED_TEST(RunnerTest, SharesTheModelAndChecksIt) {
    using Model = typename TypeParam::Model;
    auto m = softmax_model<Model>(2, 3);
    EXPECT_EQ(m.use_count(), 1);
    {
        auto r = m->NewRunnerOverload(m, 4);
        EXPECT_EQ(r->GetCaller(), m.get());
        // The runner holds its own reference to the model, so the count stays at 2 until the
        // runner goes out of scope.
        EXPECT_EQ(m.use_count(), 2);
    }
    EXPECT_EQ(m.use_count(), 1);

    auto empty = std::make_shared<Model>();
    // A model with no layers cannot make a runner.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { empty->NewRunnerOverload(empty, 4); }), "NN model not set correctly.");
    auto other = softmax_model<Model>(2, 3);
    // The pointer passed must own the very model being called: another model's pointer and a null
    // pointer are refused with the same message.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { m->NewRunnerOverload(other, 4); }),
              "NewRunnerOverload must be given the model's own shared pointer.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { m->NewRunnerOverload(nullptr, 4); }),
              "NewRunnerOverload must be given the model's own shared pointer.");
}

// One runner serves many chunks: a later, shorter chunk gives the same
// answer as a fresh runner.
TYPED_TEST(RunnerTest, ReusedAcrossChunks) {
    std::mt19937 rng(4);
    // One-direction GRU of 6 units over 2 inputs: 3 gates x 6 units x 2 inputs = 36 input weights,
    // 18 biases and 3 x 6 x 6 = 108 recurrent weights; the softmax maps 6 to 4 with 24 weights.
    std::vector<LayerDef> defs{{"gru", 6, random_vector(rng, 18 * 2), random_vector(rng, 18), random_vector(rng, 108)},
                                 {"softmax", 4, random_vector(rng, 24), random_vector(rng, 4), {}}};
    auto model = build<typename TypeParam::Model>(defs);
    auto runner = model->NewRunnerOverload(model, 0);
    const nnref::Matrix a = random_matrix(rng, 30, 2), b = random_matrix(rng, 7, 2);
    // The first run reserves 30 rows; the later 7-row run must equal a fresh runner's result
    // exactly, so nothing from the longer chunk may carry over.
    run(*runner, a);
    EXPECT_EQ(max_abs_diff(run(*runner, b), run(model, b)), 0.0);
}

}  // namespace
