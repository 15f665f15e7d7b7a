// Model files of both formats: the layers the readers hand to the engine,
// the model description they set, and every refusal with its message.

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "error_of.h"
#include "nn/nn_caller.h"
#include "nn_engine/nn_caller_cblas.h"
#include "nn_engine/nn_caller_eigen.h"
#include "recording_model.h"

using V = std::vector<float>;

namespace {

// Checks one recorded layer call field by field. The tags after each check name the layer type and
// the array, so a failure in a long expected vector shows which layer and which of W, b or extra
// differed.
void ExpectLayer(const RecordedLayer& layer, const std::string& type, int size, const V& W, const V& b,
                 const V& extra) {
    EXPECT_EQ(layer.type, type);
    EXPECT_EQ(layer.size, size) << type;
    EXPECT_EQ(layer.W, W) << type << " W";
    EXPECT_EQ(layer.b, b) << type << " b";
    EXPECT_EQ(layer.extra, extra) << type << " extra";
}

// Gives n copies of value, used to write blocks of equal weights whose order after loading is easy
// to read.
V Repeat(float value, int n) { return V(size_t(n), value); }

// Wraps the given layer records in a "serial" root, as in the refusal cases.
std::string Mivora(const std::string& sublayers) {
    return "{\"type\": \"serial\", \"sublayers\": [" + sublayers + "]}";
}

// Joins the parts in the order given, so an expected array can be written block by block.
V Concat(std::initializer_list<V> parts) {
    V out;
    for (const V& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// The expected blstm arrays alternate: W takes pairs from the runs 1..8 and 9..16 in turn, and b
// takes single values from 31..34 and 35..38 in turn. The final softmax arrives with its rows
// reordered, as the test name says.
TEST(MivoraModel, BidirectionalLstmInterleavesGatesAndRotatesTheFinalSoftmax) {
    RecordingModel m;
    LoadRecorded("mivora_event_blstm.json", m);
    // A leading null entry is skipped: the first real layer makes it an event model.
    EXPECT_EQ(m.featureKind, 1);
    EXPECT_TRUE(m.transducer);
    // Three window offsets of four event features make each input row 12 wide, so the size-2
    // feed-forward layer has 24 input weights. The contexts are the offsets' reach on each side:
    // -1 gives left 1, and 1 gives right 1.
    EXPECT_EQ(m.windowOffsets, (std::vector<int>{-1, 0, 1}));
    EXPECT_EQ(m.leftContext, 1);
    EXPECT_EQ(m.rightContext, 1);
    EXPECT_EQ(m.outputSize, 3);
    ASSERT_EQ(m.calls.size(), 4u);
    ExpectLayer(m.calls[0], "input", 4, {}, {}, {});
    ExpectLayer(m.calls[1], "feedforward_tanh", 2,
                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -0.5}, {0, 0}, {});
    // The forward half's bias and peephole flags decide for both halves.
    ExpectLayer(m.calls[2], "blstm", 2, {1, 2, 9, 10, 3, 4, 11, 12, 5, 6, 13, 14, 7, 8, 15, 16},
                {31, 35, 32, 36, 33, 37, 34, 38}, {21, 25, 22, 26, 23, 27, 24, 28, 41, 44, 42, 45, 43, 46});
    // With three rows of two, the expected W matches rows {1, 2}, {3, 4}, {5, 6} with the first
    // moved to the end. This is the same rotation the length-warning softmax case shows with
    // range(12, 12) placed before range(0, 12).
    ExpectLayer(m.calls[3], "softmax", 3, {3, 4, 5, 6, 1, 2}, {0.2f, 0.3f, 0.1f}, {});
}

// The GRU arrays come in three blocks per direction. The expected W, b and extra all put the
// second block before the first, e.g. the blocks of 2s and 1s in W and the bias {8, 7, 9}. In the
// bidirectional layer, each half's blocks are concatenated rather than interleaved as the blstm's
// are.
TEST(MivoraModel, GruBlocksSwapUpdateAndResetAndPairsAreNotInterleaved) {
    RecordingModel m;
    LoadRecorded("mivora_event_gru.json", m);
    // "feature_function" is only validated: a first layer other than a convolution is an event model.
    EXPECT_EQ(m.featureKind, 1);
    EXPECT_FALSE(m.transducer);
    EXPECT_EQ(m.outputSize, 2);
    ASSERT_EQ(m.calls.size(), 5u);
    ExpectLayer(m.calls[1], "gru", 1, Concat({Repeat(2, 12), Repeat(1, 12), Repeat(3, 12)}), {8, 7, 9}, {5, 4, 6});
    ExpectLayer(m.calls[2], "rgru", 2, {3, 4, 1, 2, 5, 6}, Repeat(0, 6), {5, 6, 7, 8, 1, 2, 3, 4, 9, 10, 11, 12});
    ExpectLayer(m.calls[3], "bgru", 2, {3, 4, 1, 2, 5, 6, 15, 16, 13, 14, 17, 18}, {11, 10, 12, 23, 22, 24},
                {8, 7, 9, 20, 19, 21});
    // Followed by a null entry, the softmax is not the last entry and stays unrotated.
    ExpectLayer(m.calls[4], "softmax", 2, {1, 2, 3, 4}, {0, 0}, {});
}

// A convolution as the first layer gives a raw model: one input per sample, a window of only
// offset 0, and no context on either side.
TEST(MivoraModel, ConvolutionFirstMakesARawModel) {
    RecordingModel m;
    LoadRecorded("mivora_raw_conv.json", m);
    EXPECT_EQ(m.featureKind, 2);
    EXPECT_TRUE(m.transducer);
    EXPECT_EQ(m.windowOffsets, std::vector<int>{0});
    EXPECT_EQ(m.leftContext, 0);
    EXPECT_EQ(m.rightContext, 0);
    ASSERT_EQ(m.calls.size(), 3u);
    ExpectLayer(m.calls[0], "input", 1, {}, {}, {});
    ExpectLayer(m.calls[1], "convolution", 2, {1, 2, 3, 4, 5, 6}, {0.5f, -0.5f}, {});
    ExpectLayer(m.calls[2], "softmax", 3, {0, 1, 1, 1, 1, 0}, {0, 0, 0}, {});

    // Through the engine the convolution's stride becomes the model's.
    const auto model = BasecallNN::NNCaller::from_file(TestFile("mivora_raw_conv.json"), "CBLAS");
    EXPECT_EQ(model->stride, 2);
    EXPECT_EQ(model->outputSize, 3);
}

// Tolvira arrays reach the engine in file order. Four window offsets of four features make 16
// inputs, so the size-1 feed-forward layer has 16 weights, and offsets -1 .. 2 give left context 1
// and right context 2.
TEST(TolviraModel, PassesWeightsUnchangedAndReadsItsMeta) {
    RecordingModel m;
    LoadRecorded("tolvira_event.json", m);
    EXPECT_EQ(m.featureKind, 1);
    EXPECT_TRUE(m.transducer);
    EXPECT_EQ(m.windowOffsets, (std::vector<int>{-1, 0, 1, 2}));
    EXPECT_EQ(m.leftContext, 1);
    EXPECT_EQ(m.rightContext, 2);
    EXPECT_EQ(m.outputSize, 2);
    ASSERT_EQ(m.calls.size(), 5u);
    ExpectLayer(m.calls[0], "input", 16, {}, {}, {});
    ExpectLayer(m.calls[1], "feedforward_tanh", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {0.25f},
                {});
    ExpectLayer(m.calls[2], "gru", 1, {1, 2, 3}, {4, 5, 6}, {7, 8, 9});
    ExpectLayer(m.calls[3], "softmax", 2, {1, -1}, {0, 0}, {});
    // The classification record is passed on as its own call, carrying no arrays.
    ExpectLayer(m.calls[4], "multiclass_classification", 2, {}, {}, {});
}

// With no meta, or an empty one, the kind is 0. A feature_function names the kind whatever its
// letter case and wins over trainer. Without it, only trainer "mivora" gives an event model.
TEST(TolviraModel, FeatureKindFromMeta) {
    struct Case {
        const char* meta;
        int kind;
    } cases[] = {
        {"", 0},
        {", \"meta\": {}", 0},
        {", \"meta\": {\"feature_function\": \"RAW\"}", 2},
        {", \"meta\": {\"feature_function\": \"Studentise\", \"trainer\": \"other\"}", 1},
        {", \"meta\": {\"trainer\": \"mivora\"}", 1},
        {", \"meta\": {\"trainer\": \"other\"}", 0},
    };
    for (const Case& c : cases) {
        // One softmax over the input rows: 12 event features, or 1 raw sample.
        const int inputs = c.kind == 2 ? 1 : 12;
        std::string weights = "[";
        for (int i = 0; i < 2 * inputs; ++i) weights += i == 0 ? "0" : ", 0";
        weights += "]";
        std::istringstream in(std::string("{\"layers\": [{\"type\": \"softmax\", \"name\": \"s\", \"size\": 2}], "
                                          "\"weights\": {\"s\": {\"input\": ") +
                              weights + ", \"bias\": [0, 0]}}" + c.meta + "}");
        RecordingModel m;
        // NNLoader fills the recording model directly, so no back-end takes part in these loads.
        BasecallNN::NNLoader(in).LoadInto(m);
        EXPECT_EQ(m.featureKind, c.kind) << c.meta;
        // None of these one-softmax documents makes a transducer, whatever their meta says.
        EXPECT_FALSE(m.transducer) << c.meta;
    }
}

// Values past what a layer reads are dropped with a warning naming layer and
// array: the engine takes an input width of |W| / rows and reads no more,
// and a Tolvira array longer than its layer reads only its first values.
TEST(ModelLoading, ValuesPastWhatALayerReadsAreDroppedWithAWarning) {
    // Builds a Tolvira document with one layer named "l" and the given weight arrays as its
    // members.
    const auto tolvira = [](const std::string& type, int size, const std::string& arrays) {
        return "{\"layers\": [{\"type\": \"" + type + "\", \"name\": \"l\", \"size\": " +
               std::to_string(size) + "}], \"weights\": {\"l\": {" + arrays + "}}}";
    };
    // Writes the integers from `from` onward as JSON text; range gives the same values as floats,
    // so each expected array is a prefix of what the document holds.
    const auto numbers = [](int from, int n) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += (i == 0 ? "" : ", ") + std::to_string(from + i);
        return s + "]";
    };
    const auto range = [](int from, int n) {
        V v;
        for (int i = 0; i < n; ++i) v.push_back(float(from + i));
        return v;
    };
    const std::string mivoraFeedForward =
        "{\"type\": \"feed-forward\", \"activation\": \"tanh\", \"size\": 2";
    // The shared ending of the warning for input weights that leave a partial row.
    const std::string notRead = "fewer than one more input per row; the layer does not read those.";
    // text is the document, layer is the last call expected, and warnings lists every warning in
    // order. For example, a size-2 softmax over 12 inputs reads 24 of 25 values, which is 2 rows
    // of 12 and 1 more. A size-2 blstm reads 96 of 103, which is 8 rows of 12 and 7 more.
    struct Case {
        std::string text;
        RecordedLayer layer;
        std::vector<std::string> warnings;
    } cases[] = {
        // Tolvira: one layer over the 12 event features.
        {tolvira("softmax", 2, "\"input\": " + numbers(0, 25) + ", \"bias\": [1, 2, 3], \"internal\": [7, 8]"),
         {"softmax", 2, range(0, 24), {1, 2}, {}},
         {"Layer 'l' (softmax): 'input' holds 25 values, 2 rows of 12 inputs and 1 more, " + notRead,
          "Layer 'l' (softmax): 'bias' holds 3 values; the layer reads the first 2, not the other 1.",
          "Layer 'l' (softmax): 'internal' holds 2 values; the layer reads none of them."}},
        {tolvira("gru", 1, "\"input\": " + numbers(0, 38) + ", \"bias\": [1, 2, 3, 4], \"internal\": " +
                               numbers(10, 7)),
         {"gru", 1, range(0, 36), {1, 2, 3}, {10, 11, 12}},
         {"Layer 'l' (gru): 'input' holds 38 values, 3 rows of 12 inputs and 2 more, " + notRead,
          "Layer 'l' (gru): 'bias' holds 4 values; the layer reads the first 3, not the other 1.",
          "Layer 'l' (gru): 'internal' holds 7 values; the layer reads the first 3, not the other 4."}},
        {tolvira("blstm", 2, "\"input\": " + numbers(0, 103) + ", \"bias\": " + numbers(0, 8) +
                                 ", \"internal\": " + numbers(0, 15)),
         {"blstm", 2, range(0, 96), range(0, 8), range(0, 14)},
         {"Layer 'l' (blstm): 'input' holds 103 values, 8 rows of 12 inputs and 7 more, " + notRead,
          "Layer 'l' (blstm): 'internal' holds 15 values; the layer reads the first 14, not the other 1."}},
        // Mivora: the input weights of feed-forward, softmax and convolution
        // layers reach the engine as they are.
        {Mivora(mivoraFeedForward + ", \"params\": {\"W\": " + numbers(0, 25) + "}}"),
         {"feedforward_tanh", 2, range(0, 24), {0, 0}, {}},
         {"Layer 0 (feed-forward): 'W' holds 25 values, 2 rows of 12 inputs and 1 more, " + notRead}},
        // The final softmax's rows are rotated once the rest is dropped.
        {Mivora("{\"type\": \"softmax\", \"size\": 2, \"params\": {\"W\": " + numbers(0, 25) + "}}"),
         {"softmax", 2, Concat({range(12, 12), range(0, 12)}), {0, 0}, {}},
         {"Layer 0 (softmax): 'W' holds 25 values, 2 rows of 12 inputs and 1 more, " + notRead}},
        {Mivora("{\"type\": \"convolution\", \"size\": 2, \"insize\": 1, \"winlen\": 2, \"stride\": 1, "
                "\"padding\": [0, 0], \"activation\": \"tanh\", "
                "\"params\": {\"W\": [1, 2, 3, 4, 5], \"b\": [0, 0]}}"),
         {"convolution", 2, {1, 2, 3, 4}, {0, 0}, {}},
         {"Layer 0 (convolution): 'W' holds 5 values, 2 rows of 2 inputs and 1 more, " + notRead}},
    };
    // Only the last recorded call, the one for the layer under test, is compared. The warnings
    // must match exactly, so an extra, missing or reordered warning fails the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        RecordingModel m;
        BasecallNN::NNLoader(in).LoadInto(m);
        ASSERT_FALSE(m.calls.empty());
        ExpectLayer(m.calls.back(), c.layer.type, c.layer.size, c.layer.W, c.layer.b, c.layer.extra);
        EXPECT_EQ(m.warnings, c.warnings);
    }
}

// The back-end name is matched without regard to case. The concrete type of the returned model
// shows which back-end was chosen.
TEST(ModelFactory, BackEndByNameInAnyCase) {
    for (const char* name : {"eigen", "Eigen", "EIGEN"}) {
        const auto model = BasecallNN::NNCaller::from_file(TestFile("tolvira_event.json"), name);
        EXPECT_NE(dynamic_cast<BasecallNN::NNCallerEigen*>(model.get()), nullptr) << name;
    }
    for (const char* name : {"cblas", "Cblas", "CBLAS"}) {
        const auto model = BasecallNN::NNCaller::from_file(TestFile("mivora_event_blstm.json"), name);
        EXPECT_NE(dynamic_cast<BasecallNN::NNCallerCblas*>(model.get()), nullptr) << name;
        EXPECT_EQ(model->outputSize, 3);
    }
}

// Names are taken as given: a leading space is not trimmed and an empty name is refused. The name
// appears verbatim after the colon in the message.
TEST(ModelFactory, RefusesUnknownNamesAndFilesWithExactMessages) {
    const std::string good = TestFile("tolvira_event.json");
    struct Case {
        std::string path, implementation, message;
    } cases[] = {
        {good, "auto", "Unrecognised NNCaller implementation: auto"},
        {good, " eigen", "Unrecognised NNCaller implementation:  eigen"},
        {good, "", "Unrecognised NNCaller implementation: "},
        // The file is opened before the name is looked at.
        {"/nonexistent/model.json", "auto", "File /nonexistent/model.json could not be opened."},
    };
    // When a case fails, the implementation name is printed to identify it.
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { BasecallNN::NNCaller::from_file(c.path, c.implementation); }),
                  c.message)
            << c.implementation;
}
