#pragma once
// Bodies of the StatesToSequence kernels, included by exactly the two kernel
// sources. Everything here has internal linkage so the baseline and AVX2
// builds never merge.

#include <cmath>
#include <cstdint>

#include "decoding/states_to_sequence_kernels.h"

namespace BasecallCommon {
namespace s2s {
namespace {

template <bool Fused>
inline float madd(float a, float b, float c) {
    if constexpr (Fused) {
        return __builtin_fmaf(a, b, c);
    } else {
        return a * b + c;
    }
}

// Position j of the k-mer (first base first) reads block K - 1 - j of the row.
template <int K, bool Fused>
void contribute_at(float* acc, const float* row, int64_t colStride, const int* positions, float w) {
    for (int j = 0; j < K; ++j) {
        float* dst = acc + 4 * int64_t(positions[j]);
        const float* src = row + int64_t(4 * (K - 1 - j)) * colStride;
        for (int c = 0; c < 4; ++c) dst[c] = madd<Fused>(w, src[c * colStride], dst[c]);
    }
}

// The k-mer of an event always lies on the last K bases emitted, so the
// positions are count - K .. count - 1 and the accumulator block is contiguous.
template <int K, bool Fused>
void contribute_tail(float* acc, const float* row, int64_t colStride, int count, float w) {
    float* base = acc + 4 * int64_t(count - K);
    if (colStride == 1) {
        for (int j = 0; j < K; ++j) {
            float* dst = base + 4 * j;
            const float* src = row + 4 * (K - 1 - j);
            for (int c = 0; c < 4; ++c) dst[c] = madd<Fused>(w, src[c], dst[c]);
        }
    } else {
        for (int j = 0; j < K; ++j) {
            float* dst = base + 4 * j;
            const float* src = row + int64_t(4 * (K - 1 - j)) * colStride;
            for (int c = 0; c < 4; ++c) dst[c] = madd<Fused>(w, src[c * colStride], dst[c]);
        }
    }
}

template <int K, bool Fused>
int walk(const WalkArgs& a, int begin, int end, int count) {
    for (int i = begin; i < end; ++i) {
        const int s = a.states[i * a.stateStride];
        if (i == 0) {
            for (int j = 0; j < K; ++j) a.codes[j] = static_cast<signed char>((s >> (2 * (K - 1 - j))) & 3);
            count = K;
        } else {
            const int m = a.moves[i * a.moveStride];
            // Digits above the k-mer are 0: a move beyond K emits leading A bases.
            for (int t = 0; t < m; ++t) {
                const int shift = 2 * (m - 1 - t);
                a.codes[count + t] = shift >= 2 * K ? 0 : static_cast<signed char>((s >> shift) & 3);
            }
            if (m > 0) count += m;
        }
        if (a.acc != nullptr)
            contribute_tail<K, Fused>(a.acc, a.quality + i * a.rowStride, a.colStride, count,
                                      a.weights[i * a.weightStride]);
    }
    return count;
}

template <bool Fused>
void finish(float* acc, const signed char* codes, int length, float* qscores, float intercept, float slope) {
    const int64_t entries = 4 * int64_t(length);
    for (int64_t i = 0; i < entries; ++i) acc[i] += 1e-30f;
    for (int b = 0; b < length; ++b) {
        float* e = acc + 4 * int64_t(b);
        const float s = ((0.0f + e[0]) + e[1] + e[2]) + e[3];
        if (s >= 1e-38f && __builtin_isfinite(s)) {
            const float inv = 1.0f / s;
            for (int c = 0; c < 4; ++c) e[c] *= inv;
        }
    }
    for (int b = 0; b < length; ++b) {
        float err = 1.0f - acc[4 * int64_t(b) + codes[b]];
        if (!(err > 1e-6f)) err = 1e-6f;
        if (!(err < 0.999999f)) err = 0.999999f;
        const float raw = -10.0f * log10f(err);
        const float adjusted = madd<Fused>(slope, raw, intercept);
        qscores[b] = 1.0f > adjusted ? 1.0f : adjusted;
    }
}

template <int K, bool Fused>
Kernels make_kernels() {
    return Kernels{&walk<K, Fused>, &contribute_at<K, Fused>};
}

}  // namespace
}  // namespace s2s
}  // namespace BasecallCommon
