#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "common/cpu_dispatch.h"
#include "segmentation/delta_mean.h"
#include "segmentation/multi_ttest.h"
#include "segmentation/multi_ttest_variants.h"
#include "signals.h"

namespace {

using Common::EventData;
using segtest::simulated;
using segtest::steps;

// A detector run on samples in units `scale` times those of the simulated
// signals (its threshold in those units, where it has one).
struct Detector {
    const char* name;
    std::function<EventData<Deep>(const std::vector<float>&, float)> run;
};

std::vector<Detector> detectors() {
    std::vector<Detector> out = {
        {"multi t-test",
         [](const std::vector<float>& x, float) {
             Common::MultiTTestWorkspace ws;
             EventData<Deep> ev;
             Common::detail::event_detect_multi_ttest_generic(x.data(), x.size(), 3, 6, 1.4, 9.0, 0.2, ws, ev);
             return ev;
         }},
        {"delta mean",
         [](const std::vector<float>& x, float scale) {
             return Common::event_detect_delta_mean(x, 20, 2.0f * scale, true);
         }},
    };
    if (Common::cpu_has_avx2_fma())
        out.push_back({"multi t-test avx2", [](const std::vector<float>& x, float) {
                           Common::MultiTTestWorkspace ws;
                           EventData<Deep> ev;
                           Common::detail::event_detect_multi_ttest_avx2(x.data(), x.size(), 3, 6, 1.4, 9.0, 0.2,
                                                                         ws, ev);
                           return ev;
                       }});
    return out;
}

std::vector<float> scaled(std::vector<float> x, float scale) {
    for (float& v : x) v *= scale;
    return x;
}

// Every column equal, bit for bit (NaN deviations included).
void expect_same(const EventData<Deep>& a, const EventData<Deep>& b, const std::string& what) {
    ASSERT_EQ(a.start, b.start) << what;
    ASSERT_EQ(a.length, b.length) << what;
    ASSERT_EQ(0, std::memcmp(a.mean.data(), b.mean.data(), a.mean.size() * sizeof(float))) << what;
    ASSERT_EQ(0, std::memcmp(a.stdv.data(), b.stdv.data(), a.stdv.size() * sizeof(float))) << what;
}

// The events of x with one sample set to each value (in the signal's unit
// times `scale`, except the float extremes) are those of x with that sample
// replaced by the one before it (after it at the start).
void expect_mended(const Detector& detector, const std::vector<float>& x, float scale, size_t at,
                   std::initializer_list<float> values, const std::string& what) {
    const float big = std::numeric_limits<float>::max();
    auto mended = x;
    mended[at] = x[at == 0 ? 1 : at - 1];
    const auto reference = detector.run(mended, scale);
    for (float value : values) {
        auto glitched = x;
        glitched[at] = std::abs(value) == big ? value : value * scale;
        expect_same(detector.run(glitched, scale), reference,
                    std::string(detector.name) + " " + what + " scale " + std::to_string(scale) + " at " +
                        std::to_string(at) + " value " + std::to_string(value));
    }
}

TEST(GlitchMend, OneSampleOfAnySizeAnywhereIsTakenAtItsNeighboursValue) {
    const float big = std::numeric_limits<float>::max();
    // Noisy, noise-free, and flat (its own level is its only scale).
    const auto signals = {simulated(6000, 41), steps({{50, 40}, {100, 40}, {70, 40}}), steps({{100, 300}})};
    for (const auto& detector : detectors())
        for (const auto& signal : signals)
            for (float scale : {1.0f, 0x1p-20f, 0x1p17f}) {
                const auto x = scaled(signal, scale);
                // The first and last samples too, judged by their one neighbour.
                for (size_t at : {size_t{0}, size_t{1}, size_t{60}, signal.size() / 2, signal.size() - 2,
                                  signal.size() - 1})
                    expect_mended(detector, x, scale, at, {1e3f, -1e3f, 1e4f, -1e4f, 1e6f, -1e6f, 1e20f, big, -big},
                                  "one sample");
            }
}

TEST(GlitchMend, ChunksOfOneValueOrWithANaNAreMendedToo) {
    // A chunk three quarters zeros (a zero-filled stretch) has the spread of
    // its other samples; a NaN among the samples the spread is taken from,
    // or first, leaves the spread to the others.
    const float big = std::numeric_limits<float>::max();
    const auto strand = simulated(2000, 45);
    auto zero_tail = strand;
    zero_tail.resize(8000, 0.0f);
    auto zero_head = std::vector<float>(6000, 0.0f);
    zero_head.insert(zero_head.end(), strand.begin(), strand.end());
    auto nan_sampled = simulated(6000, 46), nan_first = nan_sampled;
    nan_sampled[(2 * 63 + 1) * 6000 / 128] = std::nanf("");
    nan_first[0] = std::nanf("");
    struct Case {
        const char* name;
        std::vector<float> x;
        size_t at;
    } cases[] = {
        {"zero-filled tail", zero_tail, 1000},
        {"zero-filled head", zero_head, 7000},
        {"NaN among the spread's samples", nan_sampled, 3000},
        {"NaN first", nan_first, 3000},
    };
    for (const auto& detector : detectors())
        for (const auto& c : cases)
            for (float scale : {1.0f, 0x1p-20f})
                expect_mended(detector, scaled(c.x, scale), scale, c.at, {1e4f, -1e4f, 1e10f, 1e20f, big, -big},
                              c.name);
}

TEST(GlitchMend, SignalInOtherUnitsGivesTheSameEvents) {
    // A power of two scales every sum exactly, so the events keep their
    // places and their levels scale with the samples. Samples of millions of
    // pA (2^17 times pore current) are no glitches.
    const auto x = simulated(20000, 42);
    for (const auto& detector : detectors()) {
        const auto reference = detector.run(x, 1.0f);
        ASSERT_GT(reference.size(), detector.name[0] == 'd' ? 50u : 1000u) << detector.name;
        for (float scale : {0x1p-20f, 0x1p14f, 0x1p17f, 0x1p40f}) {
            auto expected = reference;
            for (float& m : expected.mean) m *= scale;
            for (float& s : expected.stdv) s *= scale;
            expect_same(detector.run(scaled(x, scale), scale), expected,
                        std::string(detector.name) + " scale " + std::to_string(scale));
        }
    }
}

TEST(GlitchMend, ChunksWithoutALoneGlitchAreTakenAsTheyAre) {
    // Signals that only a look at their samples tells from a glitch, and
    // glitch-free signals of every kind: the events are the plain
    // detection's (the public steps composed).
    auto stall_then_strand = steps({{220, 8000}});
    for (size_t i = 0; i < stall_then_strand.size(); ++i) stall_then_strand[i] += 0.5f * ((i * 7919) % 5);
    const auto strand = simulated(300, 43);
    stall_then_strand.insert(stall_then_strand.end(), strand.begin(), strand.end());
    auto pair = simulated(3000, 44);
    pair[1500] = pair[1501] = 1e4f;  // a burst of two
    auto quantised = simulated(6000, 48);
    for (float& v : quantised) v = std::round(v);
    auto zero_tail = simulated(2000, 49);
    zero_tail.resize(10000, 0.0f);
    struct Case {
        const char* name;
        std::vector<float> x;
    } cases[] = {
        {"flat stall, then a short strand", stall_then_strand},
        {"two glitch samples side by side", pair},
        {"a one-sample step in a flat signal", steps({{10, 500}, {11, 1}, {10, 500}})},
        {"flat", steps({{100, 3000}})},
        {"noise-free steps", steps({{50, 40}, {100, 40}, {70, 40}, {0, 40}, {90, 40}})},
        {"quantised", quantised},
        {"low noise", simulated(6000, 50, 0.01f)},
        {"a zero-filled tail", zero_tail},
        {"in units 1e-3 of pA", scaled(simulated(6000, 51), 1e-3f)},
        {"in units 1e4 of pA", scaled(simulated(6000, 51), 1e4f)},
    };
    for (const auto& c : cases) {
        Common::VecView<float> v;
        v.view(c.x);
        std::vector<double> sum(c.x.size()), sumsq(c.x.size()), t1(c.x.size()), t2(c.x.size());
        Common::compute_sum_sumsq(v, sum, sumsq);
        Common::compute_tstat(sum, sumsq, t1, 3);
        Common::compute_tstat(sum, sumsq, t2, 6);
        std::vector<unsigned long> boundaries;
        Common::short_long_peak_detector(t1, t2, boundaries, 3, 6, 1.4, 9.0, 0.2);
        const auto ev = Common::event_detect_multi_ttest(c.x, 3, 6, 1.4, 9.0, 0.2);
        EXPECT_EQ(ev.start, boundaries) << c.name;
        for (size_t j = 0; j < ev.size(); ++j) {
            const unsigned long b = ev.start[j], e = b + ev.length[j];
            const double s = sum[e - 1] - (b ? sum[b - 1] : 0.0);
            ASSERT_EQ(ev.mean[j], static_cast<float>(s / ev.length[j])) << c.name;
        }
    }
}

}  // namespace
