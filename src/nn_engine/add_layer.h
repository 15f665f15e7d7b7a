#pragma once
// Model assembly shared by both back-ends: turns one layer type name from a
// model file into layers of the back-end `Build` names (eigen or cblas).

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "nn/nn_caller.h"

namespace BasecallNN {

namespace detail {

int conv_int(const rapidjson::Value& params, const char* key);
void conv_check_positive(const char* key, int value);
std::string conv_activation(const rapidjson::Value& params);
int conv_padding(const rapidjson::Value& params, int index);
// Padding rows of one side: from 0 to winlen - 1 (a wider padding only adds
// windows that see no input, and lets the row count outgrow any buffer).
void conv_check_padding(int padding, int winlen);
// The model's stride times a convolution's, refused beyond an int.
int conv_model_stride(int modelStride, int stride);

// A two-direction layer of odd size would leave one output column unwritten.
void check_even_size(const std::string& type, int size);

}  // namespace detail

template <typename Build, typename LayerPtr>
bool add_layer(std::vector<LayerPtr>& layers, int& modelStride, const std::string& type, int size, WeightVector& W,
               WeightVector& b, WeightVector& extra, rapidjson::Value& params) {
    using Act = typename Build::Activation;
    if (type == "input" || type == "multiclass_classification") return false;
    if (type == "feedforward_tanh") layers.push_back(Build::make_feedforward(Act::Tanh, size, W, b));
    else if (type == "feedforward_logistic") layers.push_back(Build::make_feedforward(Act::Sigmoid, size, W, b));
    else if (type == "feedforward_identity") layers.push_back(Build::make_feedforward(Act::Identity, size, W, b));
    else if (type == "softmax") layers.push_back(Build::make_softmax(size, W, b));
    else if (type == "lstm") layers.push_back(Build::make_lstm(size, W, b, extra, true));
    else if (type == "rlstm") layers.push_back(Build::make_lstm(size, W, b, extra, false));
    else if (type == "gru") layers.push_back(Build::make_gru(size, W, b, extra, true));
    else if (type == "rgru") layers.push_back(Build::make_gru(size, W, b, extra, false));
    else if (type == "blstm") {
        detail::check_even_size(type, size);
        layers.push_back(Build::make_bidir_lstm(size, W, b, extra));
    } else if (type == "bgru") {
        detail::check_even_size(type, size);
        layers.push_back(Build::make_bidir_gru(size, W, b, extra));
    } else if (type == "convolution") {
        const int insize = detail::conv_int(params, "insize");
        const int winlen = detail::conv_int(params, "winlen");
        const int stride = detail::conv_int(params, "stride");
        const int padBefore = detail::conv_padding(params, 0);
        const int padAfter = detail::conv_padding(params, 1);
        const std::string activation = detail::conv_activation(params);
        if (activation != "tanh") throw std::runtime_error("Unsupported activation: " + activation);
        detail::conv_check_positive("insize", insize);
        detail::conv_check_positive("winlen", winlen);
        detail::conv_check_positive("stride", stride);
        detail::conv_check_padding(padBefore, winlen);
        detail::conv_check_padding(padAfter, winlen);
        const int newStride = detail::conv_model_stride(modelStride, stride);
        auto filter = Build::make_feedforward(Act::Tanh, size, W, b);
        auto window = Build::make_window(insize, winlen, stride, padBefore, padAfter);
        layers.reserve(layers.size() + 2);  // both appended, or neither
        layers.push_back(std::move(window));
        layers.push_back(std::move(filter));
        modelStride = newStride;
    } else {
        layers.clear();
        throw std::runtime_error("Unsupported layer type: " + type);
    }
    return true;
}

}  // namespace BasecallNN
