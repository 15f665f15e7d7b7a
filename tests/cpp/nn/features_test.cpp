#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "error_of.h"
#include "nn/nn_runner.h"
#include "scripted_model.h"

using BasecallNN::NNRunner;

namespace {

Common::VecView<float> View(const std::vector<float>& v) {
    Common::VecView<float> out;
    out.view(v);
    return out;
}

}  // namespace

TEST(ScaleArray, StatisticsOverTheRegionAppliedToAll) {
    const std::vector<float> in = {100, 0, 1, 2, 3, 4, 5, -100, 50, 7};
    std::vector<float> out(in.size());
    // [0.25, 0.75) of 10 values: indices 2 .. 6, mean 3, variance 2.
    NNRunner::ScaleArray(View(in), View(out), true, 0.25f, 0.75f);
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], (in[i] - 3.0f) / std::sqrt(2.0f), 1e-5) << i;

    // Not centred: scaled only.
    NNRunner::ScaleArray(View(in), View(out), false, 0.25f, 0.75f);
    EXPECT_NEAR(out[3], 2.0f / std::sqrt(2.0f), 1e-6);

    // A constant column is centred but not scaled; a single value becomes 0.
    const std::vector<float> flat = {4, 4, 4};
    NNRunner::ScaleArray(View(flat), View(out), true, 0.0f, 1.0f);
    EXPECT_EQ(out[0], 0.0f);
    const std::vector<float> one = {9};
    NNRunner::ScaleArray(View(one), View(out), true, 0.0f, 1.0f);
    EXPECT_EQ(out[0], 0.0f);
}

TEST(ScaleArray, RegionsOutsideTheColumnReadNothingBeyondIt) {
    const std::vector<float> in = {1, 2, 3, 4};
    std::vector<float> out(4);
    NNRunner::ScaleArray(View(in), View(out), true, -0.5f, 1.5f);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
}

TEST(ComputeFeatures, WindowedRowsWithZeroContext) {
    ScriptedModel model(65, false, nullptr);
    const std::vector<float> mean = {1, 3, 2, 6}, stdv = {1, 1, 2, 2}, dwell = {0.1f, 0.2f, 0.1f, 0.2f};
    for (int kind : {0, 1}) {
        model.featureKind = kind;
        std::vector<float> buffer(4 * 12, -1.0f);
        Common::MatView<float> out;
        out.view(buffer.data(), 4, 12);
        NNRunner::ComputeFeatures(model, View(mean), View(stdv), View(dwell), 0.0f, 1.0f, out);
        // The previous event, the event and the next event side by side; zeros beyond the chunk.
        for (int f = 0; f < 4; ++f) {
            EXPECT_EQ(out(0, f), 0.0f);
            EXPECT_EQ(out(3, 8 + f), 0.0f);
            EXPECT_EQ(out(1, f), out(0, 4 + f));
            EXPECT_EQ(out(1, 8 + f), out(2, 4 + f));
        }
        // mean column: mean 3, population deviation sqrt(3.5)
        EXPECT_NEAR(out(0, 4), (1.0f - 3.0f) / std::sqrt(3.5f), 1e-5);
        if (kind == 0) {
            EXPECT_EQ(out(0, 7), 0.0f);  // difference feature of the first event
            EXPECT_GT(out(3, 7), 0.0f);
        } else {
            // |mean[i+1] - mean[i]| = 2, 1, 4, 0 standardised
            const float m = 1.75f, sd = std::sqrt((0.0625f + 0.5625f + 5.0625f + 3.0625f) / 4);
            EXPECT_NEAR(out(2, 7), (4.0f - m) / sd, 1e-5);
            EXPECT_NEAR(out(3, 7), (0.0f - m) / sd, 1e-5);
        }
    }
}

TEST(ComputeFeaturesRaw, UpperMiddleMedianAndMad) {
    const std::vector<float> raw = {4, 1, 3, 2};
    std::vector<float> buffer(4);
    Common::MatView<float> out;
    out.view(buffer.data(), 4, 1);
    NNRunner::ComputeFeaturesRaw(View(raw), out);
    for (size_t i = 0; i < raw.size(); ++i) EXPECT_FLOAT_EQ(buffer[i], (raw[i] - 3.0f) * (1.0f / 1.4826f));

    Common::MatView<float> none;
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { NNRunner::ComputeFeaturesRaw(View(raw), none); }), "Cannot view nullptr with size > 0");
}

// An event far outside the chunk's levels (a glitch sample of thousands of pA
// inside it) reaches the network as its predecessor's level and spread (its
// successor's at the chunk's start), and the other events' features are
// those of the chunk with that substitution made.
TEST(ComputeFeatures, OutlierEventTakesItsNeighboursValues) {
    ScriptedModel model(65, false, nullptr);
    std::vector<float> mean, stdv, dwell;
    for (int i = 0; i < 40; ++i) {
        mean.push_back(60.0f + float((i * 37) % 70));
        stdv.push_back(1.0f + 0.1f * float(i % 5));
        dwell.push_back(0.002f * float(1 + i % 4));
    }
    for (int kind : {0, 1}) {
        model.featureKind = kind;
        for (const auto& [at, glitch] : {std::pair<int, float>{17, 1200.0f}, {0, -1100.0f}, {39, 1e5f}}) {
            std::vector<float> dirtyMean = mean, dirtyStdv = stdv, repairedMean = mean, repairedStdv = stdv;
            dirtyMean[size_t(at)] = glitch;
            dirtyStdv[size_t(at)] = 3000.0f;
            const size_t from = size_t(at == 0 ? 1 : at - 1);
            repairedMean[size_t(at)] = mean[from];
            repairedStdv[size_t(at)] = stdv[from];
            std::vector<float> got(40 * 12), want(40 * 12);
            Common::MatView<float> gotView, wantView;
            gotView.view(got.data(), 40, 12);
            wantView.view(want.data(), 40, 12);
            NNRunner::ComputeFeatures(model, View(dirtyMean), View(dirtyStdv), View(dwell), 0.0f, 1.0f, gotView);
            NNRunner::ComputeFeatures(model, View(repairedMean), View(repairedStdv), View(dwell), 0.0f, 1.0f,
                                      wantView);
            EXPECT_EQ(got, want) << kind << " " << at;
        }
    }
}

// A chunk of too few events for percentiles to mean anything, or of nearly
// equal levels, reaches the network as it is: no event of it is taken for an
// outlier.
TEST(ComputeFeatures, SmallAndFlatChunksKeepEveryLevel) {
    ScriptedModel model(65, false, nullptr);
    // 80 of 99 levels equal, 9 below and 10 above them.
    std::vector<float> flat(80, 100.0f);
    flat.insert(flat.end(), {70.0f, 90.0f, 94.0f, 95.0f, 96.0f, 97.0f, 98.0f, 99.0f, 99.5f});
    flat.insert(flat.end(), {100.5f, 101.0f, 102.0f, 103.0f, 104.0f, 105.0f, 110.0f, 120.0f, 130.0f, 160.0f});
    const std::vector<std::vector<float>> chunks = {{80.0f}, {80.0f, 120.0f}, {80.0f, 81.0f, 90.0f}, flat};
    for (const auto& mean : chunks) {
        const size_t n = mean.size();
        const std::vector<float> stdv(n, 1.5f), dwell(n, 0.002f);
        std::vector<float> buffer(n * 12);
        Common::MatView<float> out;
        out.view(buffer.data(), int64_t(n), 12);
        NNRunner::ComputeFeatures(model, View(mean), View(stdv), View(dwell), 0.0f, 1.0f, out);
        double sum = 0.0, sumsq = 0.0;
        for (float m : mean) sum += m;
        for (float m : mean) sumsq += (m - sum / double(n)) * (m - sum / double(n));
        const double sd = std::sqrt(sumsq / double(n));
        for (size_t i = 0; i < n; ++i)
            EXPECT_NEAR(out(int64_t(i), 4), (mean[i] - sum / double(n)) / (sd > 0 ? sd : 1.0), 1e-4) << n << " " << i;
    }
}
