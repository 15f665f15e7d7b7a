#pragma once
// How the detectors' running sums take a sample. A prefix sum that has taken
// one glitch sample of 1e20 pA (its square 1e40) keeps no digit of the samples
// after it, so every later window and event would come from rounding noise.
// A sample therefore enters the running sums at most at kSumBound in
// magnitude: even its square leaves the sums of the samples after it exact to
// about 1e-4 pA². A window holding such a sample is ruled by it at either
// size; an event holding one takes its statistics from its own samples.

#include <cstddef>
#include <cstdint>

namespace Common {

/// 2^20 pA: far beyond any pore current, so clean reads never reach it.
constexpr double kSumBound = 1048576.0;

/// The sample as the running sums take it; NaN stays NaN.
inline double bounded(float x) {
    const double v = x;
    return v > kSumBound ? kSumBound : (v < -kSumBound ? -kSumBound : v);
}

inline bool beyond_sum_bound(float x) { return x > kSumBound || x < -kSumBound; }

/// True when one of the n samples lies beyond the bound.
bool any_beyond_sum_bound(const float* x, size_t n);

/// Sum and sum of squares of x[begin .. end - 1], each sample widened to
/// double before it is added or squared.
struct RangeSums {
    double sum = 0.0, sumsq = 0.0;
};
RangeSums range_sums(const float* x, size_t begin, size_t end);

/// Calls visit(j) once for every event j, in order, that holds a sample
/// beyond the bound; starts are the m event starts, ascending from 0, over n
/// samples.
template <typename Visit>
void for_events_beyond_bound(const float* x, size_t n, const unsigned long* starts, size_t m, Visit visit) {
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!beyond_sum_bound(x[i])) continue;
        while (j + 1 < m && starts[j + 1] <= i) ++j;
        visit(j);
        // The rest of this event needs no second visit.
        if (j + 1 >= m) return;
        i = starts[j + 1] - 1;
    }
}

}  // namespace Common
