#pragma once
// Moving the columns of a posterior row into reverse-complement states fast.
// With labels ordered first base most significant, the reverse complement of
// state o is N - 1 - (o with its base-4 digits reversed). Writing
// o = hi * 16 + lo, the source column of o is then rows[lo] * H + cols[hi]
// (H = N / 16) for two permutations: the row read as a 16 x H matrix is
// transposed into H x 16 with its rows and columns reordered, which 16-lane
// registers do in 16 x 16 blocks. The split is derived from the permutation
// itself and checked for every column before it is used.

#include <cstdint>
#include <vector>

namespace Basecall2D {

struct RowTranspose {
    /// The split of the column permutation p (column j moves to p[j]); none
    /// (blocks == 0) unless p is a permutation that splits as above with H a
    /// multiple of 16.
    explicit RowTranspose(const std::vector<int>& p);

    int blocks = 0;          // H / 16
    int32_t source[16] = {};  // rows[lo] * H: where the sources of lane lo start
    std::vector<int32_t> target;  // per column c < H: hi * 16 for the hi with cols[hi] = c
};

namespace Kernels {
namespace Avx512 {
/// out[p[j]] = in[j] for a split permutation; in and out do not overlap.
void transpose_row(const RowTranspose& plan, const float* in, float* out);
}  // namespace Avx512
}  // namespace Kernels

}  // namespace Basecall2D
