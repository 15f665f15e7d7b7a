#pragma once
// Length checks of the weight vectors a layer constructor reads. The layers
// index the vectors by their size and part without bounds, so a short vector
// from a damaged model file is refused here instead of being read past its end.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace BasecallNN {

inline void require_size(const char* layer, int size) {
    if (size < 1) throw std::runtime_error(std::string(layer) + ": size must be positive, got " + std::to_string(size) + ".");
}

inline void require_length(const char* layer, const char* vector, size_t have, size_t need) {
    if (have < need)
        throw std::runtime_error(std::string(layer) + ": " + vector + " holds " + std::to_string(have) + " values, " +
                                 std::to_string(need) + " needed.");
}

}  // namespace BasecallNN
