/*
 * Declares the builders that turn a layer's size and weight vectors into Eigen-backed layers
 * behind the EigenLayer interface, plus in-place tanh and sigmoid on float arrays. Callers get
 * owning pointers to the base class only, and the runner drives each layer through Run,
 * GetTempDataSize and GetRowsOut.
 */
#pragma once
// Builders of the Eigen back-end's layers; the classes themselves are private
// to eigen_layers.cpp.

#include <memory>

#include "nn/nn_caller.h"
#include "nn_engine/layer.h"

namespace BasecallNN {
namespace eigen {

// Chooses the feed-forward layer's nonlinearity; Identity leaves the weighted sum plus bias as it
// is.
enum class Activation { Tanh, Sigmoid, Identity };

std::unique_ptr<EigenLayer> make_feedforward(Activation act, int size, const WeightVector& W, const WeightVector& b);
std::unique_ptr<EigenLayer> make_softmax(int size, const WeightVector& W, const WeightVector& b);
std::unique_ptr<EigenLayer> make_window(int insize, int winlen, int stride, int padBefore, int padAfter);
std::unique_ptr<EigenLayer> make_lstm(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra,
                                      bool forward);
std::unique_ptr<EigenLayer> make_bidir_lstm(int size, const WeightVector& W, const WeightVector& b,
                                            const WeightVector& extra);
std::unique_ptr<EigenLayer> make_gru(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra,
                                     bool forward);
std::unique_ptr<EigenLayer> make_bidir_gru(int size, const WeightVector& W, const WeightVector& b,
                                           const WeightVector& extra);

/// In-place activations, evaluated in double precision, rounded to float.
void v_tanh(float* x, int n);
void v_sigmoid(float* x, int n);

}  // namespace eigen
}  // namespace BasecallNN
