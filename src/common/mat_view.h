#pragma once
// Non-owning two-dimensional view with a stride per dimension: element (i, j)
// lies at data + i * rowStride + j * colStride.

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/vec_view.h"

namespace Common {

template <typename T>
struct MatView {
    const T* data = nullptr;
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t rowStride = 1;
    int64_t colStride = 1;

    void view(const T* ptr, int nRows, int nCols, int rStride, int cStride) {
        if (nRows < 0 || nCols < 0 || rStride == 0 || cStride == 0) throwLengths(nRows, nCols, rStride, cStride);
        data = ptr;
        rows = nRows;
        cols = nCols;
        rowStride = rStride;
        colStride = cStride;
    }

    /// Dense row-major form.
    void view(const T* ptr, int nRows, int nCols) { view(ptr, nRows, nCols, nCols > 1 ? nCols : 1, 1); }

    const T& operator()(int64_t i, int64_t j) const { return data[i * rowStride + j * colStride]; }

    VecView<T> row(int i) const {
        if (i < 0 || i >= rows) throw std::runtime_error("row index out of bounds.");
        VecView<T> out;
        out.view(data + i * rowStride, static_cast<int>(cols), static_cast<int>(colStride));
        return out;
    }

    VecView<T> column(int j) const {
        if (j < 0 || j >= cols) throw std::runtime_error("column index out of bounds.");
        VecView<T> out;
        out.view(data + j * colStride, static_cast<int>(rows), static_cast<int>(rowStride));
        return out;
    }

    /// Element (i, j) of the result is element (row0 + i * rowStep, col0 + j * colStep).
    /// Checked against the parent's memory range, not its index ranges.
    MatView submatrix(int row0, int col0, int nRows, int nCols, int rowStep, int colStep) const {
        if (nRows < 0 || nCols < 0) throw std::runtime_error("MatView submatrix size cannot be negative.");
        // Addresses are formed as integers: an out-of-range sub-view must be
        // reported, not dereferenced or formed as an invalid pointer. Offsets
        // are unsigned, so extreme arguments wrap like the addresses they
        // become instead of overflowing.
        const uint64_t first = wrap(row0) * wrap(rowStride) + wrap(col0) * wrap(colStride);
        const int64_t n = rowStride * rowStep, m = colStride * colStep;
        if (n == 0 || m == 0 || !detail::fitsInt32(n) || !detail::fitsInt32(m)) throwLengths(nRows, nCols, n, m);
        uint64_t pLow, pHigh, sLow, sHigh;
        range(0, rows, cols, rowStride, colStride, pLow, pHigh);
        range(first, nRows, nCols, n, m, sLow, sHigh);
        const uintptr_t base = reinterpret_cast<uintptr_t>(data);
        auto addr = [base](uint64_t off) { return base + static_cast<uintptr_t>(off) * sizeof(T); };
        if (addr(sLow) < addr(pLow) || addr(sHigh) > addr(pHigh)) {
            auto ptr = [&](uint64_t off) { return reinterpret_cast<const void*>(addr(off)); };
            std::ostringstream msg;
            msg << "MatView submatrix cannot access wider memory than parent matrix: full range is " << ptr(pLow)
                << ".." << ptr(pHigh) << ", sub-range is " << ptr(sLow) << ".." << ptr(sHigh) << ".";
            throw std::runtime_error(msg.str());
        }
        MatView out;
        out.data = reinterpret_cast<const T*>(addr(first));
        out.rows = nRows;
        out.cols = nCols;
        out.rowStride = n;
        out.colStride = m;
        return out;
    }

private:
    [[noreturn]] static void throwLengths(int64_t r, int64_t c, int64_t rs, int64_t cs) {
        throw std::runtime_error("Lengths (" + std::to_string(r) + "," + std::to_string(c) + ") must be >= 0, and strides (" +
                                 std::to_string(rs) + "," + std::to_string(cs) + ") cannot be zero.");
    }

    static uint64_t wrap(int64_t v) { return static_cast<uint64_t>(v); }

    // Lowest and highest element offsets of an r x c view starting at offset d.
    static void range(uint64_t d, int64_t r, int64_t c, int64_t s, int64_t t, uint64_t& low, uint64_t& high) {
        low = high = d;
        (s < 0 ? low : high) += wrap(r - 1) * wrap(s);
        (t < 0 ? low : high) += wrap(c - 1) * wrap(t);
    }
};

}  // namespace Common
