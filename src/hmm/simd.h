#pragma once
// Fixed-width float and int vectors for the HMM kernels. A kernel source is
// compiled twice: in a *_avx2.cpp unit (built with -mavx2 -mfma) this gives
// 8-lane vectors with fused multiply-add, elsewhere 4-lane SSE2 vectors with a
// separate multiply and add. Everything here has internal linkage, so the two
// builds of a kernel never share a symbol.

#include <immintrin.h>

#include <cstdint>

namespace BasecallHMM {
namespace {

#if defined(__AVX2__) && defined(__FMA__)

constexpr int W = 8;
struct VF { __m256 v; };
struct VI { __m256i v; };

inline VF load(const float* p) { return {_mm256_loadu_ps(p)}; }
inline void store(float* p, VF a) { _mm256_storeu_ps(p, a.v); }
inline VF set1(float x) { return {_mm256_set1_ps(x)}; }
inline VF operator+(VF a, VF b) { return {_mm256_add_ps(a.v, b.v)}; }
inline VF operator-(VF a, VF b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline VF operator*(VF a, VF b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline VF operator/(VF a, VF b) { return {_mm256_div_ps(a.v, b.v)}; }
/// a * b + c
inline VF fmadd(VF a, VF b, VF c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
/// The larger of a and b; b when a is not a number.
inline VF vmax(VF a, VF b) { return {_mm256_max_ps(a.v, b.v)}; }
inline VF vmin(VF a, VF b) { return {_mm256_min_ps(a.v, b.v)}; }
// Ordered comparisons: false whenever a value is not a number.
inline VF cmpge(VF a, VF b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)}; }
inline VF cmpgt(VF a, VF b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
inline VF cmpeq(VF a, VF b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
inline VF isnan(VF a) { return {_mm256_cmp_ps(a.v, a.v, _CMP_UNORD_Q)}; }
inline VF operator|(VF a, VF b) { return {_mm256_or_ps(a.v, b.v)}; }
inline int movemask(VF m) { return _mm256_movemask_ps(m.v); }
/// mask ? b : a, lane by lane.
inline VF select(VF mask, VF a, VF b) { return {_mm256_blendv_ps(a.v, b.v, mask.v)}; }
inline VI select(VF mask, VI a, VI b) {
    return {_mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a.v), _mm256_castsi256_ps(b.v), mask.v))};
}
inline VI loadi(const int32_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
inline void storei(int32_t* p, VI a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v); }
inline VI set1i(int32_t x) { return {_mm256_set1_epi32(x)}; }
/// Lanes base, base + 1, ..., base + W - 1.
inline VI seqi(int32_t base) { return {_mm256_add_epi32(_mm256_set1_epi32(base), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))}; }
/// Lane i holds p[i / 4].
inline VF expand4(const float* p) { return {_mm256_setr_m128(_mm_set1_ps(p[0]), _mm_set1_ps(p[1]))}; }
inline VI expand4i(const int32_t* p) { return {_mm256_setr_m128i(_mm_set1_epi32(p[0]), _mm_set1_epi32(p[1]))}; }
/// Lane i holds the sum of p[4i .. 4i + 3]; reads 4W floats.
inline VF sum4(const float* p) {
    const __m256 h1 = _mm256_hadd_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8));
    const __m256 h2 = _mm256_hadd_ps(_mm256_loadu_ps(p + 16), _mm256_loadu_ps(p + 24));
    return {_mm256_permutevar8x32_ps(_mm256_hadd_ps(h1, h2), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7))};
}
inline float hsum(VF a) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(a.v), _mm256_extractf128_ps(a.v, 1));
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}
inline VF hmax(VF a) {
    __m256 m = _mm256_max_ps(a.v, _mm256_permute2f128_ps(a.v, a.v, 1));
    m = _mm256_max_ps(m, _mm256_permute_ps(m, 0x4E));
    return {_mm256_max_ps(m, _mm256_permute_ps(m, 0xB1))};
}
/// Truncates toward zero to int32 and reads the bits as floats.
inline VF trunc_bits(VF a) { return {_mm256_castsi256_ps(_mm256_cvttps_epi32(a.v))}; }

#else

constexpr int W = 4;
struct VF { __m128 v; };
struct VI { __m128i v; };

inline VF load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store(float* p, VF a) { _mm_storeu_ps(p, a.v); }
inline VF set1(float x) { return {_mm_set1_ps(x)}; }
inline VF operator+(VF a, VF b) { return {_mm_add_ps(a.v, b.v)}; }
inline VF operator-(VF a, VF b) { return {_mm_sub_ps(a.v, b.v)}; }
inline VF operator*(VF a, VF b) { return {_mm_mul_ps(a.v, b.v)}; }
inline VF operator/(VF a, VF b) { return {_mm_div_ps(a.v, b.v)}; }
inline VF fmadd(VF a, VF b, VF c) { return {_mm_add_ps(_mm_mul_ps(a.v, b.v), c.v)}; }
inline VF vmax(VF a, VF b) { return {_mm_max_ps(a.v, b.v)}; }
inline VF vmin(VF a, VF b) { return {_mm_min_ps(a.v, b.v)}; }
inline VF cmpge(VF a, VF b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline VF cmpgt(VF a, VF b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline VF cmpeq(VF a, VF b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline VF isnan(VF a) { return {_mm_cmpunord_ps(a.v, a.v)}; }
inline VF operator|(VF a, VF b) { return {_mm_or_ps(a.v, b.v)}; }
inline int movemask(VF m) { return _mm_movemask_ps(m.v); }
inline VF select(VF mask, VF a, VF b) { return {_mm_or_ps(_mm_and_ps(mask.v, b.v), _mm_andnot_ps(mask.v, a.v))}; }
inline VI select(VF mask, VI a, VI b) {
    const __m128i m = _mm_castps_si128(mask.v);
    return {_mm_or_si128(_mm_and_si128(m, b.v), _mm_andnot_si128(m, a.v))};
}
inline VI loadi(const int32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void storei(int32_t* p, VI a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline VI set1i(int32_t x) { return {_mm_set1_epi32(x)}; }
inline VI seqi(int32_t base) { return {_mm_add_epi32(_mm_set1_epi32(base), _mm_setr_epi32(0, 1, 2, 3))}; }
inline VF expand4(const float* p) { return {_mm_set1_ps(p[0])}; }
inline VI expand4i(const int32_t* p) { return {_mm_set1_epi32(p[0])}; }
inline VF sum4(const float* p) {
    __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4), c = _mm_loadu_ps(p + 8), d = _mm_loadu_ps(p + 12);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    return {_mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d))};
}
inline float hsum(VF a) {
    const __m128 t = _mm_add_ps(a.v, _mm_movehl_ps(a.v, a.v));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}
inline VF hmax(VF a) {
    const __m128 m = _mm_max_ps(a.v, _mm_shuffle_ps(a.v, a.v, 0x4E));
    return {_mm_max_ps(m, _mm_shuffle_ps(m, m, 0xB1))};
}
inline VF trunc_bits(VF a) { return {_mm_castsi128_ps(_mm_cvttps_epi32(a.v))}; }

#endif

}  // namespace
}  // namespace BasecallHMM
