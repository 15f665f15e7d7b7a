#include "segmentation/delta_mean.h"

#include <cmath>

#include "common/vec_view.h"
#include "segmentation/bounded_sums.h"
#include "segmentation/multi_ttest.h"

namespace Common {

template <typename T>
int simple_delta_mean(const std::vector<T>& signal, std::vector<float>& means, std::vector<unsigned long>& starts,
                      unsigned long window, float threshold) {
    const unsigned long n = signal.size();
    const double scaled = threshold * static_cast<float>(window);
    std::vector<double> prefix(n + 1);
    prefix[0] = 0.0;
    for (unsigned long i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + bounded(signal[i]);

    means.clear();
    starts.clear();
    starts.push_back(0);
    // Two-state scan over positions w .. n - w: a run opens where the window
    // difference rises above the threshold and closes where it falls below;
    // its highest (earliest among equals) position starts an event. NaN
    // differences fail every comparison and so change nothing.
    if (window <= n / 2) {
        bool in_run = false;
        unsigned long candidate = 0;
        double best = 0.0;
        for (unsigned long i = window; i + window <= n; ++i) {
            const double d = std::fabs((prefix[i] - prefix[i - window]) - (prefix[i + window] - prefix[i]));
            if (!in_run) {
                if (d > scaled) {
                    in_run = true;
                    candidate = i;
                    best = d;
                }
            } else if (d < scaled) {
                starts.push_back(candidate);
                in_run = false;
            } else if (d > best) {
                candidate = i;
                best = d;
            }
        }
        if (in_run) starts.push_back(candidate);
    }

    const size_t k = starts.size();
    means.resize(k);
    for (size_t j = 0; j < k; ++j) {
        const unsigned long b = starts[j], e = j + 1 < k ? starts[j + 1] : n;
        means[j] = static_cast<float>(prefix[e] - prefix[b]) / static_cast<float>(e - b);
    }
    // Divided in double: the float sum of two samples of the largest float
    // would be infinite.
    for_events_beyond_bound(signal.data(), n, starts.data(), k, [&](size_t j) {
        const unsigned long b = starts[j], e = j + 1 < k ? starts[j + 1] : n;
        means[j] = static_cast<float>(range_sums(signal.data(), b, e).sum / static_cast<double>(e - b));
    });
    return static_cast<int>(k);
}

template int simple_delta_mean<float>(const std::vector<float>&, std::vector<float>&, std::vector<unsigned long>&,
                                      unsigned long, float);

EventData<Deep> event_detect_delta_mean(const std::vector<float>& signal, unsigned long window, float threshold,
                                        bool with_stdv) {
    EventData<Deep> events;
    const size_t k = simple_delta_mean(signal, events.mean, events.start, window, threshold);
    events.stdv.assign(k, 0.0f);
    events.length.assign(k, 0);
    if (!with_stdv) return events;

    const size_t n = signal.size();
    std::vector<double> sum(n), sumsq(n);
    if (n > 0) {
        VecView<float> x;
        x.view(signal);
        compute_sum_sumsq(x, sum, sumsq);
    }
    for (size_t j = 0; j < k; ++j) {
        const unsigned long b = events.start[j], e = j + 1 < k ? events.start[j + 1] : n;
        const double before = b > 0 ? sumsq[b - 1] : 0.0, through = e > 0 ? sumsq[e - 1] : 0.0;
        const float m = events.mean[j];
        events.length[j] = e - b;
        events.stdv[j] =
            static_cast<float>(std::sqrt((through - before) / static_cast<double>(e - b) - static_cast<double>(m * m)));
    }
    // The mean squared in double here: in float it overflows from 2e19.
    for_events_beyond_bound(signal.data(), n, events.start.data(), k, [&](size_t j) {
        const unsigned long b = events.start[j];
        const double sumsq = range_sums(signal.data(), b, b + events.length[j]).sumsq, m = events.mean[j];
        events.stdv[j] = static_cast<float>(std::sqrt(sumsq / static_cast<double>(events.length[j]) - m * m));
    });
    return events;
}

}  // namespace Common
