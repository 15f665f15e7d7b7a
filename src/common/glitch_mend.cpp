#include "common/glitch_mend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Common {

namespace {

struct Spread {
    double centre = 0.0, width = 0.0;  // width 0: no spread to count in
};

struct Quartiles {
    double lower, median, upper;
};

// Quartiles of v[0, m), m >= 1 (the order of v is lost).
Quartiles quartiles(float* v, size_t m) {
    float *const first = v, *const mid = v + m / 2, *const last = v + m;
    std::nth_element(first, mid, last);
    std::nth_element(first, first + m / 4, mid);
    std::nth_element(mid, first + 3 * m / 4, last);
    return {first[m / 4], *mid, first[3 * m / 4]};
}

// The spread of the samples other than `fill` (a flat stretch that holds
// the chunk's middle half): the interquartile range of up to kSpreadSamples
// of them spaced evenly, or their median's distance from the fill where that
// range is 0. 0 for fewer than 5 of them, whose quartiles one glitch could set.
double spread_beside(const float* x, size_t n, float fill) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) k += x[i] != fill && !std::isnan(x[i]);
    if (k < 5) return 0.0;
    const size_t m = std::min(k, kSpreadSamples);
    std::array<float, kSpreadSamples> v;
    for (size_t i = 0, seen = 0, j = 0; j < m; ++i) {
        if (x[i] == fill || std::isnan(x[i])) continue;
        if (seen++ == (2 * j + 1) * k / (2 * m)) v[j++] = x[i];
    }
    const Quartiles q = quartiles(v.data(), m);
    const double width = q.upper - q.lower;
    return width > 0.0 ? width : std::fabs(q.median - fill);
}

Spread chunk_spread(const float* x, size_t n) {
    const size_t count = std::min(n, kSpreadSamples);
    std::array<float, kSpreadSamples> v;
    // A NaN has no rank: the others give the spread.
    size_t m = 0;
    for (size_t j = 0; j < count; ++j) {
        const float s = x[(2 * j + 1) * n / (2 * count)];
        if (!std::isnan(s)) v[m++] = s;
    }
    if (m == 0) return {};
    const Quartiles q = quartiles(v.data(), m);
    double width = q.upper - q.lower;
    // A chunk whose middle half is one value (a flat stretch) counts in that
    // value, or in the spread of the other samples where they lie wider (a
    // stretch of zeros has no scale of its own).
    if (width == 0.0) width = std::max(std::fabs(q.median), spread_beside(x, n, static_cast<float>(q.median)));
    if (!std::isfinite(width)) return {};
    return {q.median, width};
}

struct GlitchTest {
    const float* x;
    size_t n;
    double centre, far;

    // Far from the centre and, on the same side, from each neighbour (a
    // chunk's first and last samples have one).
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

    const double bound = kBoundSpreads * spread.width, lowest = spread.centre - bound,
                 highest = spread.centre + bound;
    const GlitchTest test{x, n, spread.centre, far};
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

size_t mend_glitches(const float* x, size_t n, std::vector<float>& mended) {
    float low = std::numeric_limits<float>::infinity(), high = -low;
    for (size_t i = 0; i < n; ++i) {
        low = x[i] < low ? x[i] : low;
        high = x[i] > high ? x[i] : high;
    }
    return mend_glitches(x, n, low, high, mended);
}

}  // namespace Common
