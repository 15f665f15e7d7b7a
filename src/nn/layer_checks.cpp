#include "nn/layer_checks.h"

#include <stdexcept>

#include "nn/json_fields.h"

namespace BasecallNN {

void CheckLength(size_t have, size_t want, const std::string& layer, const std::string& member) {
    if (have != want)
        throw std::runtime_error("Layer " + layer + ": '" + member + "' holds " + std::to_string(have) +
                                 " values, but " + std::to_string(want) + " are expected.");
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
    json::Size(params, "stride", where);
    const rapidjson::Value& padding = json::Require(params, "padding", where);
    if (!padding.IsArray() || padding.Size() != 2 || !padding[0].IsInt() || !padding[1].IsInt() ||
        padding[0].GetInt() < 0 || padding[1].GetInt() < 0)
        throw std::runtime_error(where + ": member 'padding' must be an array of two integers of at least 0.");
    return insize * winlen;
}

namespace {

// Input weights of `blocks` gate blocks of `units` rows over inputWidth columns.
void CheckInput(const WeightVector& W, long blocks, long units, long inputWidth, const std::string& layer,
                const char* name) {
    CheckLength(W.size(), size_t(blocks * units * inputWidth), layer, name);
}

}  // namespace

long CheckEngineLayer(const std::string& type, int size, const WeightVector& W, const WeightVector& b,
                      const WeightVector& extra, const rapidjson::Value& params, long inputWidth,
                      const std::string& layer, const ArrayNames& names) {
    const long n = size;
    if (type == "input" || type == "multiclass_classification") return inputWidth;
    const bool known = type == "feedforward_tanh" || type == "feedforward_logistic" ||
                       type == "feedforward_identity" || type == "softmax" || type == "lstm" || type == "rlstm" ||
                       type == "blstm" || type == "gru" || type == "rgru" || type == "bgru" || type == "convolution";
    if (!known) return -1;
    if (n < 1) throw std::runtime_error("Layer " + layer + ": size must be at least 1, not " + std::to_string(n) + ".");
    if ((type == "blstm" || type == "bgru") && n % 2 != 0)
        throw std::runtime_error("Layer " + layer + ": a bidirectional layer needs an even size, not " +
                                 std::to_string(n) + ".");
    if (type == "convolution") {
        const long window = CheckConvolutionParams(params, layer);
        CheckInputWidth(json::Int(params, "insize", "Layer " + layer), inputWidth, layer);
        CheckInput(W, 1, n, window, layer, names.W);
        CheckLength(b.size(), size_t(n), layer, names.b);
        return n;
    }
    if (type == "lstm" || type == "rlstm" || type == "blstm") {
        const long h = type == "blstm" ? n / 2 : n;  // units per direction
        const long directions = n / h;
        CheckInput(W, 4, n, inputWidth, layer, names.W);
        CheckLength(b.size(), size_t(4 * n), layer, names.b);
        CheckLength(extra.size(), size_t(directions * (4 * h * h + 3 * h)), layer, names.extra);
        return n;
    }
    if (type == "gru" || type == "rgru" || type == "bgru") {
        const long h = type == "bgru" ? n / 2 : n;
        const long directions = n / h;
        CheckInput(W, 3, n, inputWidth, layer, names.W);
        CheckLength(b.size(), size_t(3 * n), layer, names.b);
        CheckLength(extra.size(), size_t(directions * 3 * h * h), layer, names.extra);
        return n;
    }
    // fully connected layers and softmax
    CheckInput(W, 1, n, inputWidth, layer, names.W);
    CheckLength(b.size(), size_t(n), layer, names.b);
    return n;
}

}  // namespace BasecallNN
