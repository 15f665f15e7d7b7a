#pragma once
// Reshaping of flat row-major weight arrays between a model file's order and
// the network engine's layouts. Each function returns a new vector and
// refuses input that would make it read or write outside its vectors.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace BasecallNN {

/// The axes of a row-major array of the given shape permuted: output axis j
/// is input axis axes[j] (NumPy's transpose). Empty shape or axes: empty.
template <typename Vec>
Vec transpose(const Vec& data, const std::vector<uint64_t>& shape, const std::vector<uint64_t>& axes) {
    if (shape.empty() || axes.empty()) return Vec();
    const size_t k = shape.size();
    if (axes.size() != k) throw std::out_of_range("transpose(): " + std::to_string(axes.size()) + " axes for " +
                                                  std::to_string(k) + " dimensions");
    std::vector<bool> seen(k, false);
    for (uint64_t a : axes) {
        if (a >= k || seen[a]) throw std::out_of_range("transpose(): axes are not a permutation");
        seen[a] = true;
    }
    uint64_t total = 1;
    for (uint64_t d : shape) total *= d;
    if (total != data.size())
        throw std::runtime_error("transpose(): full length " + std::to_string(data.size()) +
                                 " does not match the shape's " + std::to_string(total) + " values");

    // Output strides over the permuted shape, then each input axis's stride in the output.
    std::vector<uint64_t> outStride(k, 1), inAxisStride(k);
    for (size_t j = k - 1; j > 0; --j) outStride[j - 1] = outStride[j] * shape[axes[j]];
    for (size_t j = 0; j < k; ++j) inAxisStride[axes[j]] = outStride[j];

    Vec out(data.size());
    std::vector<uint64_t> index(k, 0);
    uint64_t pos = 0;  // output position of the current multi-index
    for (size_t p = 0; p < data.size(); ++p) {
        out[pos] = data[p];
        for (size_t d = k; d-- > 0;) {
            ++index[d];
            pos += inAxisStride[d];
            if (index[d] < shape[d]) break;
            pos -= index[d] * inAxisStride[d];
            index[d] = 0;
        }
    }
    return out;
}

/// Row i of the result is row i of a followed by row i of b, a and b being
/// read as n rows each.
template <typename Vec>
Vec hstack(const Vec& a, const Vec& b, uint64_t n) {
    if (n == 0) throw std::runtime_error("hstack(): length of first component must be at least 1");
    if (a.size() % n != 0)
        throw std::runtime_error("hstack(): first argument's full length " + std::to_string(a.size()) +
                                 " is not a multiple of length of first component " + std::to_string(n));
    if (b.size() % n != 0)
        throw std::runtime_error("hstack(): second argument's full length " + std::to_string(b.size()) +
                                 " is not a multiple of length of first component " + std::to_string(n));
    const size_t ca = a.size() / n, cb = b.size() / n;
    Vec out;
    out.reserve(a.size() + b.size());
    for (size_t i = 0; i < n; ++i) {
        out.insert(out.end(), a.begin() + long(i * ca), a.begin() + long((i + 1) * ca));
        out.insert(out.end(), b.begin() + long(i * cb), b.begin() + long((i + 1) * cb));
    }
    return out;
}

/// a followed by b.
template <typename Vec>
Vec vstack(const Vec& a, const Vec& b) {
    Vec out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

/// data read as n equal blocks; the result holds the blocks named by order.
template <typename Vec>
Vec reorderFirstComponent(const Vec& data, uint64_t n, const std::vector<uint64_t>& order) {
    if (n == 0) throw std::runtime_error("reorderFirstComponent(): length of first component must be at least 1");
    if (data.size() % n != 0)
        throw std::runtime_error("reorderFirstComponent(): full length " + std::to_string(data.size()) +
                                 " is not a multiple of length of first component " + std::to_string(n));
    const size_t c = data.size() / n;
    Vec out;
    out.reserve(order.size() * c);
    for (uint64_t k : order) {
        if (k >= n) throw std::out_of_range("reorderFirstComponent(): block " + std::to_string(k) + " of " +
                                            std::to_string(n));
        out.insert(out.end(), data.begin() + long(k * c), data.begin() + long((k + 1) * c));
    }
    return out;
}

}  // namespace BasecallNN
