#pragma once
// A dense row-major float matrix that owns its storage and exposes a view of it.

#include <new>
#include <vector>

#include "common/mat_view.h"

namespace BasecallCommon {

struct MatViewWithData {
    std::vector<float> storage;
    Common::MatView<float> view;

    MatViewWithData(int rows, int cols) : storage(element_count(rows, cols), 0.0f) {
        view.view(storage.data(), rows, cols);
    }
    MatViewWithData(const MatViewWithData& other) : storage(other.storage) {
        view.view(storage.data(), int(other.view.rows), int(other.view.cols));
    }
    MatViewWithData& operator=(const MatViewWithData& other) {
        const int rows = int(other.view.rows), cols = int(other.view.cols);
        if (this != &other) storage = other.storage;
        view.view(storage.data(), rows, cols);
        return *this;
    }

private:
    // A negative product cannot be allocated; negative sizes with a
    // non-negative product are refused by the view.
    static size_t element_count(int rows, int cols) {
        const long long n = (long long)rows * cols;
        if (n < 0) throw std::bad_alloc();
        return size_t(n);
    }
};

}  // namespace BasecallCommon
