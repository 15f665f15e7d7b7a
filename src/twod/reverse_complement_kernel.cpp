#include "twod/reverse_complement_kernel.h"

#include <cstddef>

namespace Basecall2D {

RowTranspose::RowTranspose(const std::vector<int>& p) {
    const int n = int(p.size());
    if (n == 0 || n % 256 != 0) return;
    // from[o]: the column whose value lands in column o.
    std::vector<int> from(std::size_t(n), -1);
    for (int j = 0; j < n; ++j) {
        if (p[std::size_t(j)] < 0 || p[std::size_t(j)] >= n || from[std::size_t(p[std::size_t(j)])] != -1) return;
        from[std::size_t(p[std::size_t(j)])] = j;
    }
    const int h = n / 16;
    int rows[16];
    for (int lo = 0; lo < 16; ++lo) rows[lo] = from[std::size_t(lo)] / h;
    std::vector<int> cols(static_cast<std::size_t>(h));
    for (int hi = 0; hi < h; ++hi) {
        cols[std::size_t(hi)] = from[std::size_t(hi * 16)] - rows[0] * h;
        if (cols[std::size_t(hi)] < 0 || cols[std::size_t(hi)] >= h) return;
    }
    for (int o = 0; o < n; ++o)
        if (from[std::size_t(o)] != rows[o % 16] * h + cols[std::size_t(o / 16)]) return;
    // Every column now has its own (lo, hi), so cols is a permutation of 0..h-1.
    target.assign(std::size_t(h), 0);
    for (int hi = 0; hi < h; ++hi) target[std::size_t(cols[std::size_t(hi)])] = hi * 16;
    for (int lo = 0; lo < 16; ++lo) source[lo] = rows[lo] * h;
    blocks = h / 16;
}

}  // namespace Basecall2D
