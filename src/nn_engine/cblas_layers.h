/*
 * Declares the builders that add_layer calls for the BLAS back-end, each returning a layer as a
 * CblasLayer in a unique_ptr, and the in-place single-precision tanh and logistic functions that
 * the layers apply to their rows. The layer classes stay inside the source file, so callers see
 * only these builders and the activation choice.
 */
#pragma once
// Builders of the BLAS back-end's layers; the classes themselves are private
// to cblas_layers.cpp.

#include <memory>

#include "nn/nn_caller.h"
#include "nn_engine/layer.h"

namespace BasecallNN {
namespace cblas {

// make_feedforward builds an Identity layer for any value other than Tanh or Sigmoid, leaving in W
// + b unchanged.
enum class Activation { Tanh, Sigmoid, Identity };

std::unique_ptr<CblasLayer> make_feedforward(Activation act, int size, const WeightVector& W, const WeightVector& b);
std::unique_ptr<CblasLayer> make_softmax(int size, const WeightVector& W, const WeightVector& b);
std::unique_ptr<CblasLayer> make_window(int insize, int winlen, int stride, int padBefore, int padAfter);
std::unique_ptr<CblasLayer> make_lstm(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra,
                                      bool forward);
std::unique_ptr<CblasLayer> make_bidir_lstm(int size, const WeightVector& W, const WeightVector& b,
                                            const WeightVector& extra);
std::unique_ptr<CblasLayer> make_gru(int size, const WeightVector& W, const WeightVector& b, const WeightVector& extra,
                                     bool forward);
std::unique_ptr<CblasLayer> make_bidir_gru(int size, const WeightVector& W, const WeightVector& b,
                                           const WeightVector& extra);

/// In-place activations, single precision.
void v_tanh(float* x, int n);
void v_sigmoid(float* x, int n);

}  // namespace cblas
}  // namespace BasecallNN
