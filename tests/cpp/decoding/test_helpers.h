#pragma once
// Small helpers shared by the decoding tests.

#include <functional>
#include <string>
#include <vector>

#include "common/vec_view.h"

namespace decoding_test {

inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

template <typename T>
Common::VecView<T> view_of(const std::vector<T>& v) {
    Common::VecView<T> out;
    out.view(v);
    return out;
}

// k-mer state index of a text over ACGT, first base most significant.
inline int state_of(const std::string& kmer) {
    int s = 0;
    for (char c : kmer) s = s * 4 + int(std::string("ACGT").find(c));
    return s;
}

}  // namespace decoding_test
