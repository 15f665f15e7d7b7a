// AVX-512 build of the split column permutation: per block of 16 source
// columns, the 16 source runs are loaded in lane order, transposed in
// registers, and each resulting column stored as 16 output values.

#include <immintrin.h>

#include "twod/reverse_complement_kernel.h"

namespace Basecall2D {
namespace Kernels {
namespace Avx512 {

namespace {
// The zero-masking forms with every lane kept spare the compiler an undefined
// source register.
constexpr __mmask16 kAll = 0xffff;
constexpr __mmask8 kAll64 = 0xff;

inline __m512 lo32(__m512 a, __m512 b) { return _mm512_maskz_unpacklo_ps(kAll, a, b); }
inline __m512 hi32(__m512 a, __m512 b) { return _mm512_maskz_unpackhi_ps(kAll, a, b); }
inline __m512 lo64(__m512 a, __m512 b) {
    return _mm512_castpd_ps(_mm512_maskz_unpacklo_pd(kAll64, _mm512_castps_pd(a), _mm512_castps_pd(b)));
}
inline __m512 hi64(__m512 a, __m512 b) {
    return _mm512_castpd_ps(_mm512_maskz_unpackhi_pd(kAll64, _mm512_castps_pd(a), _mm512_castps_pd(b)));
}

// r[i] becomes column i of the 16 x 16 matrix with rows r[0..15].
inline void transpose16(__m512 r[16]) {
    __m512 t[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 4) {
        t[i] = lo32(r[i], r[i + 1]);
        t[i + 1] = hi32(r[i], r[i + 1]);
        t[i + 2] = lo32(r[i + 2], r[i + 3]);
        t[i + 3] = hi32(r[i + 2], r[i + 3]);
    }
    // Lane group g of r[i + c] now holds column 4g + c of rows i..i+3.
#pragma GCC unroll 16
    for (int i = 0; i < 16; i += 4) {
        r[i] = lo64(t[i], t[i + 2]);
        r[i + 1] = hi64(t[i], t[i + 2]);
        r[i + 2] = lo64(t[i + 1], t[i + 3]);
        r[i + 3] = hi64(t[i + 1], t[i + 3]);
    }
#pragma GCC unroll 16
    for (int c = 0; c < 4; ++c) {
        t[c] = _mm512_maskz_shuffle_f32x4(kAll, r[c], r[c + 4], 0x88);
        t[c + 4] = _mm512_maskz_shuffle_f32x4(kAll, r[c], r[c + 4], 0xdd);
        t[c + 8] = _mm512_maskz_shuffle_f32x4(kAll, r[c + 8], r[c + 12], 0x88);
        t[c + 12] = _mm512_maskz_shuffle_f32x4(kAll, r[c + 8], r[c + 12], 0xdd);
    }
#pragma GCC unroll 16
    for (int c = 0; c < 8; ++c) {
        r[c] = _mm512_maskz_shuffle_f32x4(kAll, t[c], t[c + 8], 0x88);
        r[c + 8] = _mm512_maskz_shuffle_f32x4(kAll, t[c], t[c + 8], 0xdd);
    }
}
}  // namespace

void transpose_row(const RowTranspose& plan, const float* in, float* out) {
    const int32_t* target = plan.target.data();
    for (int b = 0; b < plan.blocks; ++b) {
        const int c = b * 16;
        __m512 r[16];
#pragma GCC unroll 16
        for (int lo = 0; lo < 16; ++lo) r[lo] = _mm512_loadu_ps(in + plan.source[lo] + c);
        transpose16(r);
#pragma GCC unroll 16
        for (int m = 0; m < 16; ++m) _mm512_storeu_ps(out + target[c + m], r[m]);
    }
}

}  // namespace Avx512
}  // namespace Kernels
}  // namespace Basecall2D
