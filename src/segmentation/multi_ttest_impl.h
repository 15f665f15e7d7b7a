#pragma once
// Body of the multi t-test detector, compiled once per instruction set. The
// including file defines, after this header, the kernels that differ between
// the builds (tstat_range, event_stats, find_boundaries). Everything here has
// internal linkage so that the two compilations never mix at link time.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/event_data.h"
#include "common/glitch_mend.h"
#include "segmentation/multi_ttest.h"

namespace {

// Samples per block of t-statistics: both tracks of a block stay in L1 while
// the peak detector walks them.
constexpr int64_t kTrackBlock = 1024;

struct PeakState {
    int64_t position = -1;  // -1: no candidate
    double value = 1e100;
    bool confirmed = false;
};

// Boundary picking on the short (0) and long (1) tracks. The short detector
// takes precedence: while its candidate is above threshold, the long detector
// is reset and held off up to that candidate plus the short window.
struct PeakDetector {
    PeakState state[2];
    int64_t mask_end = -1;
    int64_t window0;
    int64_t half[2];
    double threshold[2];
    double peak_height;

    PeakDetector(int64_t w1, int64_t w2, double h1, double h2, double height)
        : window0(w1), half{w1 / 2, w2 / 2}, threshold{h1, h2}, peak_height(height) {}

    // Runs both detectors over samples first .. first + count - 1, whose track
    // values are t1[0 ..] and t2[0 ..]. Boundaries go to out[found ..], which
    // must have room for as many entries as there are samples.
    void run(const double* t1, const double* t2, int64_t first, int64_t count, unsigned long* out, size_t& found) {
        // The state is held in locals for the loop so that it stays in
        // registers (the output stores could otherwise alias it).
        PeakState s0 = state[0], s1 = state[1];
        int64_t end = mask_end;
        size_t n = found;
        for (int64_t j = 0; j < count; ++j) {
            const int64_t i = first + j;
            step<0>(s0, s1, end, i, t1[j], out, n);
            if (i > end) step<1>(s1, s1, end, i, t2[j], out, n);
        }
        state[0] = s0;
        state[1] = s1;
        mask_end = end;
        found = n;
    }

private:
    // One sample of detector k on state s; the short detector (k = 0) may
    // reset the long one (other) and move the end of its mask. The climb and
    // confirm decisions are written as selects: on a noisy track they are
    // unpredictable, and a mispredicted branch costs more than the step.
    template <int k>
    inline void step(PeakState& s, PeakState& other, int64_t& end, int64_t i, double v, unsigned long* out,
                     size_t& n) const {
        if (s.position == -1) {
            // Follow the minimum; a rise of more than the peak height above
            // it opens a candidate.
            const bool opens = !(s.value > v) && v - s.value > peak_height;
            s.value = v < s.value ? v : s.value;
            if (opens) {
                s.value = v;
                s.position = i;
            }
            return;
        }
        // Climb to a higher value; a tie keeps the earlier position.
        const bool rises = v > s.value;
        s.value = rises ? v : s.value;
        s.position = rises ? i : s.position;
        if (k == 0) {
            const bool arm = s.value > threshold[0];
            end = arm ? s.position + window0 : end;
            other.position = arm ? -1 : other.position;
            other.value = arm ? 1e100 : other.value;
            other.confirmed = arm ? false : other.confirmed;
        }
        s.confirmed = s.confirmed | ((s.value - v > peak_height) & (s.value > threshold[k]));
        if (s.confirmed && i - s.position > half[k]) {
            out[n++] = static_cast<unsigned long>(s.position);
            s.position = -1;
            s.value = v;
            s.confirmed = false;
        }
    }
};

inline void grow(std::vector<double>& v, size_t n) {
    if (v.size() < n) v.resize(n);
}

void tstat_range(const double* sum, const double* sumsq, int64_t w, double r, int64_t lo, int64_t hi, double* t);

// Both t-statistic tracks of one chunk, computed block by block on demand
// from prefix sums with a leading zero.
struct Tracks {
    const double* sum;
    const double* sumsq;
    int64_t n;
    int64_t w[2];
    double r[2];

    // Track k at samples first .. first + count - 1 into t[0 ..]: zero where
    // two full windows do not fit (the last w positions included).
    void block(int k, int64_t first, int64_t count, double* t) const {
        const int64_t lo = std::max(first, w[k]), hi = std::min(first + count, n - w[k]);
        if (hi <= lo) {
            std::fill(t, t + count, 0.0);
            return;
        }
        std::fill(t, t + (lo - first), 0.0);
        tstat_range(sum, sumsq, w[k], r[k], lo, hi, t + (lo - first));
        std::fill(t + (hi - first), t + count, 0.0);
    }
};

// Runs the detector over samples first .. last - 1 a block at a time, with
// t1 and t2 as room for kTrackBlock values of each track.
inline void detect_range(const Tracks& tracks, PeakDetector& detector, int64_t first, int64_t last, double* t1,
                         double* t2, unsigned long* out, size_t& found) {
    for (int64_t b = first; b < last; b += kTrackBlock) {
        const int64_t count = std::min(kTrackBlock, last - b);
        tracks.block(0, b, count, t1);
        tracks.block(1, b, count, t2);
        detector.run(t1, t2, b, count, out, found);
    }
}

// Event starts of the chunk into ws.boundaries[0 ..]: 0, then every boundary
// in the order found. Returns their count.
size_t find_boundaries(const Tracks& tracks, PeakDetector& detector, Common::MultiTTestWorkspace& ws);

// find_boundaries as one pass of the detector over the whole chunk.
inline size_t sequential_boundaries(const Tracks& tracks, PeakDetector& detector, Common::MultiTTestWorkspace& ws) {
    grow(ws.t1, kTrackBlock);
    grow(ws.t2, kTrackBlock);
    // Boundaries strictly increase from 0, so there are at most n of them.
    if (ws.boundaries.size() < static_cast<size_t>(tracks.n)) ws.boundaries.resize(tracks.n);
    ws.boundaries[0] = 0;
    size_t m = 1;
    detect_range(tracks, detector, 0, tracks.n, ws.t1.data(), ws.t2.data(), ws.boundaries.data(), m);
    return m;
}

void event_stats(const double* sum, const double* sumsq, const unsigned long* start, size_t m, unsigned long n,
                 float* mean, float* stdv, unsigned long* length);

// Prefix sums with a leading zero, from sample `first` on (the sums up to it
// already in place); every sample is widened before it is added or squared.
// The additions stay in sample order (the result depends on it). Also finds
// the least and the greatest of these samples (NaN aside), which costs
// nothing beside the serial sums.
inline void prefix_sums(const float* x, int64_t first, int64_t n, double* sum, double* sumsq, float& low,
                        float& high) {
    double s = sum[first], q = sumsq[first];
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (int64_t i = first; i < n; ++i) {
        const double v = x[i];
        lo = x[i] < lo ? x[i] : lo;
        hi = x[i] > hi ? x[i] : hi;
        s += v;
        q += v * v;
        sum[i + 1] = s;
        sumsq[i + 1] = q;
    }
    low = lo;
    high = hi;
}

void detect(const float* raw, int64_t n, unsigned long window1, unsigned long window2, double threshold1,
            double threshold2, double peak_height, Common::MultiTTestWorkspace& ws,
            Common::EventData<Deep>& out) {
    if (n == 0) {
        out.resize(0);
        return;
    }
    grow(ws.sum, n + 1);
    grow(ws.sumsq, n + 1);
    const double* sum = ws.sum.data();
    const double* sumsq = ws.sumsq.data();
    float low, high;
    ws.sum[0] = 0.0;
    ws.sumsq[0] = 0.0;
    prefix_sums(raw, 0, n, ws.sum.data(), ws.sumsq.data(), low, high);
    // A chunk with a glitch is summed again as the detectors take it, from
    // the first sample mended on.
    const auto first = static_cast<int64_t>(Common::mend_glitches(raw, static_cast<size_t>(n), low, high, ws.mended));
    if (first < n) prefix_sums(ws.mended.data(), first, n, ws.sum.data(), ws.sumsq.data(), low, high);

    // Short input (n <= 2 max(w), written so that it cannot overflow): one event.
    const unsigned long wmax = std::max(window1, window2);
    if (wmax >= (static_cast<unsigned long>(n) + 1) / 2) {
        out.resize(1);
        const float mean = static_cast<float>(sum[n] / n);
        const double m = mean;
        const double v = sumsq[n] / n - m * m;
        const float var = static_cast<float>(v);
        out.mean[0] = mean;
        // A variance beyond the float range (deviations from 2e19) keeps its
        // deviation, which is finite.
        out.stdv[0] = var > 0 ? (std::isinf(var) ? static_cast<float>(std::sqrt(v)) : std::sqrt(var)) : 0.0f;
        out.start[0] = 0;
        out.length[0] = static_cast<unsigned long>(n);
        return;
    }

    // Both windows are now below n / 2 < 2^31.
    const int64_t w1 = static_cast<int32_t>(window1), w2 = static_cast<int32_t>(window2);
    const Tracks tracks{sum, sumsq, n, {w1, w2}, {1.0 / w1, 1.0 / w2}};
    PeakDetector detector(w1, w2, threshold1, threshold2, peak_height);
    const size_t m = find_boundaries(tracks, detector, ws);
    out.start.assign(ws.boundaries.begin(), ws.boundaries.begin() + m);

    out.mean.resize(m);
    out.stdv.resize(m);
    out.length.resize(m);
    event_stats(sum, sumsq, out.start.data(), m, static_cast<unsigned long>(n), out.mean.data(), out.stdv.data(),
                out.length.data());
}

}  // namespace
