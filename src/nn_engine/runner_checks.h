#pragma once
// Checks shared by both runners.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/mat_view.h"

namespace BasecallNN {

template <typename Model>
std::shared_ptr<const Model> own_model(const std::shared_ptr<NNCaller>& self, const Model* expected) {
    std::shared_ptr<const Model> typed = std::dynamic_pointer_cast<const Model>(self);
    if (!typed || typed.get() != expected)
        throw std::runtime_error("NewRunnerOverload must be given the model's own shared pointer.");
    return typed;
}

/// A layer's input or output of `rows` rows must be a valid view and fit its buffer.
inline void check_layer_rows(int layer, int rows, int cols, size_t floatsNeeded, size_t floatsHeld, int reservedRows) {
    if (rows < 0) Common::MatView<float>().view(nullptr, rows, cols, cols > 1 ? cols : 1, 1);  // the view's own message
    if (floatsNeeded > floatsHeld)
        throw std::runtime_error("Network layer " + std::to_string(layer) + " needs " + std::to_string(floatsNeeded) +
                                 " floats for " + std::to_string(rows) + " rows, more than its buffer holds for " +
                                 std::to_string(reservedRows) + " reserved rows.");
}

}  // namespace BasecallNN
