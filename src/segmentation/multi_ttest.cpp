/*
 * Holds the scalar variant of the multi t-test detector and the public entry points. At each call
 * these choose the AVX2 variant when the CPU reports AVX2 and FMA, and this one otherwise; both
 * variants run the shared detect. The kernels in the anonymous namespace are the scalar
 * counterparts of the AVX2 file's. compute_sum_sumsq, compute_tstat and short_long_peak_detector
 * expose the same steps on vectors, and compute_tstat picks its kernel the same way.
 */
#include "segmentation/multi_ttest.h"

#include <cmath>
#include <cstdint>

#include "common/cpu_dispatch.h"
#include "segmentation/multi_ttest_impl.h"
#include "segmentation/multi_ttest_variants.h"

namespace {

// Position i compares the w samples before it with the w from it, read from sums with a leading
// zero, so i - w and i + w must be valid indices. d pools both windows' squared deviations from
// their means and t = |s2 - s1| / sqrt(d). Example, w 2 on 1,1,3,3 at i 2: s1 2, s2 6, q1 2, q2
// 18, d = 20 - 40/2 = 0, floored to 1e-20.
void tstat_range(const double* sum, const double* sumsq, int64_t w, double r, int64_t lo, int64_t hi, double* t) {
    for (int64_t i = lo; i < hi; ++i) {
        const double s1 = sum[i] - sum[i - w], s2 = sum[i + w] - sum[i];
        const double q1 = sumsq[i] - sumsq[i - w], q2 = sumsq[i + w] - sumsq[i];
        double d = (q1 + q2) - (s1 * s1 + s2 * s2) * r;
        d = d > 1e-20 ? d : 1e-20;  // also replaces NaN
        const double diff = s2 - s1;
        t[i - lo] = std::sqrt(diff * diff / d);
    }
}

// Mean and deviation of every event from the prefix sums; the variance stays
// double, and a variance that is not positive gives the floor 1e-4.
void event_stats(const double* sum, const double* sumsq, const unsigned long* start, size_t m, unsigned long n,
                 float* mean, float* stdv, unsigned long* length) {
    for (size_t j = 0; j < m; ++j) {
        // Event j runs from start[j] to the next start, the last one to n; starts must rise
        // strictly and stay below n, or a length is zero.
        const unsigned long b = start[j], e = j + 1 < m ? start[j + 1] : n;
        const double len = static_cast<double>(e - b);
        const float mu = static_cast<float>((sum[e] - sum[b]) / len);
        // E[x²] minus the square of the mean already rounded to float.
        const double var = (sumsq[e] - sumsq[b]) / len - static_cast<double>(mu) * mu;
        mean[j] = mu;
        stdv[j] = var > 0 ? static_cast<float>(std::sqrt(var)) : static_cast<float>(1e-4);
        length[j] = e - b;
    }
}

size_t find_boundaries(const Tracks& tracks, PeakDetector& detector, Common::MultiTTestWorkspace& ws) {
    // The scalar variant always scans sequentially; the AVX2 variant switches to lanes on long
    // chunks.
    return sequential_boundaries(tracks, detector, ws);
}

}  // namespace

namespace Common {

namespace detail {
void event_detect_multi_ttest_generic(const float* raw, int64_t n, unsigned long window1, unsigned long window2,
                                      double threshold1, double threshold2, double peak_height,
                                      MultiTTestWorkspace& workspace, EventData<Deep>& out) {
    detect(raw, n, window1, window2, threshold1, threshold2, peak_height, workspace, out);
}
}  // namespace detail

void compute_sum_sumsq(const VecView<float>& x, std::vector<double>& sum, std::vector<double>& sumsq) {
    double s = 0.0, q = 0.0;
    // Inclusive sums without the leading zero: 1, 2, 3 gives sum 1, 3, 6 and sumsq 1, 5, 14.
    for (int64_t i = 0; i < x.size; ++i) {
        const double v = x[i];
        s += v;
        q += v * v;
        sum[i] = s;
        sumsq[i] = q;
    }
}

void compute_tstat(const std::vector<double>& sum, const std::vector<double>& sumsq, std::vector<double>& tstat,
                   unsigned long w) {
    const int64_t n = static_cast<int64_t>(sum.size());
    const int64_t window = static_cast<int32_t>(w);
    std::fill(tstat.begin(), tstat.end(), 0.0);
    // Valid positions are w .. n - w - 1, an empty range when 2w >= n; n 11 with w 5 leaves only
    // position 5. Otherwise the track stays all zeros.
    if (window < 1 || 2 * window >= n) return;
    // The kernel reads the sums with a leading zero (sum before sample 0).
    std::vector<double> s(n + 1, 0.0), q(n + 1, 0.0);
    std::copy(sum.begin(), sum.end(), s.begin() + 1);
    std::copy(sumsq.begin(), sumsq.end(), q.begin() + 1);
    const double r = 1.0 / window;
    // The AVX2 kernel computes the same values, so the choice changes only speed.
    if (cpu_has_avx2_fma())
        detail::tstat_range_avx2(s.data(), q.data(), window, r, window, n - window, tstat.data() + window);
    else
        tstat_range(s.data(), q.data(), window, r, window, n - window, tstat.data() + window);
}

void short_long_peak_detector(const std::vector<double>& t1, const std::vector<double>& t2,
                              std::vector<unsigned long>& boundaries, unsigned long w1, unsigned long w2,
                              double threshold1, double threshold2, double peak_height) {
    PeakDetector detector(static_cast<int32_t>(w1), static_cast<int32_t>(w2), threshold1, threshold2, peak_height);
    // found is zero-filled and count starts at 1, so found[0] = 0 leads as the first boundary.
    std::vector<unsigned long> found(t1.size() + 1);
    size_t count = 1;
    detector.run(t1.data(), t2.data(), 0, static_cast<int64_t>(t1.size()), found.data(), count);
    // Boundaries are appended, so entries already in the caller's vector stay in front.
    boundaries.insert(boundaries.end(), found.begin(), found.begin() + count);
}

void event_detect_multi_ttest(const float* raw, size_t n, unsigned long window1, unsigned long window2,
                              double threshold1, double threshold2, double peak_height,
                              MultiTTestWorkspace& workspace, EventData<Deep>& out) {
    if (cpu_has_avx2_fma())
        detail::event_detect_multi_ttest_avx2(raw, static_cast<int64_t>(n), window1, window2, threshold1, threshold2,
                                              peak_height, workspace, out);
    else
        detail::event_detect_multi_ttest_generic(raw, static_cast<int64_t>(n), window1, window2, threshold1,
                                                 threshold2, peak_height, workspace, out);
}

EventData<Deep> event_detect_multi_ttest(const std::vector<float>& raw, unsigned long window1,
                                         unsigned long window2, double threshold1, double threshold2,
                                         double peak_height) {
    // A fresh workspace on every call; a caller segmenting many chunks keeps one and uses the
    // pointer overload.
    MultiTTestWorkspace workspace;
    EventData<Deep> out;
    event_detect_multi_ttest(raw.data(), raw.size(), window1, window2, threshold1, threshold2, peak_height,
                             workspace, out);
    return out;
}

}  // namespace Common
