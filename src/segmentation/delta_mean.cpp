#include "segmentation/delta_mean.h"

#include <cmath>
#include <limits>

#include "common/glitch_mend.h"
#include "common/vec_view.h"
#include "segmentation/multi_ttest.h"

namespace Common {

namespace {

// The signal as the detection takes it (glitches mended) with its prefix
// sums: sum[0] = 0, sum[i + 1] = x[0] + ... + x[i], accumulated in double in
// sample order.
struct MendedSignal {
    const std::vector<float>* samples;  // the signal, or `mended` when it has a glitch
    std::vector<float> mended;
    std::vector<double> sum;

    explicit MendedSignal(const std::vector<float>& signal) : samples(&signal), sum(signal.size() + 1) {
        float low = 0.0f, high = 0.0f;
        sum[0] = 0.0;
        add_up(0, low, high);
        const size_t first = mend_glitches(signal.data(), signal.size(), low, high, mended);
        if (first == signal.size()) return;
        samples = &mended;
        add_up(first, low, high);
    }
    MendedSignal(const MendedSignal&) = delete;

    // The sums from sample `first` on (those up to it in place). Also finds
    // the least and the greatest of these samples (NaN aside), free beside
    // the serial sums.
    void add_up(size_t first, float& low, float& high) {
        const float* x = samples->data();
        const size_t n = samples->size();
        low = std::numeric_limits<float>::infinity();
        high = -low;
        for (size_t i = first; i < n; ++i) {
            sum[i + 1] = sum[i] + static_cast<double>(x[i]);
            low = x[i] < low ? x[i] : low;
            high = x[i] > high ? x[i] : high;
        }
    }
};

int delta_mean(const MendedSignal& signal, std::vector<float>& means, std::vector<unsigned long>& starts,
               unsigned long window, float threshold) {
    const unsigned long n = signal.samples->size();
    const double* prefix = signal.sum.data();
    const double scaled = threshold * static_cast<float>(window);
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
    return static_cast<int>(k);
}

}  // namespace

template <typename T>
int simple_delta_mean(const std::vector<T>& signal, std::vector<float>& means, std::vector<unsigned long>& starts,
                      unsigned long window, float threshold) {
    return delta_mean(MendedSignal(signal), means, starts, window, threshold);
}

template int simple_delta_mean<float>(const std::vector<float>&, std::vector<float>&, std::vector<unsigned long>&,
                                      unsigned long, float);

EventData<Deep> event_detect_delta_mean(const std::vector<float>& signal, unsigned long window, float threshold,
                                        bool with_stdv) {
    const MendedSignal mended(signal);
    EventData<Deep> events;
    const size_t k = delta_mean(mended, events.mean, events.start, window, threshold);
    events.stdv.assign(k, 0.0f);
    events.length.assign(k, 0);
    if (!with_stdv) return events;

    const size_t n = signal.size();
    std::vector<double> sum(n), sumsq(n);
    if (n > 0) {
        VecView<float> x;
        x.view(*mended.samples);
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
    return events;
}

}  // namespace Common
