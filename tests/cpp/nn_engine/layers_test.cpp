// Every layer type on both back-ends against the float64 reference, and the
// hand-checked cases of the individual layers.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "error_of.h"
#include "nn_engine/cblas_layers.h"
#include "nn_engine/eigen_layers.h"
#include "support.h"

using namespace nntest;
using BasecallNN::NNCallerCblas;
using BasecallNN::NNCallerEigen;
using nnref::Matrix;

namespace {

// Reference output of one layer definition over x.
Matrix reference(const LayerDef& s, const Matrix& x) {
    // lstm and rlstm differ only in the last flag. The two-direction types call the same function
    // twice, with 2 and index 0 and then 1, flag true and then false. The halves are joined side
    // by side, each of size n / 2.
    const int n = s.size;
    if (s.type == "feedforward_tanh") return nnref::feedforward(nnref::Act::Tanh, x, n, s.W, s.b);
    if (s.type == "feedforward_logistic") return nnref::feedforward(nnref::Act::Sigmoid, x, n, s.W, s.b);
    if (s.type == "feedforward_identity") return nnref::feedforward(nnref::Act::Identity, x, n, s.W, s.b);
    if (s.type == "softmax") return nnref::softmax(x, n, s.W, s.b);
    if (s.type == "lstm") return nnref::lstm(x, n, s.W, s.b, s.extra, 1, 0, true);
    if (s.type == "rlstm") return nnref::lstm(x, n, s.W, s.b, s.extra, 1, 0, false);
    if (s.type == "blstm")
        return nnref::side_by_side(nnref::lstm(x, n / 2, s.W, s.b, s.extra, 2, 0, true),
                                   nnref::lstm(x, n / 2, s.W, s.b, s.extra, 2, 1, false));
    if (s.type == "gru") return nnref::gru(x, n, s.W, s.b, s.extra, 1, 0, true);
    if (s.type == "rgru") return nnref::gru(x, n, s.W, s.b, s.extra, 1, 0, false);
    if (s.type == "bgru")
        return nnref::side_by_side(nnref::gru(x, n / 2, s.W, s.b, s.extra, 2, 0, true),
                                   nnref::gru(x, n / 2, s.W, s.b, s.extra, 2, 1, false));
    // The reference windows x with the parsed parameters, then applies a tanh feedforward. It
    // ignores the activation field, since the tests build only tanh convolutions.
    if (s.type == "convolution") {
        rapidjson::Document p;
        p.Parse(s.params.c_str());
        const Matrix w = nnref::window(x, p["winlen"].GetInt(), p["stride"].GetInt(), p["padding"][0].GetInt(),
                                       p["padding"][1].GetInt());
        return nnref::feedforward(nnref::Act::Tanh, w, n, s.W, s.b);
    }
    // A type with no mapping throws, so a case added without a reference fails.
    throw std::runtime_error("no reference for " + s.type);
}

// A layer of `type` with `size` outputs over nIn inputs, weights in the
// layout AddLayer receives.
LayerDef random_layer(std::mt19937& rng, const std::string& type, int size, int nIn) {
    LayerDef s{type, size, {}, {}, {}};
    // The substring match covers the r and b variants. k is the gate count: 4 for LSTM, 3 for GRU,
    // 1 otherwise.
    const bool lstm = type.find("lstm") != std::string::npos, gru = type.find("gru") != std::string::npos;
    const size_t n = size_t(size), k = lstm ? 4 : gru ? 3 : 1;
    s.W = random_vector(rng, k * n * size_t(nIn));
    s.b = random_vector(rng, k * n);
    // Two-direction types use n / 2 for the inner factor. blstm 10 gets 4·10·5 + 30 = 230 values,
    // and bgru 8 gets 3·8·4 = 96.
    if (lstm) s.extra = random_vector(rng, 4 * n * (type == "blstm" ? n / 2 : n) + 3 * n);
    if (gru) s.extra = random_vector(rng, 3 * n * (type == "bgru" ? n / 2 : n));
    return s;
}

LayerDef convolution(std::mt19937& rng, int size, int insize, int winlen, int stride, int before, int after) {
    // The filter reads the window's insize × winlen columns, so its weights are drawn for that
    // many inputs.
    LayerDef s = random_layer(rng, "feedforward_tanh", size, insize * winlen);
    s.type = "convolution";
    s.params = "{\"insize\": " + std::to_string(insize) + ", \"winlen\": " + std::to_string(winlen) +
               ", \"stride\": " + std::to_string(stride) + ", \"padding\": [" + std::to_string(before) + ", " +
               std::to_string(after) + "], \"activation\": \"tanh\"}";
    return s;
}

// The fixture is empty. It only carries the model type into TYPED_TEST.
template <typename Model>
class LayerTest : public ::testing::Test {};
using Models = ::testing::Types<NNCallerEigen, NNCallerCblas>;
TYPED_TEST_SUITE(LayerTest, Models);

// One layer per case, odd sizes included (BLAS rows padded to 8 floats).
TYPED_TEST(LayerTest, EachLayerTypeMatchesReference) {
    // The cases cover a single-row input, a single input column, and odd and even sizes for each
    // type.
    struct Case {
        const char* type;
        int size, nIn, rows;
    } cases[] = {
        {"feedforward_tanh", 5, 7, 9},  {"feedforward_logistic", 8, 3, 4}, {"feedforward_identity", 4, 6, 3},
        {"softmax", 9, 5, 6},           {"lstm", 5, 3, 7},                 {"lstm", 8, 1, 5},
        {"rlstm", 6, 4, 6},             {"blstm", 10, 4, 7},               {"gru", 5, 3, 7},
        {"rgru", 7, 2, 6},              {"bgru", 10, 4, 7},                {"lstm", 3, 2, 1},
        {"gru", 4, 3, 1},
    };
    // One rng serves all cases, so each case's weights depend on the draws made before it.
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " size " + std::to_string(c.size));
        std::vector<LayerDef> defs{random_layer(rng, c.type, c.size, c.nIn)};
        const Matrix x = random_matrix(rng, c.rows, c.nIn, 2.0f);
        const Matrix expected = reference(defs[0], x);
        const Matrix got = run(build<TypeParam>(defs), x);
        EXPECT_LT(max_abs_diff(got, expected), 1e-5);
    }
}

TYPED_TEST(LayerTest, ConvolutionMatchesReference) {
    std::mt19937 rng(11);
    struct Case {
        int insize, winlen, stride, before, after, rows;
    } cases[] = {{1, 3, 2, 1, 1, 5}, {2, 5, 1, 2, 2, 8}, {3, 4, 3, 0, 0, 11}, {1, 5, 2, 0, 0, 4}};
    for (const Case& c : cases) {
        std::vector<LayerDef> defs{convolution(rng, 6, c.insize, c.winlen, c.stride, c.before, c.after)};
        const Matrix x = random_matrix(rng, c.rows, c.insize);
        const Matrix expected = reference(defs[0], x);
        const Matrix got = run(build<TypeParam>(defs), x);
        // Row counts are compared separately, so a wrong stride or padding shows up as such.
        EXPECT_EQ(got.rows, expected.rows);
        EXPECT_LT(max_abs_diff(got, expected), 1e-5);
    }
}

// A realistic stack, seeded: convolution, two-direction recurrent layers and
// a softmax; each layer's input is the previous one's output.
TYPED_TEST(LayerTest, RandomStackMatchesReference) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        // The widths chain 12, 16, 10, 7 and 9, each layer's nIn being the previous size. The
        // convolution turns 40 rows into (40 + 4 - 5) / 2 + 1 = 20.
        std::vector<LayerDef> defs{convolution(rng, 12, 1, 5, 2, 2, 2), random_layer(rng, "blstm", 16, 12),
                                     random_layer(rng, "bgru", 10, 16), random_layer(rng, "rlstm", 7, 10),
                                     random_layer(rng, "softmax", 9, 7)};
        const Matrix x = random_matrix(rng, 40, 1, 3.0f);
        Matrix expected = x;
        // The reference is applied in the same order as the model's layers.
        for (const LayerDef& s : defs) expected = reference(s, expected);
        const Matrix got = run(build<TypeParam>(defs), x);
        EXPECT_LT(max_abs_diff(got, expected), 1e-5) << "seed " << seed;
    }
}

TEST(LayerBackends, AgreeWithEachOther) {
    std::mt19937 rng(5);
    std::vector<LayerDef> defs{random_layer(rng, "feedforward_logistic", 24, 4), random_layer(rng, "blstm", 32, 24),
                                 random_layer(rng, "gru", 13, 32), random_layer(rng, "softmax", 17, 13)};
    const Matrix x = random_matrix(rng, 50, 4);
    // Both back-ends compute in float, so they must agree more closely than either agrees with the
    // float64 reference.
    EXPECT_LT(max_abs_diff(run(build<NNCallerEigen>(defs), x), run(build<NNCallerCblas>(defs), x)), 1e-6);
}

// Softmax rows whose pre-activations are equal, underflow or overflow in float.
TYPED_TEST(LayerTest, SoftmaxExtremes) {
    const int n = 4;
    // With every weight 1 and every bias 0, all four columns get the same pre-activation, so a
    // finite row comes out as 1/4 each.
    std::vector<LayerDef> defs{{"softmax", n, WeightVector(n, 1.0f), WeightVector(n, 0.0f), {}}};
    auto model = build<TypeParam>(defs);
    Matrix x(3, 1);
    x(0, 0) = 0.3;
    x(1, 0) = -200;
    // exp(100) is beyond float, so each column divides infinity by infinity.
    x(2, 0) = 100;
    const Matrix y = run(model, x);
    for (int c = 0; c < n; ++c) {
        EXPECT_FLOAT_EQ(y(0, c), 0.25);
        EXPECT_FLOAT_EQ(y(1, c), 0.25);  // every exp is 0 in float: the 1e-6 decides
        EXPECT_TRUE(std::isnan(y(2, c)));  // inf / inf
    }
}

TYPED_TEST(LayerTest, SoftmaxOverflowLeavesOtherColumnsZero) {
    // Column 0 overflows, the others stay finite: they become 0, column 0 NaN.
    std::vector<LayerDef> defs{{"softmax", 3, WeightVector{1.0f, 0.0f, 0.0f}, WeightVector(3, 0.0f), {}}};
    // W {1, 0, 0} gives pre-activations 100, 0 and 0. Column 0's exp overflows to infinity, and
    // the others are exp(0) divided by infinity, which is 0.
    Matrix x(1, 1);
    x(0, 0) = 100;
    const Matrix y = run(build<TypeParam>(defs), x);
    EXPECT_TRUE(std::isnan(y(0, 0)));
    EXPECT_EQ(y(0, 1), 0.0);
    EXPECT_EQ(y(0, 2), 0.0);
}

// W = 1 .. 10 for 3 outputs: nIn 3, the tenth value ignored, stored transpose
// (1, 4, 7), (2, 5, 8), (3, 6, 9): unit input rows read it back.
TYPED_TEST(LayerTest, FeedforwardLayoutWithTrailingWeight) {
    std::vector<LayerDef> defs{{"feedforward_identity", 3, WeightVector{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                  WeightVector{0.5f, 0.5f, 0.5f}, {}}};
    // Each unit row picks one row of the stored transpose, and the bias adds 0.5: row 0 gives 1 +
    // 0.5, 4 + 0.5 and 7 + 0.5.
    Matrix x(3, 3);
    for (int i = 0; i < 3; ++i) x(i, i) = 1;
    const Matrix y = run(build<TypeParam>(defs), x);
    const double expected[3][3] = {{1.5, 4.5, 7.5}, {2.5, 5.5, 8.5}, {3.5, 6.5, 9.5}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(y(r, c), expected[r][c]);
}

TYPED_TEST(LayerTest, RecurrentLayersWithZeroWeightsOutputZero) {
    for (const char* type : {"lstm", "gru", "blstm", "bgru"}) {
        // The rng is reseeded per type, so every type draws from the same sequence.
        std::mt19937 rng(3);
        LayerDef s = random_layer(rng, type, 6, 2);
        std::fill(s.W.begin(), s.W.end(), 0.0f);
        std::fill(s.b.begin(), s.b.end(), 0.0f);
        std::fill(s.extra.begin(), s.extra.end(), 0.0f);
        std::vector<LayerDef> defs{s};
        const Matrix y = run(build<TypeParam>(defs), random_matrix(rng, 4, 2));
        for (double v : y.v) EXPECT_EQ(v, 0.0) << type;
    }
}

TEST(ActivationFunctions, ValuesAtZeroAndExtremesInBothBackEnds) {
    using Fn = void (*)(float*, int);
    // Both back-ends' functions share the (float*, int) signature, so one loop checks each pair.
    const Fn tanhs[] = {BasecallNN::eigen::v_tanh, BasecallNN::cblas::v_tanh};
    const Fn sigmoids[] = {BasecallNN::eigen::v_sigmoid, BasecallNN::cblas::v_sigmoid};
    for (int k = 0; k < 2; ++k) {
        float t[] = {0.0f, -1000.0f, 1000.0f};
        tanhs[k](t, 3);
        EXPECT_EQ(t[0], 0.0f);
        EXPECT_EQ(t[1], -1.0f);
        EXPECT_EQ(t[2], 1.0f);
        float s[] = {0.0f, -1000.0f, 1000.0f};
        sigmoids[k](s, 3);
        EXPECT_EQ(s[0], 0.5f);
        EXPECT_EQ(s[1], 0.0f);
        EXPECT_EQ(s[2], 1.0f);
        float untouched[] = {3.0f};
        // Counts of 0 and -1 must leave the buffer untouched.
        tanhs[k](untouched, 0);
        sigmoids[k](untouched, -1);
        EXPECT_EQ(untouched[0], 3.0f);
    }
}

// nIn 1, winlen 3, stride 2, padding 1 and 1 over a .. e: (0, a, b), (b, c, d), (d, e, 0).
TEST(WindowLayer, RowsAndPaddingInBothBackEnds) {
    const float in[5] = {1, 2, 3, 4, 5};
    const float expected[3][3] = {{0, 1, 2}, {2, 3, 4}, {4, 5, 0}};
    // The arguments are insize, winlen, stride and the padding before and after. The row count is
    // (5 + 2 - 3) / 2 + 1 = 3.
    auto cb = BasecallNN::cblas::make_window(1, 3, 2, 1, 1);
    auto eg = BasecallNN::eigen::make_window(1, 3, 2, 1, 1);
    ASSERT_EQ(cb->GetRowsOut(5), 3);
    ASSERT_EQ(eg->GetRowsOut(5), 3);
    std::vector<float> outC(9, -1.0f), outE(9, -1.0f);
    Common::MatView<float> inView, outView;
    inView.view(in, 5, 1);
    outView.view(outC.data(), 3, 3);
    // The window layer runs with no scratch buffer.
    cb->Run(inView, outView, nullptr);
    const BasecallNN::EigenMap inMap(const_cast<float*>(in), 5, 1, Eigen::OuterStride<>(1));
    BasecallNN::EigenMap outMap(outE.data(), 1, 1, Eigen::OuterStride<>(1));
    eg->Run(inMap, outMap, nullptr);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(outC[r * 3 + c], expected[r][c]);
            EXPECT_EQ(outE[r * 3 + c], expected[r][c]);
        }
}

// Row arithmetic truncates toward zero: a window longer than the input still
// yields a row until the input is shorter by more than one stride.
TEST(WindowLayer, RowCountsTruncateTowardZero) {
    auto w = BasecallNN::cblas::make_window(1, 5, 2, 0, 0);
    // (4 - 5) / 2 truncates to 0, giving 1 row. (2 - 5) / 2 truncates to -1, giving 0 rows.
    EXPECT_EQ(w->GetRowsOut(4), 1);
    EXPECT_EQ(w->GetRowsOut(2), 0);
    // (9 + 2 + 2 - 5) / 1 + 1 = 9.
    EXPECT_EQ(BasecallNN::eigen::make_window(2, 5, 1, 2, 2)->GetRowsOut(9), 9);
    std::vector<float> out(4, 7.0f);
    float in[2] = {1, 2};
    Common::MatView<float> inView, outView;
    inView.view(in, 2, 1);
    // The output view has zero rows over four sevens, so a window with zero rows to write must
    // write nothing.
    outView.view(out.data(), 0, 5);
    w->Run(inView, outView, nullptr);
    for (float v : out) EXPECT_EQ(v, 7.0f);  // zero rows out: nothing written
}

TEST(CblasLayers, RunErrors) {
    std::mt19937 rng(1);
    LayerDef ff = random_layer(rng, "feedforward_tanh", 5, 3);
    auto layer = BasecallNN::cblas::make_feedforward(BasecallNN::cblas::Activation::Tanh, 5, ff.W, ff.b);
    std::vector<float> in(4 * 8, 1.0f), out(4 * 8, 9.0f);
    Common::MatView<float> inView, outView;
    inView.view(in.data(), 4, 4, 8, 1);  // one column too many
    outView.view(out.data(), 4, 5, 8, 1);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { layer->Run(inView, outView, nullptr); }),
              "Size mismatch error in matrixMultiply() function.");
    // The size check runs before the output is written.
    for (float v : out) EXPECT_EQ(v, 9.0f);

    LayerDef ls = random_layer(rng, "lstm", 5, 3);
    auto lstm = BasecallNN::cblas::make_lstm(5, ls.W, ls.b, ls.extra, true);
    inView.view(in.data(), 4, 3, 8, 1);
    // The LSTM needs scratch, and a nullptr is refused when it is viewed.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { lstm->Run(inView, outView, nullptr); }),
              "Cannot view nullptr with size > 0");
    // The scratch is sized by the layer's own report for 4 rows.
    std::vector<float> scratch(size_t(lstm->GetTempDataSize(4)));
    outView.view(out.data(), 3, 5, 8, 1);  // one row short
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { lstm->Run(inView, outView, scratch.data()); }),
              "row index out of bounds.");

    // A two-direction output too narrow for both halves fails before writing.
    LayerDef bl = random_layer(rng, "blstm", 10, 3);
    auto bidir = BasecallNN::cblas::make_bidir_lstm(10, bl.W, bl.b, bl.extra);
    std::vector<float> narrow(4 * 8, 9.0f);
    outView.view(narrow.data(), 4, 8, 8, 1);
    outView.cols = 4;  // a view of 4 columns cannot hold 5 + 5
    // The rest of the text gives the two address ranges.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { bidir->Run(inView, outView, scratch.data()); })
                  .rfind("MatView submatrix cannot access wider memory than parent matrix: ", 0),
              0u);
    for (float v : narrow) EXPECT_EQ(v, 9.0f);
}

// The BLAS softmax keeps the whole bias and fails at Run when it is too long;
// the Eigen one takes the first nOut values.
TEST(SoftmaxBias, LongerThanSize) {
    // The bias holds 4 values for a size-3 softmax.
    std::vector<LayerDef> defs{{"softmax", 3, WeightVector{1, 2, 3}, WeightVector{0.1f, 0.2f, 0.3f, 0.4f}, {}}};
    Matrix x(2, 1);
    x(0, 0) = 0.5;
    x(1, 0) = -0.5;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { run(build<NNCallerCblas>(defs), x); }),
              "Size mismatch error in elementAdd() function.");
    WeightVector firstThree{0.1f, 0.2f, 0.3f};
    // The Eigen result is compared with a reference that uses only the first three bias values.
    EXPECT_LT(max_abs_diff(run(build<NNCallerEigen>(defs), x), nnref::softmax(x, 3, defs[0].W, firstThree)), 1e-6);
}

TEST(LayerSizes, InputWidthAndScratchFromWeights) {
    // wLength is gates × size × 7 inputs: 4·10·7 = 280 for lstm and 3·10·7 = 210 for gru. The
    // two-direction rows list the same temp sizes as their size-10 single-direction counterparts.
    struct Case {
        const char* type;
        int size;
        size_t wLength;
        long eigenTemp, cblasTemp;
    } cases[] = {{"lstm", 10, 40 * 7, 50, 7 + 10 * 16},
                 {"blstm", 20, 80 * 7, 50, 7 + 10 * 16},
                 {"gru", 10, 30 * 7, 30, 8 + 4 * 16},
                 {"bgru", 20, 60 * 7, 30, 8 + 4 * 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::mt19937 rng(2);
        LayerDef s = random_layer(rng, c.type, c.size, 7);
        ASSERT_EQ(s.W.size(), c.wLength);
        std::vector<LayerDef> defs{s};
        auto eg = build<NNCallerEigen>(defs);
        auto cb = build<NNCallerCblas>(defs);
        // The casts reach each back-end's own layers list from what build returns.
        const auto& e = *static_cast<NNCallerEigen&>(*eg).layers[0];
        const auto& b = *static_cast<NNCallerCblas&>(*cb).layers[0];
        EXPECT_EQ(e.nIn, 7);
        EXPECT_EQ(b.nIn, 7);
        EXPECT_EQ(e.nOut, c.size);
        EXPECT_EQ(e.GetTempDataSize(100), c.eigenTemp);
        EXPECT_EQ(b.GetTempDataSize(100), c.cblasTemp);
        // Recurrent layers keep the row count: 13 rows in, 13 out.
        EXPECT_EQ(e.GetRowsOut(13), 13);
    }
}

}  // namespace
