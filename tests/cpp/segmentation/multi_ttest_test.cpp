#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/cpu_dispatch.h"
#include "segmentation/multi_ttest.h"
#include "segmentation/multi_ttest_variants.h"
#include "signals.h"

namespace {

using Common::EventData;
using segtest::simulated;
using segtest::steps;

void expect_covers(const EventData<Deep>& ev, size_t n) {
    unsigned long next = 0;
    for (size_t j = 0; j < ev.size(); ++j) {
        EXPECT_EQ(ev.start[j], next);
        EXPECT_GE(ev.length[j], 1u);
        next += ev.length[j];
    }
    EXPECT_EQ(next, n);
}

TEST(MultiTTest, ShortInputIsOneEvent) {
    // n = 2 max(w) takes the short path (stdv 0 for a constant, from a float
    // variance); one sample more goes through the detectors, where a constant
    // gives one event with the 1e-4 floor.
    const auto flat = steps({{7.0f, 12}});
    auto ev = Common::event_detect_multi_ttest(flat, 3, 6, 1.0, 1.0, 0.5);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev.start[0], 0u);
    EXPECT_EQ(ev.length[0], 12u);
    EXPECT_EQ(ev.mean[0], 7.0f);
    EXPECT_EQ(ev.stdv[0], 0.0f);

    const auto longer = steps({{7.0f, 13}});
    ev = Common::event_detect_multi_ttest(longer, 3, 6, 1.0, 1.0, 0.5);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev.length[0], 13u);
    EXPECT_EQ(ev.stdv[0], static_cast<float>(1e-4));

    const std::vector<float> two = {1.0f, 3.0f};
    ev = Common::event_detect_multi_ttest(two, 5, 5, 1.0, 1.0, 0.5);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev.mean[0], 2.0f);
    EXPECT_EQ(ev.stdv[0], 1.0f);
}

TEST(MultiTTest, EmptyInputGivesEmptyTable) {
    EXPECT_EQ(Common::event_detect_multi_ttest(std::vector<float>(), 3, 6, 1.0, 1.0, 0.5).size(), 0u);
    // A reused table and workspace are emptied too.
    Common::MultiTTestWorkspace ws;
    EventData<Deep> out;
    const auto x = simulated(500, 1);
    Common::event_detect_multi_ttest(x.data(), x.size(), 3, 6, 1.0, 1.0, 0.5, ws, out);
    ASSERT_GT(out.size(), 1u);
    Common::event_detect_multi_ttest(x.data(), 0, 3, 6, 1.0, 1.0, 0.5, ws, out);
    EXPECT_EQ(out.size(), 0u);
    EXPECT_EQ(out.start.size(), 0u);
    EXPECT_EQ(out.length.size(), 0u);
}

TEST(MultiTTest, StepIsFoundExactlyOnceByEitherDetector) {
    // A noise-free step 40 samples in: whichever detector may fire, the
    // boundary lies at the step and the short detector's precedence keeps the
    // long one from adding a second boundary.
    const auto x = steps({{10.0f, 40}, {20.0f, 40}});
    struct Case {
        double threshold1, threshold2;
    } cases[] = {{1.0, 1.0}, {1e300, 1.0}, {1.0, 1e300}};
    for (const auto& c : cases) {
        const auto ev = Common::event_detect_multi_ttest(x, 3, 9, c.threshold1, c.threshold2, 1.0);
        ASSERT_EQ(ev.size(), 2u) << c.threshold1 << " " << c.threshold2;
        EXPECT_EQ(ev.start[1], 40u);
        EXPECT_EQ(ev.mean[0], 10.0f);
        EXPECT_EQ(ev.mean[1], 20.0f);
        EXPECT_EQ(ev.stdv[1], static_cast<float>(1e-4));
        expect_covers(ev, x.size());
    }
    EXPECT_EQ(Common::event_detect_multi_ttest(x, 3, 9, 1e300, 1e300, 1.0).size(), 1u);
}

TEST(MultiTTest, NanSamplesDoNotBreakTheTable) {
    auto x = simulated(300, 2);
    x[150] = std::nanf("");
    const auto ev = Common::event_detect_multi_ttest(x, 4, 9, 2.0, 2.0, 1.0);
    expect_covers(ev, x.size());
}

TEST(PeakDetector, TiesKeepTheFirstPeakAndConfirmationWaitsHalfAWindow) {
    // Short track only (the long threshold is out of reach). With window 5 a
    // peak at 2 is confirmed no earlier than 3 samples later.
    struct Case {
        std::vector<double> t1;
        unsigned long w1;
        std::vector<unsigned long> expected;
    } cases[] = {
        {{0, 0, 5, 5, 0, 0, 0, 0}, 2, {0, 2}},
        {{0, 0, 5, 0, 0}, 5, {0}},
        {{0, 0, 5, 0, 0, 0}, 5, {0, 2}},
        {{0, 0, 5, 4.5, 4.5, 4.5}, 1, {0}},  // a fall of no more than the height never confirms
        {{0, 0, 1.5, 0, 0, 0}, 2, {0}},        // a peak at or below threshold1 never counts
    };
    for (const auto& c : cases) {
        std::vector<unsigned long> boundaries;
        const std::vector<double> t2(c.t1.size(), 0.0);
        Common::short_long_peak_detector(c.t1, t2, boundaries, c.w1, 2, 1.5, 1e9, 1.0);
        EXPECT_EQ(boundaries, c.expected);
    }
}

TEST(PeakDetector, ShortCandidateHoldsOffTheLongDetector) {
    // The long track alone would confirm its peak at 3; the short candidate
    // above threshold at 2 masks it up to 2 + w1 and resets it.
    const std::vector<double> t1 = {0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<double> t2 = {0, 0, 0, 9, 0, 0, 0, 0, 0, 0};
    std::vector<unsigned long> boundaries;
    Common::short_long_peak_detector(t1, t2, boundaries, 4, 2, 1.0, 1.0, 1.0);
    EXPECT_EQ(boundaries, (std::vector<unsigned long>{0, 2}));
    boundaries.clear();
    Common::short_long_peak_detector(std::vector<double>(10, 0.0), t2, boundaries, 4, 2, 1.0, 1.0, 1.0);
    EXPECT_EQ(boundaries, (std::vector<unsigned long>{0, 3}));
}

TEST(MultiTTest, TStatTrackFromPrefixSums) {
    const std::vector<float> x = {1, 2, 3, 10, 11, 12, 4, 4};
    Common::VecView<float> v;
    v.view(x);
    std::vector<double> sum(x.size()), sumsq(x.size()), t(x.size(), -1.0);
    Common::compute_sum_sumsq(v, sum, sumsq);
    EXPECT_EQ(sum.back(), 47.0);
    EXPECT_EQ(sumsq.back(), 1.0 + 4 + 9 + 100 + 121 + 144 + 16 + 16);
    Common::compute_tstat(sum, sumsq, t, 3);
    // Positions 0..2 and the last three are 0; at 3 the windows are {1,2,3}
    // and {10,11,12}: d = 4, t = sqrt(27^2 / 4).
    EXPECT_EQ(t, (std::vector<double>{0, 0, 0, 13.5, std::sqrt(144.0 / 76.0), 0, 0, 0}));
}

TEST(MultiTTest, BlockedDetectionMatchesTheTrackByTrackComposition) {
    // Long noisy reads cross many internal blocks; the result must equal the
    // detection built from the four public steps over whole tracks.
    const auto x = simulated(5000, 3);
    const unsigned long w1 = 5, w2 = 12;
    const double h1 = 2.5, h2 = 5.0, height = 1.0;
    Common::VecView<float> v;
    v.view(x);
    std::vector<double> sum(x.size()), sumsq(x.size()), t1(x.size()), t2(x.size());
    Common::compute_sum_sumsq(v, sum, sumsq);
    Common::compute_tstat(sum, sumsq, t1, w1);
    Common::compute_tstat(sum, sumsq, t2, w2);
    std::vector<unsigned long> boundaries;
    Common::short_long_peak_detector(t1, t2, boundaries, w1, w2, h1, h2, height);

    const auto ev = Common::event_detect_multi_ttest(x, w1, w2, h1, h2, height);
    EXPECT_EQ(ev.start, boundaries);
    EXPECT_GT(ev.size(), 200u);
    expect_covers(ev, x.size());
    for (size_t j = 0; j < ev.size(); ++j) {
        const unsigned long b = ev.start[j], e = b + ev.length[j];
        const double s = sum[e - 1] - (b ? sum[b - 1] : 0.0), q = sumsq[e - 1] - (b ? sumsq[b - 1] : 0.0);
        const float mean = static_cast<float>(s / ev.length[j]);
        const double var = q / ev.length[j] - double(mean) * double(mean);
        ASSERT_EQ(ev.mean[j], mean);
        ASSERT_EQ(ev.stdv[j], var > 0 ? static_cast<float>(std::sqrt(var)) : static_cast<float>(1e-4));
    }
}

TEST(MultiTTest, InstructionSetVariantsAreBitIdentical) {
    if (!Common::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2 on this CPU";
    for (unsigned seed = 10; seed < 14; ++seed) {
        const auto x = simulated(3001 + seed * 977, seed);
        Common::MultiTTestWorkspace wa, wb;
        EventData<Deep> a, b;
        Common::detail::event_detect_multi_ttest_generic(x.data(), x.size(), 4, 11, 2.0, 4.0, 0.8, wa, a);
        Common::detail::event_detect_multi_ttest_avx2(x.data(), x.size(), 4, 11, 2.0, 4.0, 0.8, wb, b);
        ASSERT_EQ(a.start, b.start);
        ASSERT_EQ(a.length, b.length);
        ASSERT_EQ(0, std::memcmp(a.mean.data(), b.mean.data(), a.mean.size() * sizeof(float)));
        ASSERT_EQ(0, std::memcmp(a.stdv.data(), b.stdv.data(), a.stdv.size() * sizeof(float)));
    }
}

TEST(MultiTTest, VariantsAgreeWhereTheChunkIsSplitForSpeed) {
    // The AVX2 build runs long chunks in four segments at once and re-runs a
    // segment sequentially when its speculative start state was wrong. These
    // cases cover both outcomes: detectors that keep converging, detectors
    // whose state never forgets (thresholds out of reach, so a candidate is
    // held for thousands of samples), a segment re-run between segments that
    // are not, NaN samples, a smooth signal, and lengths
    // at the smallest split chunk with every remainder of the split.
    if (!Common::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2 on this CPU";
    auto noisy = [](size_t n) { return simulated(n, 21); };
    auto smooth = [](size_t n) {
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = 90.0f + 20.0f * std::sin(0.003f * static_cast<float>(i));
        return x;
    };
    auto with_nans = [](size_t n) {
        auto x = simulated(n, 22);
        x[n / 4] = std::nanf("");
        for (size_t i = 6 * n / 10; i < 6 * n / 10 + 40; ++i) x[i] = std::nanf("");
        return x;
    };
    // A noise-free ramp (a constant track, so a candidate is held) across the
    // start of the second segment of an 8064-sample chunk, noise elsewhere.
    auto ramp = [](size_t n) {
        auto x = simulated(n, 23);
        for (size_t i = 1900; i < 2120; ++i) x[i] = 80.0f + 0.1f * static_cast<float>(i - 1900);
        return x;
    };
    struct Case {
        const char* name;
        std::vector<float> x;
        unsigned long w1, w2;
        double threshold1, threshold2, height;
    } cases[] = {
        {"typical", noisy(20000), 3, 6, 1.4, 9.0, 0.2},
        {"short detector never confirms", noisy(9000), 3, 6, 1e300, 9.0, 0.2},
        {"neither detector confirms", noisy(9000), 4, 9, 1e300, 1e300, 0.2},
        {"long windows", noisy(9000), 40, 120, 3.0, 5.0, 1.0},
        {"nan samples", with_nans(8000), 3, 6, 1.4, 9.0, 0.2},
        {"smooth", smooth(12000), 3, 6, 1.4, 9.0, 0.2},
        {"ramp", ramp(8064), 3, 6, 1.4, 9.0, 0.2},
        {"negative height", noisy(5000), 3, 6, 1.4, 9.0, -0.5},
        {"1024", noisy(1024), 3, 6, 1.4, 9.0, 0.2},
        {"1025", noisy(1025), 3, 6, 1.4, 9.0, 0.2},
        {"1026", noisy(1026), 3, 6, 1.4, 9.0, 0.2},
        {"1027", noisy(1027), 3, 6, 1.4, 9.0, 0.2},
        {"1023", noisy(1023), 3, 6, 1.4, 9.0, 0.2},
    };
    Common::MultiTTestWorkspace wa, wb;
    EventData<Deep> a, b;
    for (const auto& c : cases) {
        Common::detail::event_detect_multi_ttest_generic(c.x.data(), c.x.size(), c.w1, c.w2, c.threshold1,
                                                         c.threshold2, c.height, wa, a);
        Common::detail::event_detect_multi_ttest_avx2(c.x.data(), c.x.size(), c.w1, c.w2, c.threshold1,
                                                      c.threshold2, c.height, wb, b);
        ASSERT_EQ(a.start, b.start) << c.name;
        ASSERT_EQ(a.length, b.length) << c.name;
        ASSERT_EQ(0, std::memcmp(a.mean.data(), b.mean.data(), a.mean.size() * sizeof(float))) << c.name;
        ASSERT_EQ(0, std::memcmp(a.stdv.data(), b.stdv.data(), a.stdv.size() * sizeof(float))) << c.name;
        expect_covers(b, c.x.size());
    }
}

TEST(MultiTTest, BurstOfHugeSamplesLeavesTheEventsAwayFromItAsTheyAre) {
    // A running sum that has taken 1e20 (or its square, 1e40) holds no digit
    // of the samples after it. Away from a burst of such samples the events
    // must be those of the clean signal, and the events holding it finite.
    const float big = std::numeric_limits<float>::max();
    const auto clean = simulated(6000, 31);
    const size_t at = 3000;
    const unsigned long w1 = 3, w2 = 6;
    Common::MultiTTestWorkspace ws;
    EventData<Deep> reference, ev;
    Common::event_detect_multi_ttest(clean.data(), clean.size(), w1, w2, 1.4, 9.0, 0.2, ws, reference);
    // Events of `table` that end before `end` or start at `begin` or later.
    const auto away = [](const EventData<Deep>& table, size_t end, size_t begin) {
        std::vector<size_t> rows;
        for (size_t j = 0; j < table.size(); ++j)
            if (table.start[j] + table.length[j] <= end || table.start[j] >= begin) rows.push_back(j);
        return rows;
    };
    for (size_t burst : {2, 10})
        for (float value : {1e8f, 1e20f, big, -big}) {
            auto x = clean;
            std::fill(x.begin() + at, x.begin() + at + burst, value);
            for (int variant = 0; variant < (Common::cpu_has_avx2_fma() ? 2 : 1); ++variant) {
                if (variant == 0)
                    Common::detail::event_detect_multi_ttest_generic(x.data(), x.size(), w1, w2, 1.4, 9.0, 0.2, ws,
                                                                     ev);
                else
                    Common::detail::event_detect_multi_ttest_avx2(x.data(), x.size(), w1, w2, 1.4, 9.0, 0.2, ws,
                                                                  ev);
                expect_covers(ev, x.size());
                const auto mine = away(ev, at - 2 * w2, at + 100), theirs = away(reference, at - 2 * w2, at + 100);
                ASSERT_EQ(mine.size(), theirs.size()) << value;
                ASSERT_GT(mine.size(), 500u);
                for (size_t r = 0; r < mine.size(); ++r) {
                    const size_t j = mine[r], k = theirs[r];
                    ASSERT_EQ(ev.start[j], reference.start[k]) << value;
                    ASSERT_EQ(ev.length[j], reference.length[k]) << value;
                    ASSERT_NEAR(ev.mean[j], reference.mean[k], 1e-4) << value << " at " << ev.start[j];
                    ASSERT_NEAR(ev.stdv[j], reference.stdv[k], 1e-3) << value << " at " << ev.start[j];
                }
                for (size_t j = 0; j < ev.size(); ++j)
                    ASSERT_TRUE(std::isfinite(ev.mean[j]) && std::isfinite(ev.stdv[j])) << value;
            }
        }
}

TEST(MultiTTest, GlitchSampleInAShortInputGivesAFiniteDeviation) {
    // A float variance overflows from deviations of 2e19 pA; the deviation
    // itself never does.
    const float big = std::numeric_limits<float>::max();
    struct Case {
        std::vector<float> x;
        float mean, stdv;
    } cases[] = {
        {{100, 1e20f, 100, 100}, 2.5e19f, static_cast<float>(std::sqrt(1e40 / 4 - 2.5e19 * 2.5e19))},
        {{big, big}, big, 0.0f},
        {{big, -big}, 0.0f, big},
    };
    for (const auto& c : cases) {
        const auto ev = Common::event_detect_multi_ttest(c.x, 5, 5, 1.0, 1.0, 0.5);
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_FLOAT_EQ(ev.mean[0], c.mean);
        EXPECT_FLOAT_EQ(ev.stdv[0], c.stdv);
    }
}

}  // namespace
