// Model assembly: the layer type table, its errors, and the refusals of
// layers the engine could not compute safely.

#include <gtest/gtest.h>

#include "error_of.h"
#include "support.h"

using namespace nntest;
using BasecallNN::NNCallerCblas;
using BasecallNN::NNCallerEigen;

namespace {

// Typed fixture: gtest builds a fresh instance per test, so each test starts with an empty model
// and an rng reseeded to 9, which makes every drawn weight repeat from run to run.
template <typename Model>
class AssemblyTest : public ::testing::Test {
protected:
    Model model;
    // Shared by lstm() and the tests, so the order of draws fixes every random value a test sees.
    std::mt19937 rng{9};

    // Builds a one-direction LSTM over 3 inputs: W of 4·n·3, b of 4·n and extra of 4·n·n + 3·n.
    // For size 4 that is 48, 16 and 64 + 12 = 76 values.
    LayerDef lstm(int size) {
        const size_t n = size_t(size);
        return LayerDef{"lstm", size, random_vector(rng, 4 * n * 3), random_vector(rng, 4 * n),
                         random_vector(rng, 4 * n * n + 3 * n)};
    }

    // Runs AddLayer and returns its message ("" when it did not throw).
    std::string AddError(LayerDef s) {
        // The lambda captures the fixture's model by reference, so a layer this adds stays in it.
        // The definition is taken by value, so callers can pass braced temporaries.
        return ErrorOf<std::runtime_error>([&] { add(model, s); });
    }
};
using Models = ::testing::Types<NNCallerEigen, NNCallerCblas>;
// Registers every test below once for NNCallerEigen and once for NNCallerCblas.
TYPED_TEST_SUITE(AssemblyTest, Models);

// "input" and "multiclass_classification" are accepted names for which add returns false, and
// neither changes the layer list.
TYPED_TEST(AssemblyTest, TypesThatAddNothingReturnFalse) {
    LayerDef l = this->lstm(4);
    ASSERT_TRUE(add(this->model, l));
    for (const char* type : {"input", "multiclass_classification"}) {
        LayerDef s{type, 4, {}, {}, {}};
        EXPECT_FALSE(add(this->model, s));
    }
    // Only the LSTM added first is counted.
    EXPECT_EQ(this->model.layers.size(), 1u);
}

// Names are compared exactly; an unknown one removes every layer added so far.
TYPED_TEST(AssemblyTest, UnknownTypeClearsLayersThenThrows) {
    // The cases differ from "lstm" only in case, a trailing space or everything. The message ends
    // with the name verbatim, so the empty name yields "Unsupported layer type: " alone.
    for (const char* type : {"LSTM", "lstm ", "conv", ""}) {
        // An LSTM is added again on each pass because the previous failure emptied the list. The
        // ASSERT makes sure the clear is seen on a non-empty model.
        LayerDef l = this->lstm(4);
        add(this->model, l);
        ASSERT_FALSE(this->model.layers.empty());
        EXPECT_EQ(this->AddError(LayerDef{type, 4, {}, {}, {}}), std::string("Unsupported layer type: ") + type);
        EXPECT_TRUE(this->model.layers.empty());
    }
}

// Each convolution adds two layers, a window and then a filter. Strides 2 and 3 give four layers
// and a model stride of 2 × 3 = 6.
TYPED_TEST(AssemblyTest, ConvolutionAddsWindowAndFilterAndMultipliesStride) {
    for (int stride : {2, 3}) {
        // W is size × insize × winlen = 4 × 2 × 5 = 40 values, and b holds one value per output.
        LayerDef s{"convolution", 4, random_vector(this->rng, 4 * 2 * 5), random_vector(this->rng, 4), {}};
        s.params = "{\"insize\": 2, \"winlen\": 5, \"stride\": " + std::to_string(stride) +
                   ", \"padding\": [2, 2], \"activation\": \"tanh\"}";
        EXPECT_TRUE(add(this->model, s));
    }
    EXPECT_EQ(this->model.stride, 6);
    ASSERT_EQ(this->model.layers.size(), 4u);
    // The window layer reads insize columns and writes insize × winlen = 2 × 5 = 10.
    EXPECT_EQ(this->model.layers[0]->nIn, 2);
    EXPECT_EQ(this->model.layers[0]->nOut, 10);
    EXPECT_EQ(this->model.layers[0]->GetRowsOut(11), 6);  // (11 + 4 - 5) / 2 + 1
    EXPECT_EQ(this->model.layers[2]->GetRowsOut(11), 4);  // (11 + 4 - 5) / 3 + 1
    // The filter layer takes the window's 10 columns and writes the layer size, 4.
    EXPECT_EQ(this->model.layers[1]->nIn, 10);
    EXPECT_EQ(this->model.layers[1]->nOut, 4);
}

// Bad convolution parameters leave the model, stride included, as it was.
TYPED_TEST(AssemblyTest, ConvolutionParameterErrors) {
    // Each case has params and the exact message. When params break several rules, the message
    // shows which check comes first. "[]" is not an object, yet it is reported as a missing
    // 'insize'.
    const struct {
        const char* params;
        const char* message;
    } cases[] = {
        {R"({"insize": 1, "winlen": 3, "stride": 1, "padding": [1, 1], "activation": "sigmoid"})",
         "Unsupported activation: sigmoid"},
        {R"({"winlen": 3, "stride": 1, "padding": [1, 1], "activation": "tanh"})",
         "Convolution layer parameter 'insize' is missing."},
        {R"({"insize": 1, "winlen": "3", "stride": 1, "padding": [1, 1], "activation": "tanh"})",
         "Convolution layer parameter 'winlen' must be an integer."},
        {R"({"insize": 1, "winlen": 3, "stride": 0, "padding": [1, 1], "activation": "tanh"})",
         "Convolution layer parameter 'stride' must be positive."},
        {R"({"insize": 1, "winlen": 3, "stride": 1, "padding": [1], "activation": "tanh"})",
         "Convolution layer parameter 'padding' must be an array of two integers."},
        {R"({"insize": 1, "winlen": 3, "stride": 1, "padding": [1, 1]})",
         "Convolution layer parameter 'activation' is missing."},
        {"[]", "Convolution layer parameter 'insize' is missing."},
        // a padding of a window or more, or a stride that overflows the model's
        {R"({"insize": 1, "winlen": 3, "stride": 1, "padding": [2147483647, 0], "activation": "tanh"})",
         "Convolution layer parameter 'padding' must hold integers from 0 to 'winlen' - 1."},
        {R"({"insize": 1, "winlen": 3, "stride": 1, "padding": [1, 3], "activation": "tanh"})",
         "Convolution layer parameter 'padding' must hold integers from 0 to 'winlen' - 1."},
        {R"({"insize": 1, "winlen": 3, "stride": 1, "padding": [-1, 1], "activation": "tanh"})",
         "Convolution layer parameter 'padding' must hold integers from 0 to 'winlen' - 1."},
        {R"({"insize": 1, "winlen": 3, "stride": 2147483647, "padding": [1, 1], "activation": "tanh"})",
         "Convolution layer parameter 'stride' makes the model's stride 10737418235, beyond an int."},
    };
    // An LSTM is added first so that each failure can be shown to keep layers already present.
    // Unknown types clear them instead.
    LayerDef l = this->lstm(3);
    add(this->model, l);
    // Stride 5 makes the overflow case 5 × 2147483647 = 10737418235, past the int range. Each case
    // then checks that the stride is still 5.
    this->model.stride = 5;
    for (const auto& c : cases) {
        // W of 6 = size 2 × insize 1 × winlen 3, and b of 2, fit the valid parameters, so only
        // params can cause the error.
        LayerDef s{"convolution", 2, WeightVector(6, 0.1f), WeightVector(2, 0.0f), {}};
        s.params = c.params;
        EXPECT_EQ(this->AddError(s), c.message);
        EXPECT_EQ(this->model.layers.size(), 1u);
        EXPECT_EQ(this->model.stride, 5);
    }
}

// A two-direction layer of odd size would leave one output column written by
// neither direction; weight vectors too short for the blocks a layer reads
// would be read past their end. Both are refused before anything is added.
TYPED_TEST(AssemblyTest, RefusedLayersAddNothing) {
    auto& rng = this->rng;
    // Needed lengths follow the gate counts. lstm 10 needs b = 4 × 10 = 40. blstm 10 is two
    // directions of 5, so extra = 4·10·5 + 3·10 = 230. rgru 4 needs extra = 3·4·4 = 48. bgru 8
    // needs b = 3·8 = 24.
    const struct {
        LayerDef layer;
        const char* message;
    } cases[] = {
        {{"blstm", 5, random_vector(rng, 40), random_vector(rng, 20), random_vector(rng, 100)},
         "Layer type blstm needs an even size (two directions of size / 2), got 5."},
        {{"bgru", 7, random_vector(rng, 42), random_vector(rng, 21), random_vector(rng, 100)},
         "Layer type bgru needs an even size (two directions of size / 2), got 7."},
        {{"lstm", 10, random_vector(rng, 40), random_vector(rng, 39), random_vector(rng, 430)},
         "Lstm: b holds 39 values, 40 needed."},
        {{"blstm", 10, random_vector(rng, 40), random_vector(rng, 40), random_vector(rng, 229)},
         "Lstm: extra holds 229 values, 230 needed."},
        {{"rgru", 4, random_vector(rng, 12), random_vector(rng, 12), random_vector(rng, 47)},
         "Gru: extra holds 47 values, 48 needed."},
        {{"bgru", 8, random_vector(rng, 24), random_vector(rng, 23), random_vector(rng, 96)},
         "Gru: b holds 23 values, 24 needed."},
        {{"lstm", 0, {}, {}, {}}, "Lstm: size must be positive, got 0."},
        {{"blstm", 1, random_vector(rng, 8), random_vector(rng, 8), random_vector(rng, 8)},
         "Layer type blstm needs an even size (two directions of size / 2), got 1."},
        {{"softmax", 0, {}, {}, {}}, "Softmax: size must be positive, got 0."},
        {{"feedforward_tanh", 0, {}, {}, {}}, "Feedforward: size must be positive, got 0."},
    };
    // Every refusal must leave this single layer in place. Unlike an unknown type, a refusal
    // clears nothing.
    LayerDef l = this->lstm(3);
    add(this->model, l);
    for (const auto& c : cases) {
        EXPECT_EQ(this->AddError(c.layer), c.message);
        EXPECT_EQ(this->model.layers.size(), 1u);
    }
}

// Size 256 is two directions of n = 128. W of 8n·2 = 2048 is 4 gates × 256 outputs × 2 inputs.
// extra of 8n·n + 6n is 4·256·128 + 3·256.
TYPED_TEST(AssemblyTest, BidirectionalSizeIsBothDirections) {
    const size_t n = 128;
    LayerDef s{"blstm", 256, random_vector(this->rng, 8 * n * 2), random_vector(this->rng, 8 * n),
                random_vector(this->rng, 8 * n * n + 6 * n)};
    ASSERT_TRUE(add(this->model, s));
    EXPECT_EQ(this->model.layers[0]->nOut, 256);
    // nIn is not part of LayerDef. It comes from the W length: 2048 / (4 × 256) = 2.
    EXPECT_EQ(this->model.layers[0]->nIn, 2);
}

// A bias shorter than the layer would be read past its end by the Eigen
// layers; the BLAS layers report it on their first run, as a longer one.
TEST(AssemblyErrors, BackEndSpecificMessages) {
    // Taking the NNCaller base lets one lambda serve both back-ends.
    auto message = [](BasecallNN::NNCaller& model, LayerDef s) {
        return ErrorOf<std::runtime_error>([&] { add(model, s); });
    };
    NNCallerEigen eigen;
    NNCallerCblas cblas;
    // The Eigen softmax and feedforward check the bias length against the size when the layer is
    // added.
    EXPECT_EQ(message(eigen, {"softmax", 3, WeightVector(6, 1.0f), WeightVector(2, 0.0f), {}}),
              "Softmax: b holds 2 values, 3 needed.");
    EXPECT_EQ(message(eigen, {"feedforward_identity", 3, WeightVector(6, 1.0f), WeightVector(2, 0.0f), {}}),
              "Feedforward: b holds 2 values, 3 needed.");
    // The same short bias passes the BLAS add: "" means nothing was thrown.
    EXPECT_EQ(message(cblas, {"softmax", 3, WeightVector(6, 1.0f), WeightVector(2, 0.0f), {}}), "");
    // Fewer weights than outputs: no input column.
    EXPECT_EQ(message(cblas, {"feedforward_tanh", 3, WeightVector(2, 1.0f), WeightVector(3, 0.0f), {}}),
              "Lengths (3,0) must be >= 0, and strides (0,1) cannot be zero.");
    // A size of -3 reaches the BLAS view and shows up there as length -3.
    EXPECT_EQ(message(cblas, {"feedforward_tanh", -3, WeightVector(2, 1.0f), WeightVector(3, 0.0f), {}}),
              "Lengths (-3,0) must be >= 0, and strides (1,1) cannot be zero.");
    // For gru 10, W of 29 gives nIn = 29 / 30 = 0 by integer division. BLAS refuses this at add
    // time, while Eigen builds the layer with nIn 0, as the next two checks show.
    EXPECT_EQ(message(cblas, {"gru", 10, WeightVector(29, 1.0f), WeightVector(30, 0.0f), WeightVector(300, 0.0f)}),
              "Lengths (0,30) must be >= 0, and strides (1,0) cannot be zero.");
    EXPECT_EQ(message(eigen, {"gru", 10, WeightVector(29, 1.0f), WeightVector(30, 0.0f), WeightVector(300, 0.0f)}),
              "");
    EXPECT_EQ(eigen.layers.back()->nIn, 0);
}

}  // namespace
