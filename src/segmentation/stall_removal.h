#pragma once
// Locating the end of the stall at the start of a read from the event table
// of its first chunk.

#include <vector>

namespace Common {

/// Means of all windows of `window` consecutive values, from one running
/// single-precision sum. Empty when there are fewer values than the window
/// or the window is below 1.
std::vector<float> movingAverage(const std::vector<float>& values, int window);

/// Threshold rule: the stall begins at the first two consecutive means above
/// the threshold within the first 100 events (else at event 0) and ends at the
/// first run of min_events means at or below it. Returns the start sample of
/// that run's first event, or -1 when there is none. min_events >= 1.
int remove_stall(const std::vector<float>& means, const std::vector<unsigned long>& starts, float threshold,
                 int min_events);

/// RNA rule: the index of the window_length-th moving average (over
/// average_window values) of the first run of more than window_length
/// averages above factor times the mean value; 0 when there is none.
/// average_window >= 1, window_length >= 1.
int remove_rna_stall(const std::vector<float>& values, double factor, int average_window, int window_length);

}  // namespace Common
