#pragma once
// Storage tags of the record templates: Deep owns its columns as vectors,
// Shallow views memory held elsewhere.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "common/vec_view.h"

struct Deep {};

struct Shallow {
    /// Shrinks a column view to its first n elements in view order.
    template <typename T>
    static void resize(Common::VecView<T>& column, size_t n) {
        if (n == static_cast<size_t>(column.size)) return;
        if (n == 0) {
            column = Common::VecView<T>();
            return;
        }
        if (n > static_cast<size_t>(column.size)) throw std::runtime_error("Cannot enlarge VecView");
        column.view(column.data, static_cast<int>(n), static_cast<int>(column.stride));
    }
};
