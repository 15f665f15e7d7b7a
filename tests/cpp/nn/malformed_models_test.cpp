// Every refusal of a model file, with its exact message, through the factory.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "error_of.h"
#include "nn/nn_caller.h"

namespace {

// Builds a JSON array of n zeros, e.g. Zeros(3) is "[0, 0, 0]" and Zeros(0) is "[]", so a case can
// give a weight array an exact length and the length refusal reports that count back.
std::string Zeros(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += i == 0 ? "0" : ", 0";
    return s + "]";
}

// A number inside `depth` nested arrays.
std::string Nested(int depth) { return std::string(size_t(depth), '[') + "1" + std::string(size_t(depth), ']'); }

// Wraps layer records in a root of type "serial"; Mivora("") yields an empty sublayers array,
// which the cases expect to be refused as having no layers, just as a list holding only nulls is.
std::string Mivora(const std::string& sublayers) { return "{\"type\": \"serial\", \"sublayers\": [" + sublayers + "]}"; }

// Builds an LSTM record with insize fixed at 12; `extra` is pasted just before the closing brace,
// so it must begin with a comma, as in ", \"peep\": true".
std::string Lstm(const std::string& activation, int size, const std::string& extra = "") {
    return "{\"type\": \"LSTM\", \"activation\": \"" + activation + "\", \"size\": " + std::to_string(size) +
           ", \"insize\": 12" + extra + "}";
}

// Builds a parallel layer of `fwd` and `rev`, with `rev` wrapped in a reverse layer, the pairing
// the cases treat as bidirectional. The two halves are then compared on size, activation and
// insize, e.g. sizes 96 and 128 are refused with both numbers in the message.
std::string Parallel(const std::string& fwd, const std::string& rev) {
    return "{\"type\": \"parallel\", \"sublayers\": [" + fwd + ", {\"type\": \"reverse\", \"sublayer\": " + rev + "}]}";
}

// A feed-forward record with no params, used inside reverse and parallel wrappers where the
// refusal comes from the layer's type alone, before any weights would be read.
const std::string feedForward = "{\"type\": \"feed-forward\", \"activation\": \"tanh\", \"size\": 1}";

}  // namespace

// Each case is a whole model document and the exact message its load must throw. Cases are grouped
// by the stage that refuses them: format detection, root members, layer records, single-precision
// range, array lengths, then nesting and integer ranges. The array-length group is checked after
// everything above it, so those documents are otherwise well-formed.
TEST(MalformedModels, EachIsRefusedWithItsMessage) {
    // The bare message for a document that is JSON but of neither format, e.g. a top-level array
    // "[1]", a number "3", or an object with neither layers nor sublayers. An object with "layers"
    // is read as Tolvira even when its type is "serial".
    const std::string notRecognised = "Model format not recognised";
    // Parse failures append the parser's message and position, with line and column counted from 1
    // and offset from 0; e.g. "{" stops at column 2, offset 1. NaN, -Infinity and 1e400 are
    // refused here at parsing, before any layer is looked at.
    const std::string notJson = notRecognised + ": not valid JSON: ";
    // The message for a model with no usable layers: an empty Mivora list, one of only nulls, an
    // empty Tolvira list, or a Tolvira list of only input and classification records.
    const std::string noLayers = "Error loading RNN model. No layers found.";
    // Nested(65), Nested(200000) and a run of 200000 '[' probe the nesting limit of 64 in weight
    // arrays, in meta and in the parser itself. A window offset of -2147483648 or a padding of
    // 2147483647 is refused by range, and the message names the allowed bounds.
    struct Case {
        // The message must equal the thrown error's text character for character, so wording,
        // spacing and the formatting of numbers such as 1e+39 and -3.5e+38 are all compared.
        std::string text, message;
    } cases[] = {
        // format detection
        // Text that is not JSON: the parser's error and where it stopped.
        {"", notJson + "The document is empty. (line 1, column 1, offset 0)"},
        {"{", notJson + "Missing a name for object member. (line 1, column 2, offset 1)"},
        {"{\"layers\": [], \"weights\": {}} x",
         notJson + "The document root must not be followed by other values. (line 1, column 31, offset 30)"},
        {"{\"layers\": [\n  {\"type\": \"softmax\",\n   \"size\": 2", notJson +
         "Missing a comma or '}' after an object member. (line 3, column 13, offset 47)"},
        {Mivora("{\"type\": \"softmax\", \"size\": 1, \"params\": {\"W\": [NaN]}}"),
         notJson + "Invalid value. (line 1, column 82, offset 81)"},
        {Mivora("{\"type\": \"softmax\", \"size\": 1, \"params\": {\"W\": [-Infinity]}}"),
         notJson + "Invalid value. (line 1, column 83, offset 82)"},
        {Mivora("{\"type\": \"softmax\", \"size\": 1, \"params\": {\"W\": [1e400]}}"),
         notJson + "Number too big to be stored in double. (line 1, column 82, offset 81)"},
        {"[1]", notRecognised},
        {"3", notRecognised},
        {"{\"name\": \"m\"}", notRecognised},
        {"{\"type\": \"serial\", \"layers\": [], \"weights\": {}}", noLayers},  // read as Tolvira
        // Mivora document
        {"{\"type\": \"Serial\", \"sublayers\": []}", "Mivora model root type must be 'serial'."},
        {"{\"type\": \"serial\", \"meta\": {\"feature_function\": \"events\"}, \"sublayers\": [null]}",
         "Unrecognised feature function: events"},
        {Mivora(""), noLayers},
        {Mivora("null, null"), noLayers},
        {Mivora("{\"type\": \"lstm\"}"), "Layer type 'lstm' has no loading implemented."},
        {"{\"type\": 5, \"sublayers\": []}", "Mivora model root: member 'type' must be a string."},
        {"{\"type\": \"serial\"}", "Mivora model root has no member 'sublayers'."},
        {"{\"type\": \"serial\", \"sublayers\": {}}", "Mivora model: member 'sublayers' must be an array."},
        // Mivora layers
        {Mivora("{\"type\": \"feed-forward\", \"activation\": \"relu\", \"size\": 1}"),
         "Feed-forward layer does not support activation function 'relu'."},
        {Mivora("{\"type\": \"feed-forward\", \"activation\": \"tanh\", \"size\": \"1\"}"),
         "Layer 0 (feed-forward): member 'size' must be a 32-bit integer."},
        {Mivora("{\"type\": \"convolution\", \"size\": 1, \"insize\": 1, \"winlen\": 1, \"stride\": 1, \"padding\": "
                "[0, 0], \"activation\": \"relu\", \"params\": {\"W\": [[1]], \"b\": [0]}}"),
         "Unsupported activation: relu"},
        {Mivora(Lstm("sigmoid", 1)), "(r)LSTM layer does not support activation function 'sigmoid'."},
        {Mivora("{\"type\": \"reverse\", \"sublayer\": " + feedForward + "}"),
         "Reverse layer does not support type 'feed-forward'."},
        {Mivora("{\"type\": \"parallel\", \"sublayers\": [" + Lstm("tanh", 1) + ", " + Lstm("tanh", 1) + "]}"),
         "Parallel layer must be bidirectional."},
        {Mivora(Parallel(Lstm("tanh", 96), Lstm("tanh", 128))),
         "Layer 0 (parallel): fwdLayer[size] = 96, but revLayer[size] = 128"},
        {Mivora(Parallel(Lstm("tanh", 1), Lstm("relu", 1))),
         "Layer 0 (parallel): fwdLayer[activation] = tanh, but revLayer[activation] = relu"},
        {Mivora(Parallel("{\"type\": \"LSTM\", \"activation\": \"tanh\", \"size\": 1, \"insize\": 13}",
                         Lstm("tanh", 1))),
         "Layer 0 (parallel): fwdLayer[insize] = 13, but revLayer[insize] = 12"},
        {Mivora(Parallel(Lstm("relu", 1), Lstm("relu", 1))),
         "Bidirectional layer does not support activation function 'relu'."},
        {Mivora(Parallel(feedForward, feedForward)), "Bidirectional layer does not support type 'feed-forward'."},
        {Mivora("{\"type\": \"GRU\", \"activation\": \"Tanh\", \"size\": 1}"),
         "(r)GRU layer does not support activation function 'Tanh'."},
        {Mivora("{\"type\": \"reverse\", \"sublayer\": {\"type\": \"GRU\", \"activation\": \"TANH\", \"size\": 1}}"),
         "(r)GRU layer does not support activation function 'TANH'."},
        {Mivora("{\"type\": \"GRU\", \"activation\": \"tanh\", \"size\": 1, \"params\": {\"iW\": [1, 2, 3, 4]}}"),
         "reorderFirstComponent(): full length 4 is not a multiple of length of first component 3"},
        {Mivora(Parallel(Lstm("tanh", 1, ", \"peep\": true, \"params\": {\"p\": [1, 2]}"),
                         Lstm("tanh", 1, ", \"params\": {\"p\": [1, 2, 3]}"))),
         "hstack(): first argument's full length 2 is not a multiple of length of first component 3"},
        {Mivora("{\"type\": \"softmax\", \"size\": 2, \"params\": {\"W\": [[1, 2], [3]]}}"),
         "Layer 0 (softmax): Array 'W': Can only load structured array. Sizes should be [size 2, capacity 2] {2; 2}, "
         "but size in dimension 2 was 1"},
        {Mivora(Parallel(Lstm("tanh", 1), Lstm("tanh", 1, ", \"params\": {\"sW\": [[[1, 2, 3, 4]], [[5]]]}"))),
         "Layer 0 (parallel), reverse half: Array 'sW': Can only load structured array. Sizes should be "
         "[size 3, capacity 4] {2; 1; 4}, but size in dimension 3 was 1"},
        // weights finite in the file but not in single precision
        {Mivora("{\"type\": \"softmax\", \"size\": 1, \"params\": {\"W\": [[0, 0, 1e39]]}}"),
         "Layer 0 (softmax): Array 'W' holds the value 1e+39 at flat index 2, which is not finite in single "
         "precision."},
        {Mivora(Parallel(Lstm("tanh", 1, ", \"params\": {\"iW\": [-3.5e38]}"), Lstm("tanh", 1))),
         "Layer 0 (parallel), forward half: Array 'iW' holds the value -3.5e+38 at flat index 0, which is not finite "
         "in single precision."},
        {"{\"layers\": [{\"type\": \"softmax\", \"name\": \"s\", \"size\": 1}], "
         "\"weights\": {\"s\": {\"bias\": [1e300]}}}",
         "Layer 's' (softmax): Array 'bias' holds the value 1e+300 at flat index 0, which is not finite in single "
         "precision."},
        // array lengths, checked after everything above
        {Mivora("{\"type\": \"feed-forward\", \"activation\": \"tanh\", \"size\": 1, \"params\": {\"W\": " +
                Zeros(11) + "}}"),
         "Layer 0 (feed-forward): 'W' holds 11 values, but 12 are expected."},
        {Mivora(Lstm("tanh", 1, ", \"bias\": true, \"params\": {\"iW\": " + Zeros(48) + ", \"sW\": " + Zeros(4) +
                                    "}")),
         "Layer 0 (LSTM): 'b' holds 0 values, but 4 are expected."},
        {Mivora("{\"type\": \"feed-forward\", \"activation\": \"tanh\", \"size\": 2, \"params\": {\"W\": " +
                Zeros(24) + "}}, {\"type\": \"softmax\", \"size\": 1, \"params\": {\"W\": [[1, 2, 3]]}}"),
         "Layer 1 (softmax): 'W' holds 3 values, but 2 are expected."},
        {Mivora("{\"type\": \"convolution\", \"size\": 1, \"insize\": 1, \"winlen\": 2, \"stride\": 1, \"padding\": "
                "[0, 0], \"activation\": \"tanh\", \"params\": {\"W\": [[1, 2]]}}"),
         "Layer 0 (convolution): 'b' holds 0 values, but 1 are expected."},
        {Mivora("{\"type\": \"convolution\", \"size\": 1, \"insize\": 1, \"winlen\": 2, \"stride\": 1, \"padding\": "
                "[0], \"activation\": \"tanh\", \"params\": {\"W\": [[1, 2]], \"b\": [0]}}"),
         "Layer 0 (convolution): member 'padding' must be an array of two integers of at least 0."},
        // nesting and ranges that would exhaust the stack or overflow an int
        {Mivora("{\"type\": \"softmax\", \"size\": 1, \"params\": {\"W\": " + Nested(65) + "}}"),
         "Layer 0 (softmax): Array 'W' holds arrays nested more than 64 deep."},
        {Mivora("{\"type\": \"softmax\", \"size\": 1, \"params\": {\"W\": " + Nested(200000) + "}}"),
         "Layer 0 (softmax): Array 'W' holds arrays nested more than 64 deep."},
        {std::string(200000, '['), notJson + "Invalid value. (line 1, column 200001, offset 200000)"},
        {"{\"layers\": [], \"weights\": {}, \"meta\": {\"window\": " + Nested(65) + "}}",
         "Tolvira model meta: member 'window' holds arrays nested more than 64 deep."},
        {"{\"layers\": [], \"weights\": {}, \"meta\": {\"window\": [0, -2147483648]}}",
         "Tolvira model meta: window offset -2147483648 lies outside -65536 .. 65536."},
        {Mivora("{\"type\": \"convolution\", \"size\": 1, \"insize\": 1, \"winlen\": 2, \"stride\": 1, \"padding\": "
                "[2147483647, 0], \"activation\": \"tanh\", \"params\": {\"W\": [[1, 2]], \"b\": [0]}}"),
         "Convolution layer parameter 'padding' must hold integers from 0 to 'winlen' - 1."},
        // Tolvira
        {"{\"layers\": [], \"weights\": {}}", noLayers},
        {"{\"layers\": [{\"type\": \"input\", \"name\": \"i\", \"size\": 12}, {\"type\": "
         "\"multiclass_classification\", \"name\": \"c\", \"size\": 3}], \"weights\": {}}",
         noLayers},
        {"{\"layers\": [{\"type\": \"LSTM\", \"name\": \"l\", \"size\": 1}], \"weights\": {}}",
         "Unsupported layer type: LSTM"},
        {"{\"layers\": [], \"weights\": {}, \"meta\": {\"feature_function\": \"events\"}}",
         "Unrecognised feature function: events"},
        {"{\"layers\": [], \"weights\": {}, \"meta\": {\"window\": [[1, 2], [3]]}}",
         "Tolvira model meta: member 'window': Can only load structured array. Sizes should be [size 2, capacity 2] "
         "{2; 2}, but size in dimension 2 was 1"},
        {"{\"layers\": []}", "Tolvira model root has no member 'weights'."},
        {"{\"layers\": [{\"type\": \"softmax\", \"name\": \"s\", \"size\": \"2\"}], \"weights\": {}}",
         "Tolvira model layer 0: member 'size' must be a 32-bit integer."},
        {"{\"layers\": [{\"type\": \"softmax\", \"name\": \"s\", \"size\": 2}], \"weights\": {}}",
         "Layer 's' (softmax): 'input' holds 0 values, but 24 are expected."},
        // A value more per row would widen every row beyond the input's.
        {"{\"layers\": [{\"type\": \"softmax\", \"name\": \"s\", \"size\": 2}], \"weights\": {\"s\": {\"input\": " +
             Zeros(26) + "}}}",
         "Layer 's' (softmax): 'input' holds 26 values, but 24 are expected."},
        {"{\"layers\": [{\"type\": \"softmax\", \"name\": \"s\", \"size\": 2}, {\"type\": "
         "\"multiclass_classification\", \"name\": \"c\", \"size\": 3}], \"weights\": {\"s\": {\"input\": " +
             Zeros(24) + ", \"bias\": [0, 0]}}}",
         "Tolvira model: the last layer record's size 3 differs from the network's output width 2."},
        {"{\"layers\": [{\"type\": \"gru\", \"name\": \"g\", \"size\": 1}], \"weights\": {\"g\": {\"input\": " +
             Zeros(36) + ", \"bias\": [0, 0, 0], \"internal\": [0, 0]}}}",
         "Layer 'g' (gru): 'internal' holds 2 values, but 3 are expected."},
    };
    // Each case gets a fresh stream, so one case's read position never reaches the next. When a
    // case fails, its model text is printed, which identifies the document.
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { BasecallNN::NNCaller::from_stream(in, "eigen"); }), c.message)
            << c.text;
    }
}

// A load that throws on the cblas back-end is followed by a good load on the same back-end. The
// failed call yields only its error; the later call must still return a working model.
TEST(MalformedModels, AFailedLoadLeavesNoModelButTheFactoryStaysUsable) {
    std::istringstream bad(Mivora("{\"type\": \"lstm\"}"));
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { BasecallNN::NNCaller::from_stream(bad, "cblas"); }), "Layer type 'lstm' has no loading implemented.");
    // The 24 zeros are the 2 rows of 12 event inputs a size-2 softmax expects, the same rule that
    // refuses 11 values for a size-1 feed-forward layer.
    std::istringstream good(Mivora("{\"type\": \"softmax\", \"size\": 2, \"params\": {\"W\": " + Zeros(24) + "}}"));
    const auto model = BasecallNN::NNCaller::from_stream(good, "cblas");
    EXPECT_EQ(model->outputSize, 2);
}
