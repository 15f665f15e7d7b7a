#include "segmentation/glitch_mend.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Common {

namespace {

struct Spread {
    double centre = 0.0, width = 0.0;  // width 0: no spread to count in
};

Spread chunk_spread(const float* x, size_t n) {
    const size_t m = std::min(n, kSpreadSamples);
    std::array<float, kSpreadSamples> v;
    for (size_t j = 0; j < m; ++j) {
        v[j] = x[(2 * j + 1) * n / (2 * m)];
        if (std::isnan(v[j])) return {};
    }
    const auto first = v.begin(), mid = first + m / 2, last = first + m;
    std::nth_element(first, mid, last);
    std::nth_element(first, first + m / 4, mid);
    std::nth_element(mid, first + 3 * m / 4, last);
    const double centre = *mid;
    // A chunk whose middle half is one value (a flat stretch) has no other
    // scale than that value.
    double width = static_cast<double>(first[3 * m / 4]) - first[m / 4];
    if (width == 0.0) width = std::fabs(centre);
    if (!std::isfinite(width)) return {};
    return {centre, width};
}

struct GlitchTest {
    const float* x;
    size_t n;
    double centre, far;

    // Far from the centre and, on the same side, from each neighbour.
    bool stands_out(size_t i) const {
        const double v = x[i], side = v > centre ? 1.0 : -1.0;
        return (v - centre) * side > far && (i == 0 || (v - x[i - 1]) * side > far) &&
               (i + 1 == n || (v - x[i + 1]) * side > far);
    }
    // Stands out, and neither neighbour does (two that do are a burst).
    bool lone(size_t i) const {
        return stands_out(i) && (i == 0 || !stands_out(i - 1)) && (i + 1 == n || !stands_out(i + 1));
    }
};

}  // namespace

size_t mend_glitches(const float* x, size_t n, float low, float high, std::vector<float>& mended) {
    if (n < 2) return n;
    const Spread spread = chunk_spread(x, n);
    if (spread.width == 0.0) return n;
    const double far = kGlitchSpreads * spread.width;
    // Samples within `far` of each other hold no glitch, nor one to bound.
    if (!(static_cast<double>(high) - low > far)) return n;

    const GlitchTest test{x, n, spread.centre, far};
    const double bound = kBoundSpreads * spread.width, lowest = spread.centre - bound,
                 highest = spread.centre + bound;
    size_t first = n;
    for (size_t i = 0; i < n; ++i) {
        // Only a sample far from the centre can be a glitch or beyond the bounds.
        if (!(std::fabs(x[i] - spread.centre) > far)) continue;
        // A lone glitch takes its neighbour's value, which is never one.
        const double v = test.lone(i) ? x[i == 0 ? 1 : i - 1] : x[i];
        const float taken = static_cast<float>(v < lowest ? lowest : (v > highest ? highest : v));
        if (taken == x[i]) continue;
        if (first == n) {
            mended.assign(x, x + n);
            first = i;
        }
        mended[i] = taken;
    }
    return first;
}

}  // namespace Common
