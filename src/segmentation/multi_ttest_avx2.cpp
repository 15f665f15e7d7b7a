// AVX2 variant of the multi t-test detector: the t-statistic kernel runs four
// positions at a time, the peak detector four segments of the chunk at once.
// Multiplies and adds stay separate instructions (no fused multiply-add), so
// every value equals the generic variant's.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "segmentation/multi_ttest_impl.h"
#include "segmentation/multi_ttest_variants.h"

namespace {

// t-statistics at positions i .. i + 3, which must have both windows inside
// the chunk.
[[gnu::always_inline]] inline __m256d tstat4(const double* sum, const double* sumsq, int64_t i, int64_t w,
                                             __m256d r) {
    const __m256d p0 = _mm256_loadu_pd(sum + i - w), p1 = _mm256_loadu_pd(sum + i), p2 = _mm256_loadu_pd(sum + i + w);
    const __m256d q0 = _mm256_loadu_pd(sumsq + i - w), q1 = _mm256_loadu_pd(sumsq + i),
                  q2 = _mm256_loadu_pd(sumsq + i + w);
    const __m256d s1 = _mm256_sub_pd(p1, p0), s2 = _mm256_sub_pd(p2, p1);
    const __m256d qq = _mm256_add_pd(_mm256_sub_pd(q1, q0), _mm256_sub_pd(q2, q1));
    const __m256d ss = _mm256_add_pd(_mm256_mul_pd(s1, s1), _mm256_mul_pd(s2, s2));
    // max(d, floor) returns floor when d is NaN, as the generic code does.
    const __m256d d = _mm256_max_pd(_mm256_sub_pd(qq, _mm256_mul_pd(ss, r)), _mm256_set1_pd(1e-20));
    const __m256d diff = _mm256_sub_pd(s2, s1);
    return _mm256_sqrt_pd(_mm256_div_pd(_mm256_mul_pd(diff, diff), d));
}

void tstat_range(const double* sum, const double* sumsq, int64_t w, double r, int64_t lo, int64_t hi, double* t) {
    const __m256d vr = _mm256_set1_pd(r);
    int64_t i = lo;
    for (; i + 4 <= hi; i += 4) _mm256_storeu_pd(t + (i - lo), tstat4(sum, sumsq, i, w, vr));
    for (; i < hi; ++i) {
        const double s1 = sum[i] - sum[i - w], s2 = sum[i + w] - sum[i];
        const double q1 = sumsq[i] - sumsq[i - w], q2 = sumsq[i + w] - sumsq[i];
        double d = (q1 + q2) - (s1 * s1 + s2 * s2) * r;
        d = d > 1e-20 ? d : 1e-20;
        const double diff = s2 - s1;
        t[i - lo] = std::sqrt(diff * diff / d);
    }
}

// Four events at a time; the event lengths are below 2^31 (a chunk is), so
// they convert to double through 32 bits exactly.
void event_stats(const double* sum, const double* sumsq, const unsigned long* start, size_t m, unsigned long n,
                 float* mean, float* stdv, unsigned long* length) {
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256d floor = _mm256_set1_pd(static_cast<float>(1e-4));
    size_t j = 0;
    for (; j + 4 < m; j += 4) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start + j));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start + j + 1));
        const __m256i len = _mm256_sub_epi64(e, b);
        const __m256d lend =
            _mm256_cvtepi32_pd(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(len, low_halves)));
        const __m256d s = _mm256_sub_pd(_mm256_i64gather_pd(sum, e, 8), _mm256_i64gather_pd(sum, b, 8));
        const __m256d q = _mm256_sub_pd(_mm256_i64gather_pd(sumsq, e, 8), _mm256_i64gather_pd(sumsq, b, 8));
        const __m128 mu = _mm256_cvtpd_ps(_mm256_div_pd(s, lend));
        const __m256d mud = _mm256_cvtps_pd(mu);
        const __m256d var = _mm256_sub_pd(_mm256_div_pd(q, lend), _mm256_mul_pd(mud, mud));
        // var > 0 is false for NaN, which takes the floor as well.
        const __m256d positive = _mm256_cmp_pd(var, _mm256_setzero_pd(), _CMP_GT_OQ);
        _mm_storeu_ps(mean + j, mu);
        _mm_storeu_ps(stdv + j, _mm256_cvtpd_ps(_mm256_blendv_pd(floor, _mm256_sqrt_pd(var), positive)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(length + j), len);
    }
    for (; j < m; ++j) {
        const unsigned long b = start[j], e = j + 1 < m ? start[j + 1] : n;
        const double len = static_cast<double>(e - b);
        const float mu = static_cast<float>((sum[e] - sum[b]) / len);
        const double var = (sumsq[e] - sumsq[b]) / len - static_cast<double>(mu) * mu;
        mean[j] = mu;
        stdv[j] = var > 0 ? static_cast<float>(std::sqrt(var)) : static_cast<float>(1e-4);
        length[j] = e - b;
    }
}

}  // namespace

// The lanes use tstat4.
#include "segmentation/multi_ttest_lanes.h"

namespace {

size_t find_boundaries(const Tracks& tracks, PeakDetector& detector, Common::MultiTTestWorkspace& ws) {
    if (tracks.n < kLaneMinSamples || !(detector.peak_height >= 0.0))
        return sequential_boundaries(tracks, detector, ws);
    return lane_boundaries(tracks, detector, ws);
}

}  // namespace

namespace Common {
namespace detail {

void tstat_range_avx2(const double* sum, const double* sumsq, int64_t w, double r, int64_t lo, int64_t hi,
                      double* t) {
    tstat_range(sum, sumsq, w, r, lo, hi, t);
}

void event_detect_multi_ttest_avx2(const float* raw, int64_t n, unsigned long window1, unsigned long window2,
                                   double threshold1, double threshold2, double peak_height,
                                   MultiTTestWorkspace& workspace, EventData<Deep>& out) {
    detect(raw, n, window1, window2, threshold1, threshold2, peak_height, workspace, out);
}

}  // namespace detail
}  // namespace Common
