// Bucket removal, the transition estimate and the runner's call over
// scripted posteriors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "error_of.h"
#include "nn/nn_runner.h"
#include "scripted_model.h"

using BasecallNN::TransProbs;

namespace {

// Each event covers one sample (length 1). After a shrink, the sum of lengths counts the samples
// still held, and a merged event's length counts the rows folded into it.
Common::EventData<Deep> UnitEvents(int n) {
    Common::EventData<Deep> e;
    for (int i = 0; i < n; ++i) {
        e.mean.push_back(float(i));
        e.stdv.push_back(1.0f);
        e.start.push_back(100UL + unsigned(i));
        e.length.push_back(1UL);
    }
    return e;
}

// Pairs a scripted model with its runner. The script lambda captures this and returns a copy of
// rows on every run, so a test can edit rows after construction and the next network run sees the
// edit. Because of that capture, a Rig must stay where it was built and must not be copied or
// moved.
struct Rig {
    std::shared_ptr<ScriptedModel> model;
    std::shared_ptr<BasecallNN::NNRunner> runner;
    std::vector<float> rows;

    Rig(int cols, bool transducer, std::vector<float> r) : rows(std::move(r)) {
        model = std::make_shared<ScriptedModel>(cols, transducer, [this](int) { return rows; });
        runner = model->NewRunnerOverload(model, 16);
    }
    // The rows as the runner's posterior, as a network run leaves them.
    void Load() {
        auto& post = runner->result.posterior;
        // The row count is the flat size divided by the model's outputSize. For example,
        // BucketRows(10, ...) gives 50 values over 5 columns, so 10 rows.
        post.view(rows.data(), int(rows.size()) / model->outputSize, model->outputSize);
    }
};

// Five columns: four states and the bucket; `bucket` rows put their largest value last.
std::vector<float> BucketRows(int n, const std::vector<int>& bucket) {
    std::vector<float> r;
    for (int i = 0; i < n; ++i) {
        // Both kinds of row sum to 1, so a row's state mass is 1 minus its last column: 0.4 for a
        // bucket row and 0.8 for any other row.
        const bool b = std::find(bucket.begin(), bucket.end(), i) != bucket.end();
        for (float v : b ? std::vector<float>{0.1f, 0.1f, 0.1f, 0.1f, 0.6f} : std::vector<float>{0.5f, 0.1f, 0.1f, 0.1f, 0.2f})
            r.push_back(v);
    }
    return r;
}

}  // namespace

TEST(ShrinkPosteriors, DropsBucketRowsInRangeAndMergesTheirSamples) {
    // Rows 0, 3, 4 and 9 put 0.6 on the bucket column. Every other row puts its largest value,
    // 0.5, on column 0.
    Rig rig(5, false, BucketRows(10, {0, 3, 4, 9}));
    rig.Load();
    auto events = UnitEvents(10);
    rig.runner->ShrinkPosteriors(events, 1, 9, true, 0.0f);
    // Row 0 and row 9 lie outside [1, 9) and stay; rows 3 and 4 go, their samples to event 2.
    ASSERT_EQ(events.size(), 8u);
    // Event 2 absorbs the samples of the dropped rows 3 and 4 that follow it, giving length 1 + 1
    // + 1 = 3.
    EXPECT_EQ(events.length, (std::vector<unsigned long>{1, 1, 3, 1, 1, 1, 1, 1}));
    const auto& post = rig.runner->result.posterior;
    EXPECT_EQ(post.rows, 8);
    // The bucket column is removed, leaving the 4 state columns.
    EXPECT_EQ(post.cols, 4);
    ASSERT_EQ(rig.runner->result.weight.size(), 8u);
    // Row 0 is a bucket row outside the range, so it stays, with its state mass 4 x 0.1 = 0.4 as
    // weight. Row 1 gets 0.5 + 3 x 0.1 = 0.8.
    EXPECT_FLOAT_EQ(rig.runner->result.weight[0], 0.4f);
    EXPECT_FLOAT_EQ(rig.runner->result.weight[1], 0.8f);
    // Kept rows are divided by their weight: 0.1 / 0.4 = 0.25 for row 0 and 0.5 / 0.8 = 0.625 for
    // row 1.
    EXPECT_FLOAT_EQ(post(0, 0), 0.25f);
    EXPECT_FLOAT_EQ(post(1, 0), 0.5f / 0.8f);
    EXPECT_EQ(rig.runner->result.called.state.size(), 8u);
}

TEST(ShrinkPosteriors, RangeRules) {
    struct Case {
        int start, end;
        std::vector<int> bucket;
        size_t kept;
    } cases[] = {
        {-1, 10, {2, 3}, 10},  // a negative start drops nothing
        {0, 10, {0}, 9},       // a dropped first row: its sample is lost
        {0, 10, {9}, 9},       // a dropped last row: its sample joins the event before
        {2, 4, {0, 1, 4}, 10}, // outside the range nothing is dropped
    };
    // In the last case, rows 2 and 3 lie in [2, 4) but neither is a bucket row, so nothing goes.
    for (const Case& c : cases) {
        Rig rig(5, false, BucketRows(10, c.bucket));
        rig.Load();
        auto events = UnitEvents(10);
        rig.runner->ShrinkPosteriors(events, c.start, c.end, true, 1e-5f);
        EXPECT_EQ(events.size(), c.kept) << c.start;
        unsigned long samples = 0;
        for (unsigned long l : events.length) samples += l;
        // Only the case that drops row 0 itself loses a sample, since no earlier event exists to
        // take it. Every other case keeps all 10 samples.
        EXPECT_EQ(samples, c.bucket == std::vector<int>{0} && c.start == 0 ? 9UL : 10UL) << c.start;
    }

    // A tie with an earlier column keeps the row; an all-bucket row renormalises to uniform.
    std::vector<float> rows(2 * 65, 0.0f);
    // Row 0 splits 0.5 between state column 0 and the bucket column 64. Row 1 puts all of its mass
    // on the bucket.
    rows[0] = 0.5f;
    rows[64] = 0.5f;
    rows[65 + 64] = 1.0f;
    Rig rig(65, false, rows);
    rig.Load();
    auto events = UnitEvents(2);
    // The range [0, 1) covers only row 0, which the tie keeps. Row 1 lies outside the range and
    // stays too, but it has no state mass, so its weight is 0 and each of its 64 state columns
    // becomes 1/64.
    rig.runner->ShrinkPosteriors(events, 0, 1, true, 1e-5f);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FLOAT_EQ(rig.runner->result.weight[1], 0.0f);
    EXPECT_FLOAT_EQ(rig.runner->result.posterior(1, 17), 1.0f / 64);
}

TEST(ShrinkPosteriors, TransducerWeightsComeFromTheStayColumnWhenNoneAreSet) {
    // A network run alone leaves no weights: they are 1 minus each row's stay.
    Rig rig(65, true, OneHotRows({Kmer("CAT"), Kmer("ATG")}, 65, 0.75f));
    rig.Load();
    // The shrink runs here over a Shallow event set whose four vectors view those of a Deep set.
    // Start and end of -1 drop no row.
    Common::EventData<Shallow> view;
    auto events = UnitEvents(2);
    view.mean.view(events.mean);
    view.stdv.view(events.stdv);
    view.start.view(events.start);
    view.length.view(events.length);
    rig.runner->ShrinkPosteriors(view, -1, -1, true, 1e-5f);
    EXPECT_EQ(rig.runner->result.weight, (std::vector<float>{0.75f, 0.75f}));

    // Weights already set by the caller stay as they are.
    rig.Load();
    rig.runner->result.weight = {0.5f, 0.25f};
    auto deep = UnitEvents(2);
    rig.runner->ShrinkPosteriors(deep, -1, -1, true, 1e-5f);
    EXPECT_EQ(rig.runner->result.weight, (std::vector<float>{0.5f, 0.25f}));
}

TEST(EstimateTransitionProbs, StepStayAndGuardedTotals) {
    struct Case {
        std::vector<int> states;
        TransProbs trans;
        std::vector<float> row;     // per-event row 0 afterwards
        std::vector<float> global;  // stay, step, skip afterwards
    } cases[] = {
        {{Kmer("CAT"), Kmer("ATG")}, {false, 0, 0, 0}, {0, 1, 0}, {0, 1, 0}},
        {{Kmer("CAT"), Kmer("CAT")}, {true, 0.5f, 0.3f, 0.2f}, {1, 0, 0}, {0.5f, 0.3f, 0.2f}},
        {{Kmer("AAA"), Kmer("AAA")}, {true, 1, 1, 1}, {1 / 1.3125f, 0.25f / 1.3125f, 0.0625f / 1.3125f}, {1, 1, 1}},
        // Products that are all zero leave the row's own estimate in place.
        {{Kmer("CAT"), Kmer("CAT")}, {true, 0, 1, 0}, {1, 0, 0}, {0, 1, 0}},
        // One row: no transition to count, the given values stay.
        {{Kmer("CAT")}, {false, 0.1f, 0.8f, 0.1f}, {}, {0.1f, 0.8f, 0.1f}},
    };
    // With the flag false, the totals are replaced by the counted transitions. With it true, they
    // stay and act as priors. AAA to AAA matches a stay, a step and a skip, giving products 1,
    // 0.25 and 0.0625, which are divided by their sum 1.3125.
    for (const Case& c : cases) {
        const std::vector<float> rows = OneHotRows(c.states, 65, 1.0f);
        std::vector<float> dense;
        for (size_t t = 0; t < c.states.size(); ++t)
            dense.insert(dense.end(), rows.begin() + long(t * 65), rows.begin() + long(t * 65 + 64));
        Common::MatView<float> post, perEvent;
        post.view(dense.data(), int(c.states.size()), 64);
        // T holds stay, step and skip for each row. Each case checks only row 0, the first three
        // entries.
        std::vector<float> T(c.states.size() * 3, 0.0f);
        perEvent.view(T.data(), int(c.states.size()), 3, 3, 1);
        TransProbs trans = c.trans;
        BasecallNN::NNCaller::EstimateTransitionProbs(post, trans, perEvent);
        for (size_t j = 0; j < c.row.size(); ++j) EXPECT_NEAR(T[j], c.row[j], 1e-6) << j;
        EXPECT_FLOAT_EQ(trans.stay, c.global[0]);
        EXPECT_FLOAT_EQ(trans.step, c.global[1]);
        EXPECT_FLOAT_EQ(trans.skip, c.global[2]);
    }
}

TEST(RunnerCall, TransducerChunkDecodesWeightsAndCountsMoves) {
    // Row 1 (-1) carries only stay mass. ATG to GCA shifts two bases, hence its move of 2.
    const std::vector<int> path = {Kmer("CAT"), -1, Kmer("ATG"), Kmer("GCA")};
    Rig rig(65, true, OneHotRows(path, 65, 0.9f));
    rig.rows[65 + 64] = 1.0f;  // row 1: a pure stay
    auto events = UnitEvents(4);
    TransProbs trans{true, 0.5f, 0.5f, 0.0f};
    rig.runner->Call(events, nullptr, 4000.0f, trans, 1e-5f, 0, 4, true, true, false);
    const auto& r = rig.runner->result;
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(r.called.state, (std::vector<int>{Kmer("CAT"), Kmer("CAT"), Kmer("ATG"), Kmer("GCA")}));
    EXPECT_EQ(r.move, (std::vector<signed char>{1, 0, 1, 2}));
    EXPECT_EQ(r.weight.size(), 4u);
    // The weight is 1 minus the stay column: 1 - 0.1 for row 0, and 1 - 1 = 0 for the stay row.
    EXPECT_FLOAT_EQ(r.weight[0], 1.0f - 0.1f);
    EXPECT_FLOAT_EQ(r.weight[1], 0.0f);
    // Fractions of stays, steps and skips among the chunk's events; the priors are not used.
    EXPECT_FLOAT_EQ(trans.stay, 0.25f);
    // The moves {1, 0, 1, 2} give one 0, two 1s and one 2 among four events, so 0.25, 0.5 and
    // 0.25. The first row's move counts as a step.
    EXPECT_FLOAT_EQ(trans.step, 0.5f);
    EXPECT_FLOAT_EQ(trans.skip, 0.25f);
    EXPECT_EQ(r.labllen, 3);
    EXPECT_EQ(r.quality_data.size(), 4u * 12u);
    // The stay row carries the previous row's k-mer probabilities.
    EXPECT_GT(r.called.prob[1], 0.8f);
    EXPECT_TRUE(std::isfinite(r.score));
}

TEST(RunnerCall, BucketModelDecodesWithTheHmm) {
    const std::vector<int> path = StepWalk(12);
    Rig rig(65, false, OneHotRows(path, 65, 0.9f));
    auto events = UnitEvents(12);
    TransProbs trans;
    rig.runner->Call(events, nullptr, 4000.0f, trans, 1e-5f, 0, 12, true, true, true);
    const auto& r = rig.runner->result;
    ASSERT_EQ(events.size(), 12u);
    EXPECT_EQ(r.called.state, path);
    EXPECT_EQ(r.mp.state, path);
    EXPECT_EQ(r.weight.size(), 12u);
    // Every transition in a StepWalk shifts in one base, so step comes out near 1.
    EXPECT_NEAR(trans.step, 1.0f, 1e-3);
    EXPECT_NEAR(trans.stay + trans.step + trans.skip, 1.0f, 1e-5);

    // A chunk of one row keeps the given transitions instead of dividing zero by zero.
    Rig one(65, false, OneHotRows({Kmer("CAT")}, 65, 0.9f));
    auto single = UnitEvents(1);
    TransProbs given{false, 0.2f, 0.7f, 0.1f};
    one.runner->Call(single, nullptr, 4000.0f, given, 1e-5f, 0, 1, true, true, false);
    EXPECT_EQ(single.size(), 1u);
    EXPECT_FLOAT_EQ(given.step, 0.7f);
}

TEST(RunnerCall, UndecodableChunksFailWithoutAnError) {
    const float minusInf = -std::numeric_limits<float>::infinity();
    {
        // Every row a bucket row inside the range.
        Rig rig(65, false, OneHotRows({-1, -1, -1}, 65, 1.0f));
        auto events = UnitEvents(3);
        TransProbs trans;
        rig.runner->Call(events, nullptr, 4000.0f, trans, 1e-5f, 0, 3, true, true, false);
        EXPECT_EQ(events.size(), 0u);
        EXPECT_EQ(events.length.size(), 0u);
        // The chunk fails by leaving no events and a score of minus infinity, with no exception
        // thrown.
        EXPECT_EQ(rig.runner->result.score, minusInf);
    }
    for (bool transducer : {true, false}) {
        // An empty chunk.
        Rig rig(65, transducer, {});
        auto events = UnitEvents(0);
        TransProbs trans;
        rig.runner->Call(events, nullptr, 4000.0f, trans, 1e-5f, 0, 0, true, true, false);
        EXPECT_EQ(rig.runner->result.score, minusInf) << transducer;
    }
    {
        // A transducer row 0 without state mass.
        Rig rig(65, true, OneHotRows({-1, Kmer("CAT")}, 65, 1.0f));
        auto events = UnitEvents(2);
        TransProbs trans;
        rig.runner->Call(events, nullptr, 4000.0f, trans, 1e-5f, 0, 2, true, true, false);
        EXPECT_EQ(events.size(), 0u);
        EXPECT_EQ(rig.runner->result.score, minusInf);
    }
}

TEST(RunnerCall, RefusesWithMessages) {
    auto expectMessage = [](const std::function<void()>& call, const std::string& message) {
        EXPECT_EQ(ErrorOf<std::runtime_error>(call), message);
    };
    // 257 columns leave 256 states beside the stay column, and Call refuses that count.
    Rig transducer257(257, true, OneHotRows({Kmer("CATG")}, 257, 0.9f));
    expectMessage([&] {
        auto events = UnitEvents(1);
        TransProbs t;
        transducer257.runner->Call(events, nullptr, 4000.0f, t, 1e-5f, 0, 1, true, true, false);
    }, "Unsupported number of states: 256");
    Rig rig(65, false, OneHotRows({Kmer("CAT")}, 65, 0.9f));
    expectMessage([&] {
        auto events = UnitEvents(1);
        TransProbs t;
        // The second boolean is false, so the path would be taken without bucket removal, which
        // Call refuses.
        rig.runner->Call(events, nullptr, 4000.0f, t, 1e-5f, 0, 1, true, false, false);
    }, "Can only extract path from NN posteriors after bucket state removal.");

    Rig raw(65, false, OneHotRows(StepWalk(801), 65, 0.9f));
    // featureKind 2 makes the model raw: ScriptedRunner then uses one feature per sample and
    // returns (rows + stride - 1) / stride output rows.
    raw.model->featureKind = 2;
    raw.model->stride = 5;
    raw.model->windowOffsets = {0};
    std::vector<float> samples(4001, 1.0f);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 7);
    expectMessage([&] {
        auto events = UnitEvents(801);
        TransProbs t;
        raw.runner->Call(events, nullptr, 4000.0f, t, 1e-5f, 0, 801, true, true, false);
    }, "Trying to basecall with raw model, but no raw data provided.");
    expectMessage([&] {
        auto events = UnitEvents(800);
        TransProbs t;
        // 4001 samples at stride 5 give (4001 + 4) / 5 = 801 rows, so 800 events are refused,
        // while the same samples with 801 events run through below.
        raw.runner->Call(events, &samples, 4000.0f, t, 1e-5f, 0, 800, true, true, false);
    }, "Mismatch between size of raw data and event data: rawSamples.size() = 4001, events.size() = 800, eventStride = 5");
    auto events = UnitEvents(801);
    TransProbs t;
    raw.runner->Call(events, &samples, 4000.0f, t, 1e-5f, 0, 801, true, true, false);
    EXPECT_EQ(events.size(), 801u);
    // Each runner refuses the network entry point meant for the other kind of model.
    expectMessage([&] { raw.runner->RunNetwork({}, {}, {}); }, "Trying to run raw model with event data.");
    expectMessage([&] { rig.runner->RunNetworkRaw({}); }, "Trying to run event model with raw data.");
}

TEST(ShrinkPosteriors, RefusesAPosteriorNarrowerThanTheModelsOutput) {
    Rig rig(5, false, BucketRows(2, {}));
    // The posterior is viewed with 4 columns while the model outputs 5, so the shrink throws and
    // the events stay as they were.
    rig.runner->result.posterior.view(rig.rows.data(), 2, 4);
    auto events = UnitEvents(2);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { rig.runner->ShrinkPosteriors(events, 0, 2, true, 1e-5f); }), "Posterior has 4 columns, but the model's output size is 5.");
    EXPECT_EQ(events.size(), 2u);
}

TEST(RunNetwork, AnEmptyChunkAfterAFullOneLeavesAnEmptyResult) {
    // The 2D caller's order: a network run, then the posterior shrink.
    Rig rig(65, true, OneHotRows({Kmer("CAT"), Kmer("ATG"), Kmer("TGC")}, 65, 0.75f));
    auto events = UnitEvents(3);
    const std::vector<float> dwell(3, 0.001f);
    Common::VecView<float> mean, stdv, dwellView;
    mean.view(events.mean);
    stdv.view(events.stdv);
    dwellView.view(dwell);
    rig.runner->RunNetwork(mean, stdv, dwellView);
    rig.runner->ShrinkPosteriors(events, -1, -1, true, 1e-5f);
    ASSERT_EQ(rig.runner->result.weight.size(), 3u);

    // An empty run returns zero rows and clears the weights left by the three-row run. Shrinking
    // the empty events then yields no error text.
    EXPECT_EQ(rig.runner->RunNetwork({}, {}, {}).rows, 0);
    EXPECT_TRUE(rig.runner->result.weight.empty());
    auto none = UnitEvents(0);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { rig.runner->ShrinkPosteriors(none, -1, -1, true, 1e-5f); }), "");
}
