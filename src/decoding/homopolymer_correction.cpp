#include "decoding/homopolymer_correction.h"

#include <algorithm>
#include <cmath>

#include "common/cpu_dispatch.h"
#include "common/seq_utils.h"
#include "decoding/dwell_sum.h"

namespace BasecallCommon {

unsigned long sum_dwells(const unsigned long* dwells, size_t n) {
    unsigned long total = 0;
    for (size_t i = 0; i < n; ++i) total += dwells[i];
    return total;
}

namespace {

// Integer counts are summed exactly; float dwells in single precision in event order.
double total_dwell(const std::vector<unsigned long>& dwells, size_t first, size_t count) {
    const unsigned long* p = dwells.data() + first;
    return double(Common::cpu_has_avx2_fma() ? sum_dwells_avx2(p, count) : sum_dwells(p, count));
}

double total_dwell(const std::vector<float>& dwells, size_t first, size_t count) {
    float total = 0.0f;
    for (size_t i = first; i < first + count; ++i) total += dwells[i];
    return double(total);
}

bool is_homopolymer(int state, int k) {
    const int last = state & 3;
    for (int j = 1; j < k; ++j)
        if (((state >> (2 * j)) & 3) != last) return false;
    return true;
}

}  // namespace

template <typename T>
int homopolymerDwellCorrection(const Common::VecView<int>& states, const std::vector<T>& dwells,
                               std::vector<signed char>& moves, int numStates) {
    // Dwell of the single-base steps and the stays that directly follow them.
    int moveTotal = 0, steps = 0;
    double stepDwell = 0.0;
    bool afterStep = false;
    // The three sequences are expected to be of one length; reading stops at
    // the shortest so a mismatch cannot index past any of them.
    const size_t counted = std::min(moves.size(), dwells.size());
    for (size_t i = 0; i < counted; ++i) {
        const int m = moves[i];
        moveTotal += m;
        if (m == 1) {
            ++steps;
            stepDwell += double(dwells[i]);
            afterStep = true;
        } else if (m == 0) {
            if (afterStep) stepDwell += double(dwells[i]);
        } else if (m >= 2) {
            afterStep = false;
        }
    }
    const double totalDwell = total_dwell(dwells, 0, dwells.size());
    // The overall dwell per base counts as one more observation beside the steps.
    const double mean = (totalDwell / moveTotal + stepDwell) / (steps + 1);

    const int k = Common::kmer_length(numStates);
    const int n = int(std::min<int64_t>(states.size, int64_t(counted)));
    if (states.size <= 0) return 0;

    int result = 0;
    std::vector<int> fresh;
    for (int f = 0; f < n;) {
        if (!is_homopolymer(states[f], k)) {
            ++f;
            continue;
        }
        int g = f;
        while (g + 1 < n && states[g + 1] == states[f]) ++g;
        const int len = g - f + 1;
        const double estimate = total_dwell(dwells, size_t(f), size_t(len)) / mean;
        // A zero or non-finite mean gives no usable estimate: the run is left as it is.
        if (!std::isfinite(estimate)) {
            f = g + 1;
            continue;
        }
        // More than k bases per event can never be spelled; bounding the
        // estimate there keeps the integer conversion defined.
        const int est = int(std::round(std::min(std::max(estimate, 0.0), double(len) * k)));

        fresh.assign(size_t(len), std::min(est / len, k));
        fresh[0] = std::max(fresh[0], std::min(int(moves[size_t(f)]), (k + 1) / 2));
        if (f == 0) fresh[0] = 1;
        int total = 0;
        for (int m : fresh) total += m;
        for (int j = 0; j < len; ++j) {
            if (total < est && fresh[size_t(j)] < k && f + j > 0) {
                ++fresh[size_t(j)];
                ++total;
            }
        }
        for (int j = len - 1; j >= 1; --j) {
            if (total > est && fresh[size_t(j)] > 0) {
                --fresh[size_t(j)];
                --total;
            }
        }
        result += total - moves[size_t(f)];
        for (int j = 0; j < len; ++j) moves[size_t(f + j)] = static_cast<signed char>(fresh[size_t(j)]);
        f = g + 1;
    }
    return result;
}

template int homopolymerDwellCorrection<unsigned long>(const Common::VecView<int>&, const std::vector<unsigned long>&,
                                                       std::vector<signed char>&, int);
template int homopolymerDwellCorrection<float>(const Common::VecView<int>&, const std::vector<float>&,
                                               std::vector<signed char>&, int);

}  // namespace BasecallCommon
