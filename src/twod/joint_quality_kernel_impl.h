// Body of the joint posterior and quality kernel; included once per
// instruction set with BV_JOINT_KERNEL_NS naming the namespace.
//
// A group of W path positions is handled at once, one per lane: the products
// of W row pairs are transposed into a states x W table (so each lane's row
// sum, rescaling and base sums run in the same order as a plain loop over
// the states of that row), then every state's W values are added to the base
// sums its k digits select. Floating-point results are therefore identical
// for any W.

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>

#include "common/seq_utils.h"
#include "twod/joint_quality_kernel.h"

namespace Basecall2D {
namespace Kernels {
namespace BV_JOINT_KERNEL_NS {
namespace {

#if defined(__AVX2__)

constexpr int W = 8;
using V = __m256;
inline V zero() { return _mm256_setzero_ps(); }
inline V set1(float x) { return _mm256_set1_ps(x); }
inline V loadu(const float* p) { return _mm256_loadu_ps(p); }
inline V load(const float* p) { return _mm256_load_ps(p); }
inline void store(float* p, V a) { _mm256_store_ps(p, a); }
inline void storeu(float* p, V a) { _mm256_storeu_ps(p, a); }
inline V add(V a, V b) { return _mm256_add_ps(a, b); }
inline V mul(V a, V b) { return _mm256_mul_ps(a, b); }
inline V div(V a, V b) { return _mm256_div_ps(a, b); }
/// Lanes where lo <= a <= hi (false for a not a number) and mask is set.
inline V in_range(V a, float lo, float hi, const int32_t* mask) {
    const V m = _mm256_and_ps(_mm256_cmp_ps(a, set1(lo), _CMP_GE_OQ), _mm256_cmp_ps(a, set1(hi), _CMP_LE_OQ));
    return _mm256_and_ps(m, _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask))));
}
/// mask ? b : a, lane by lane.
inline V select(V mask, V a, V b) { return _mm256_blendv_ps(a, b, mask); }

inline void transpose(V r[8]) {
    const V t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const V t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const V t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const V t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const V u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const V u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const V u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const V u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

#else

constexpr int W = 4;
using V = __m128;
inline V zero() { return _mm_setzero_ps(); }
inline V set1(float x) { return _mm_set1_ps(x); }
inline V loadu(const float* p) { return _mm_loadu_ps(p); }
inline V load(const float* p) { return _mm_load_ps(p); }
inline void store(float* p, V a) { _mm_store_ps(p, a); }
inline void storeu(float* p, V a) { _mm_storeu_ps(p, a); }
inline V add(V a, V b) { return _mm_add_ps(a, b); }
inline V mul(V a, V b) { return _mm_mul_ps(a, b); }
inline V div(V a, V b) { return _mm_div_ps(a, b); }
inline V in_range(V a, float lo, float hi, const int32_t* mask) {
    const V m = _mm_and_ps(_mm_cmpge_ps(a, set1(lo)), _mm_cmple_ps(a, set1(hi)));
    return _mm_and_ps(m, _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask))));
}
inline V select(V mask, V a, V b) { return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a)); }

inline void transpose(V r[4]) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }

#endif


}  // namespace

template <int N>
void joint_quality(const JointRows& in, float* quality, float* posteriors) {
    constexpr int K = Common::kmer_length(N);
    constexpr int Q = 4 * K;
    static_assert(N % 16 == 0 && W <= 8, "blocks of 16 states, at most 8 lanes");
    float* cols = in.scratch;  // N x W: state j of lane l at cols[j * W + l]
    for (int g = 0; g < in.rows; g += W) {
        const int m = std::min(W, in.rows - g);
        // A short last group repeats its last position in the spare lanes.
        const float* a[W];
        const float* b[W];
        alignas(32) int32_t joint[W];
        for (int l = 0; l < W; ++l) {
            const int i = g + std::min(l, m - 1);
            a[l] = in.first[i];
            b[l] = in.second[i];
            joint[l] = in.joint[i];
        }

        // Products, transposed, and each lane's sum in state order.
        V sum = zero();
        for (int j = 0; j < N; j += W) {
            V r[W];
#pragma GCC unroll 8
            for (int l = 0; l < W; ++l) r[l] = mul(loadu(a[l] + j), loadu(b[l] + j));
            transpose(r);
#pragma GCC unroll 8
            for (int t = 0; t < W; ++t) {
                sum = add(sum, r[t]);
                store(cols + (j + t) * W, r[t]);
            }
        }
        // Vanishing or non-finite sums leave the product unscaled (factor 1).
        const V one = set1(1.0f);
        const V scale = select(in_range(sum, 1e-38f, FLT_MAX, joint), one, div(one, sum));

        // Base sums in state order. The sums of the first two digits stay in
        // registers; within a block of 16 states the digits from position 2
        // on are fixed, so the block takes those sums into registers and puts
        // them back at its end. (Indexed by run-time digits, a single array
        // of all sums would live in memory.)
        V low[4], mid[4], upper[K - 2][4];
#pragma GCC unroll 4
        for (int d = 0; d < 4; ++d) {
            low[d] = mid[d] = zero();
            for (int p = 0; p < K - 2; ++p) upper[p][d] = zero();
        }
        for (int hi = 0; hi < N / 16; ++hi) {
            V up[K - 2];
#pragma GCC unroll 4
            for (int p = 0; p < K - 2; ++p) up[p] = upper[p][(hi >> (2 * p)) & 3];
#pragma GCC unroll 4
            for (int d1 = 0; d1 < 4; ++d1) {
#pragma GCC unroll 4
                for (int d0 = 0; d0 < 4; ++d0) {
                    const V v = mul(load(cols + (16 * hi + 4 * d1 + d0) * W), scale);
                    low[d0] = add(low[d0], v);
                    mid[d1] = add(mid[d1], v);
#pragma GCC unroll 4
                    for (int p = 0; p < K - 2; ++p) up[p] = add(up[p], v);
                }
            }
#pragma GCC unroll 4
            for (int p = 0; p < K - 2; ++p) upper[p][(hi >> (2 * p)) & 3] = up[p];
        }
        alignas(32) float lanes[W];
        for (int c = 0; c < Q; ++c) {
            store(lanes, c < 4 ? low[c] : c < 8 ? mid[c - 4] : upper[c / 4 - 2][c % 4]);
            for (int l = 0; l < m; ++l) quality[size_t(g + l) * Q + size_t(c)] = lanes[l];
        }
        if (posteriors == nullptr) continue;
        // Transposed back, so that each position's row is written in whole
        // vectors (lane by lane, the stores would hit W rows N floats apart).
        for (int j = 0; j < N; j += W) {
            V r[W];
#pragma GCC unroll 8
            for (int t = 0; t < W; ++t) r[t] = mul(load(cols + (j + t) * W), scale);
            transpose(r);
            for (int l = 0; l < m; ++l) storeu(posteriors + size_t(g + l) * N + size_t(j), r[l]);
        }
    }
}

template void joint_quality<64>(const JointRows&, float*, float*);
template void joint_quality<256>(const JointRows&, float*, float*);
template void joint_quality<1024>(const JointRows&, float*, float*);
template void joint_quality<4096>(const JointRows&, float*, float*);

}  // namespace BV_JOINT_KERNEL_NS
}  // namespace Kernels
}  // namespace Basecall2D
