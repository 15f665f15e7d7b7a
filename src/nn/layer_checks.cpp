/*
 * Checks a model file's layer description against what the network engine reads, before AddLayer
 * sees it. CheckEngineLayer works out from the layer type how many gate blocks of input weights,
 * bias values and internal values the layer reads. It passes each array to TakeRows or TakeFirst,
 * which throw through CheckLength when an array is short and trim any surplus with a warning. A
 * convolution first goes through CheckConvolutionParams, and the window width it returns replaces
 * the input width. Each call takes the width of the rows before the layer and returns the width of
 * the layer's own output rows.
 */
#include "nn/layer_checks.h"

#include <stdexcept>

#include "nn/json_fields.h"

namespace BasecallNN {

void CheckLength(size_t have, size_t want, const std::string& layer, const std::string& member) {
    if (have != want)
        throw std::runtime_error("Layer " + layer + ": '" + member + "' holds " + std::to_string(have) +
                                 " values, but " + std::to_string(want) + " are expected.");
}

void TakeRows(WeightVector& W, size_t rows, size_t width, const std::string& layer, const std::string& member,
              std::vector<std::string>& warnings) {
    const size_t read = rows * width;
    // The engine derives the row width as the length over rows, so rows or more extra values would
    // widen every row. For example, with rows 4 and width 3, 14 values are trimmed to 12 with a
    // warning, while 10 or 16 are refused.
    if (W.size() < read || W.size() - read >= rows) CheckLength(W.size(), read, layer, member);
    if (W.size() == read) return;
    warnings.push_back("Layer " + layer + ": '" + member + "' holds " + std::to_string(W.size()) + " values, " +
                       std::to_string(rows) + " rows of " + std::to_string(width) + " inputs and " +
                       std::to_string(W.size() - read) +
                       " more, fewer than one more input per row; the layer does not read those.");
    W.resize(read);
}

void TakeFirst(WeightVector& v, size_t want, const std::string& layer, const std::string& member,
               std::vector<std::string>& warnings) {
    // Any surplus is accepted here, however large. With want 0, a non-empty array is emptied and
    // the warning says none is read.
    if (v.size() < want) CheckLength(v.size(), want, layer, member);
    if (v.size() == want) return;
    warnings.push_back("Layer " + layer + ": '" + member + "' holds " + std::to_string(v.size()) +
                       " values; the layer reads " +
                       (want == 0 ? std::string("none of them.")
                                  : "the first " + std::to_string(want) + ", not the other " +
                                        std::to_string(v.size() - want) + "."));
    v.resize(want);
}

void CheckInputWidth(long have, long want, const std::string& layer) {
    if (have != want)
        throw std::runtime_error("Layer " + layer + " takes " + std::to_string(have) +
                                 " inputs per row, but its input rows hold " + std::to_string(want) + ".");
}

long CheckConvolutionParams(const rapidjson::Value& params, const std::string& layer) {
    const std::string where = "Layer " + layer;
    const std::string activation = json::String(params, "activation", where);
    if (activation != "tanh") throw std::runtime_error("Unsupported activation: " + activation);
    const long insize = json::Size(params, "insize", where);
    const long winlen = json::Size(params, "winlen", where);
    // Only the range of stride is checked here. ConvolutionRowsOf reads its value later.
    json::Size(params, "stride", where);
    const rapidjson::Value& padding = json::Require(params, "padding", where);
    if (!padding.IsArray() || padding.Size() != 2 || !padding[0].IsInt() || !padding[1].IsInt() ||
        padding[0].GetInt() < 0 || padding[1].GetInt() < 0)
        throw std::runtime_error(where + ": member 'padding' must be an array of two integers of at least 0.");
    // This is the length of one weight row, one window across all input channels.
    return insize * winlen;
}

ConvolutionRows ConvolutionRowsOf(const rapidjson::Value& params, const std::string& layer) {
    const rapidjson::Value& padding = params["padding"];
    // Reads without type checks, so it relies on CheckConvolutionParams having passed for the same
    // params.
    return {layer, params["winlen"].GetInt(), params["stride"].GetInt(), padding[0].GetInt(), padding[1].GetInt()};
}

long CheckEngineLayer(const std::string& type, int size, WeightVector& W, WeightVector& b, WeightVector& extra,
                      const rapidjson::Value& params, long inputWidth, const std::string& layer,
                      const ArrayNames& names, std::vector<std::string>& warnings) {
    const long n = size;
    // These types add no layer. Their arrays are left unchecked and the input width passes
    // through.
    if (type == "input" || type == "multiclass_classification") return inputWidth;
    const bool known = type == "feedforward_tanh" || type == "feedforward_logistic" ||
                       type == "feedforward_identity" || type == "softmax" || type == "lstm" || type == "rlstm" ||
                       type == "blstm" || type == "gru" || type == "rgru" || type == "bgru" || type == "convolution";
    // Unknown types return before any array is touched, so nothing is trimmed or warned about.
    if (!known) return -1;
    if (n < 1) throw std::runtime_error("Layer " + layer + ": size must be at least 1, not " + std::to_string(n) + ".");
    if ((type == "blstm" || type == "bgru") && n % 2 != 0)
        throw std::runtime_error("Layer " + layer + ": a bidirectional layer needs an even size, not " +
                                 std::to_string(n) + ".");
    // Per type: gate blocks of n rows over the input, as many bias values,
    // and the internal values (recurrent weights and peepholes).
    long blocks = 1, width = inputWidth, internal = 0;
    if (type == "convolution") {
        width = CheckConvolutionParams(params, layer);
        // The declared insize must equal the width of the incoming rows.
        CheckInputWidth(json::Int(params, "insize", "Layer " + layer), inputWidth, layer);
    } else if (type == "lstm" || type == "rlstm" || type == "blstm") {
        const long h = type == "blstm" ? n / 2 : n;  // units per direction
        blocks = 4;
        // n / h is the direction count. Each direction has 4 gates of h by h recurrent weights
        // plus 3h peepholes. For blstm with n 8, h is 4, giving 2 * (64 + 12) = 152; for lstm with
        // n 8, it is 4 * 64 + 24 = 280.
        internal = n / h * (4 * h * h + 3 * h);
    } else if (type == "gru" || type == "rgru" || type == "bgru") {
        const long h = type == "bgru" ? n / 2 : n;
        blocks = 3;
        // For bgru with n 6, h is 3, giving 2 * 3 * 9 = 54; for gru with n 6, it is 3 * 36 = 108.
        internal = n / h * 3 * h * h;
    }
    // For example, an lstm of n 8 over rows of 12 inputs reads 32 rows of 12, that is 384 weights,
    // and 32 bias values.
    TakeRows(W, size_t(blocks * n), size_t(width), layer, names.W, warnings);
    TakeFirst(b, size_t(blocks * n), layer, names.b, warnings);
    TakeFirst(extra, size_t(internal), layer, names.extra, warnings);
    return n;
}

}  // namespace BasecallNN
