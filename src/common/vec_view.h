#pragma once
// Non-owning strided view of a one-dimensional array: element i lies at
// data + i * stride. A negative stride reads the storage backwards, which is
// how reversed strands are handled without copying.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace Common {

namespace detail {
// Views take sizes and strides as 32-bit ints; a derived value that does not
// fit one is reported like a bad size instead of being silently truncated.
inline bool fitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}
}  // namespace detail

template <typename T>
struct VecView {
    struct iterator {
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const T* ptr = nullptr;
        int64_t stride = 1;

        reference operator*() const { return *ptr; }
        pointer operator->() const { return ptr; }
        reference operator[](difference_type n) const { return ptr[n * stride]; }
        iterator& operator++() { ptr += stride; return *this; }
        iterator operator++(int) { iterator t = *this; ptr += stride; return t; }
        iterator& operator--() { ptr -= stride; return *this; }
        iterator operator--(int) { iterator t = *this; ptr -= stride; return t; }
        iterator& operator+=(difference_type n) { ptr += n * stride; return *this; }
        iterator& operator-=(difference_type n) { ptr -= n * stride; return *this; }
        friend iterator operator+(iterator it, difference_type n) { return it += n; }
        friend iterator operator+(difference_type n, iterator it) { return it += n; }
        friend iterator operator-(iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return (a.ptr - b.ptr) / a.stride;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.ptr == b.ptr; }
        friend bool operator!=(const iterator& a, const iterator& b) { return a.ptr != b.ptr; }
        friend bool operator<(const iterator& a, const iterator& b) { return (b - a) > 0; }
        friend bool operator>(const iterator& a, const iterator& b) { return b < a; }
        friend bool operator<=(const iterator& a, const iterator& b) { return !(b < a); }
        friend bool operator>=(const iterator& a, const iterator& b) { return !(a < b); }
    };

    const T* data = nullptr;
    int64_t size = 0;
    int64_t stride = 1;

    /// Points the view at size elements of memory, stride elements apart.
    void view(const T* ptr, int n, int step) {
        if (n < 0 || step == 0) throw std::runtime_error("Size must be >= 0, and stride cannot be zero.");
        if (ptr == nullptr && n > 0) throw std::runtime_error("Cannot view nullptr with size > 0");
        data = ptr;
        size = n;
        stride = step;
    }

    /// Views a whole vector; an empty vector gives the empty view.
    template <typename Alloc>
    void view(const std::vector<T, Alloc>& vec) {
        if (vec.empty()) {
            data = nullptr;
            size = 0;
            stride = 1;
            return;
        }
        if (vec.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            throw std::runtime_error("Size must be >= 0, and stride cannot be zero.");
        view(vec.data(), static_cast<int>(vec.size()), 1);
    }

    /// Elements start, start + step, ..., start + (length - 1) * step.
    /// The positive-step bound is deliberately one step past the last element.
    VecView slice(int start, int length, int step) const {
        if (start < 0) throw std::runtime_error("Slice cannot have negative start value " + std::to_string(start) + ".");
        if (length < 0) throw std::runtime_error("Slice length cannot have negative value " + std::to_string(length) + ".");
        if (step == 0) throw std::runtime_error("Slice cannot have zero stride.");
        const int64_t s = start, l = length, st = step;
        if (step > 0) {
            if (s + l * st > size) throw std::runtime_error("Slice out of bounds.");
        } else if (s >= size || s + (l - 1) * st < 0) {
            throw std::runtime_error("Slice out of bounds.");
        }
        const int64_t newStride = stride * st;
        if (!detail::fitsInt32(newStride)) throw std::runtime_error("Size must be >= 0, and stride cannot be zero.");
        VecView out;
        out.view(data + s * stride, length, static_cast<int>(newStride));
        return out;
    }

    /// Copies the elements in view order into out, replacing its content.
    template <typename Alloc>
    void write_to(std::vector<T, Alloc>& out) const {
        out.resize(static_cast<size_t>(size));
        for (int64_t i = 0; i < size; ++i) out[static_cast<size_t>(i)] = data[i * stride];
    }

    const T& operator[](int64_t i) const { return data[i * stride]; }
    iterator begin() const { return iterator{data, stride}; }
    iterator end() const { return iterator{data + size * stride, stride}; }
};

}  // namespace Common
