#pragma once
// Multi t-test event detection: segments raw current samples into events by
// the peaks of two-window t-statistic tracks, a short and a long one.

#include <cstddef>
#include <vector>

#include "common/event_data.h"
#include "common/vec_view.h"

namespace Common {

/// Working arrays of the detector, kept by a caller that segments many chunks
/// so that their pages are touched once rather than on every call.
struct MultiTTestWorkspace {
    // Prefix sums with a leading zero: sum[i + 1] = x[0] + ... + x[i].
    std::vector<double> sum;
    std::vector<double> sumsq;
    // t-statistic tracks of the current block of samples.
    std::vector<double> t1;
    std::vector<double> t2;
    // Event starts as they are found.
    std::vector<unsigned long> boundaries;
    // The samples of a chunk with a glitch as the detectors take them
    // (glitch_mend.h).
    std::vector<float> mended;
};

/// Prefix sums of the view's elements and of their squares, in double.
/// sum and sumsq must already hold as many entries as the view.
void compute_sum_sumsq(const VecView<float>& x, std::vector<double>& sum, std::vector<double>& sumsq);

/// t-statistic track for window w from inclusive prefix sums; tstat must be
/// sized like sum. Positions without two full windows are 0.
void compute_tstat(const std::vector<double>& sum, const std::vector<double>& sumsq, std::vector<double>& tstat,
                   unsigned long w);

/// Appends 0 and then every event boundary found on the short (t1) and long
/// (t2) tracks.
void short_long_peak_detector(const std::vector<double>& t1, const std::vector<double>& t2,
                              std::vector<unsigned long>& boundaries, unsigned long w1, unsigned long w2,
                              double threshold1, double threshold2, double peak_height);

/// Event table of the samples, with their glitches mended (glitch_mend.h);
/// starts count from the first sample. An empty input gives an empty table.
EventData<Deep> event_detect_multi_ttest(const std::vector<float>& raw, unsigned long window1,
                                         unsigned long window2, double threshold1, double threshold2,
                                         double peak_height);

/// The same detection over n samples at raw, writing into out (its columns
/// are replaced) and reusing the workspace's arrays.
void event_detect_multi_ttest(const float* raw, size_t n, unsigned long window1, unsigned long window2,
                              double threshold1, double threshold2, double peak_height,
                              MultiTTestWorkspace& workspace, EventData<Deep>& out);

}  // namespace Common
