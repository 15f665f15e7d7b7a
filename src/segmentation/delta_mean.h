#pragma once
// Delta-mean event detection: event boundaries where the sums of two
// adjacent windows differ most. The data trimmer uses it to find where the
// open-pore or stall stretch at the start of a read ends.

#include <vector>

#include "common/event_data.h"

namespace Common {

/// Fills starts (first is 0, strictly increasing) and the mean of each event
/// of the signal with its glitches mended (glitch_mend.h); both vectors are
/// emptied first. Returns the number of events, at least 1.
template <typename T>
int simple_delta_mean(const std::vector<T>& signal, std::vector<float>& means, std::vector<unsigned long>& starts,
                      unsigned long window, float threshold);

/// Event table of the signal, glitches mended as above. The stdv and length
/// columns are filled only with with_stdv (population deviation, NaN where
/// rounding makes the variance negative); otherwise they hold zeros.
EventData<Deep> event_detect_delta_mean(const std::vector<float>& signal, unsigned long window, float threshold,
                                        bool with_stdv);

}  // namespace Common
