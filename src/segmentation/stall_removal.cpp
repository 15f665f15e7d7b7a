/*
 * Finds where the stall at the start of a read ends, by one of two rules: event means against a
 * fixed threshold, or a moving average of raw values against a multiple of their mean.
 * movingAverage serves the second rule.
 */
#include "segmentation/stall_removal.h"

#include <algorithm>

namespace Common {

std::vector<float> movingAverage(const std::vector<float>& values, int window) {
    const int n = static_cast<int>(values.size());
    if (window < 1 || n < window) return {};
    std::vector<float> out(n - window + 1);
    float sum = values[0];
    for (int i = 1; i < window; ++i) sum += values[i];
    for (int k = 0; k < n - window; ++k) {
        out[k] = sum / window;
        // Slides the window by adding the value that enters and dropping the one that leaves. For
        // {1,2,3,4} with window 2, the sums run 3, 5, 7 and give 1.5, 2.5, 3.5.
        sum = sum + (values[k + window] - values[k]);
    }
    out[n - window] = sum / window;
    return out;
}

int remove_stall(const std::vector<float>& means, const std::vector<unsigned long>& starts, float threshold,
                 int min_events) {
    const int n = static_cast<int>(means.size());
    const int scan = std::min(n, 100);
    int begin = 0;
    for (int i = 0, above = 0; i < scan; ++i) {
        above = means[i] <= threshold ? 0 : above + 1;
        if (above == 2) {
            // The stall starts at the first of the two means above the threshold.
            begin = i - 1;
            break;
        }
    }
    // The run is tested only as it grows, so a min_events below 1 finds none.
    for (int i = begin, below = 0; i < n; ++i) {
        if (means[i] > threshold) {
            below = 0;
        } else if (++below == min_events) {
            return static_cast<int>(starts[i - min_events + 1]);
        }
    }
    return -1;
}

int remove_rna_stall(const std::vector<float>& values, double factor, int average_window, int window_length) {
    const std::vector<float> averages = movingAverage(values, average_window);
    double total = 0.0;
    for (float v : values) total += v;
    const double trigger = factor * total / static_cast<double>(values.size());
    int run = 0;
    for (int j = 0; j < static_cast<int>(averages.size()); ++j) {
        run = static_cast<double>(averages[j]) > trigger ? run + 1 : 0;
        // The run first exceeds window_length one average after its window_length-th, hence j - 1.
        // With window_length 2 and averages above from index 3, j reaches 5 and 4 is returned.
        if (run > window_length) return j - 1;
    }
    return 0;
}

}  // namespace Common
