#include "twod/caller_wrappers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/text_utils.h"
#include "error_of.h"
#include "hmm/sim_model.h"

namespace {

const HmmTest::Model& model() {
    static const HmmTest::Model m = HmmTest::make_model(1024, 5);
    return m;
}

std::shared_ptr<Basecall2D::HMMCallerWrapper> wrapper() {
    const HmmTest::Model& m = model();
    auto hmm = std::make_shared<BasecallHMM::HMMCallerScaled>(m.view(m.level), m.view(m.sigma), m.view(m.noise),
                                                              m.view(m.lambda), 0.0f, 0.0f);
    return std::make_shared<Basecall2D::HMMCallerWrapper>(hmm, BasecallHMM::ScaleObj{},
                                                          std::vector<float>{0.1f, 0.8f, 0.09f, 0.01f}, 2);
}

}  // namespace

TEST(HMMCallerWrapper, ChunksCarryTheRescalingForward) {
    auto w = wrapper();
    std::vector<int> path;
    const Common::EventData<Deep> events = HmmTest::simulate(model(), 300, 1.0f, 1.02f, path, 4);
    Common::LogSource log("test");
    Common::EventData<Shallow> first = events.ShallowCopy().Slice(0, 150), second = events.ShallowCopy().Slice(150, 150);
    w->Call(first, log);
    ASSERT_EQ(w->posteriors.rows, 150);
    ASSERT_EQ(w->posteriors.cols, 1024);
    EXPECT_EQ(w->weights.size(), 150u);
    EXPECT_EQ(first.size(), 150u);  // the chunk's views are left as they were
    const BasecallHMM::ScaleObj afterFirst = w->scaling;
    EXPECT_NE(afterFirst.shift, 0.0f);
    EXPECT_NE(w->transition_probs[0], 0.1f);
    w->Call(second, log);
    EXPECT_NE(w->scaling.shift, afterFirst.shift);  // re-estimated from where the first chunk left it
    int agree = 0;
    for (int i = 0; i < 150; ++i) {
        const float* row = w->posteriors.data + i * w->posteriors.rowStride;
        agree += int(std::max_element(row, row + 1024) - row) == path[size_t(150 + i)];
    }
    EXPECT_GT(agree, 100);
}

TEST(HMMCallerWrapper, FailedForwardBackwardGivesUniformPosteriors) {
    auto w = wrapper();
    // A negative slip drives the backward sums below zero, and the pass fails.
    w->transition_probs = {0.1f, 0.8f, 0.09f, -0.5f};
    std::vector<int> path;
    Common::EventData<Deep> events = HmmTest::simulate(model(), 100, 0.0f, 1.0f, path, 6);
    Common::EventData<Shallow> view = events.ShallowCopy();
    Common::LogSource log("test");
    w->Call(view, log);
    ASSERT_EQ(w->posteriors.rows, 100);
    for (int i = 0; i < 100; i += 33)
        for (int s = 0; s < 1024; s += 101) EXPECT_EQ(w->posteriors(i, s), 1.0f / 1024);
    EXPECT_EQ(w->weights, std::vector<float>(100, 1.0f));
    EXPECT_EQ(view.size(), 100u);
}

TEST(HMMCallerWrapper, PathThe1DCallWouldRefuseStillGivesItsPosteriors) {
    auto w = wrapper();
    std::vector<int> path;
    Common::EventData<Deep> events = HmmTest::simulate(model(), 100, 0.0f, 1.0f, path, 6);
    // One level throughout: the decoded path is all stays, far too few bases
    // for a 1D call, but the posteriors are sound evidence for the 2D call.
    for (auto& m : events.mean) m = model().level[7];
    Common::EventData<Shallow> view = events.ShallowCopy();
    Common::LogSource log("test");
    w->Call(view, log);
    ASSERT_EQ(w->posteriors.rows, 100);
    EXPECT_EQ(w->weights.size(), 100u);
    for (int i = 0; i < 100; i += 33) {
        double sum = 0.0;
        for (int s = 0; s < 1024; ++s) sum += w->posteriors(i, s);
        EXPECT_NEAR(sum, 1.0, 1e-3);
        EXPECT_GT(*std::max_element(&w->posteriors(i, 0), &w->posteriors(i, 0) + 1024), 10.0f / 1024);
    }
    EXPECT_NE(w->transition_probs, (std::vector<float>{0.1f, 0.8f, 0.09f, 0.01f}));  // re-estimated
}

#include "nn/nn_caller.h"
#include "twod/basecaller_2d_module.h"

namespace {

std::shared_ptr<BasecallNN::NNCaller> network() {
    return BasecallNN::NNCaller::from_file(std::string(BRENNVIK_TEST_DATA) + "/nn/mivora_event_gru.json", "CBLAS");
}

// A module in network mode, for its caller set-up. It refuses networks
// whose states the score matrix cannot serve, and the test network has one
// state: it is built with a copy that claims 1024 (MakeCaller uses the
// network of the record it is given).
std::unique_ptr<Modules::Basecaller2D> networkModule() {
    const auto net = network();
    net->outputSize = 1025;
    static const std::vector<int> table(64 * 64, -100);
    Framework::DataBlock s;
    s["channels"] = std::make_shared<std::vector<int>>(std::vector<int>{1});
    Common::MatView<int> view;
    view.view(table.data(), 64, 64, 64, 1);
    s["score_matrix"] = view;
    for (const char* key : {"gap_penalty", "start_end_penalty", "band_size"}) s[key] = 5;
    s["chunksize"] = 100;
    s["overlap"] = 10;
    s["qscore_adjuster_intercept"] = 0.0f;
    s["qscore_adjuster_slope"] = 1.0f;
    s["use_neural_network"] = true;
    s["network_template"] = net;
    s["network_complement"] = net;
    s["rel_skip_prob"] = 0.3f;
    return std::make_unique<Modules::Basecaller2D>(s);
}

}  // namespace

TEST(NNCallerWrapper, RowsOfStatePosteriorsAndOneWeightPerEvent) {
    const auto net = network();
    auto module = networkModule();
    Modules::NN1DCallerInitData init{net, {0.2f, 0.6f, 0.2f}, 0.3f};
    auto caller = module->MakeCaller(init);
    ASSERT_FALSE(caller->transducer);
    EXPECT_EQ(caller->num_states, net->outputSize - 1);
    // A network that is not a transducer: skip / (step + skip) of the strand.
    EXPECT_EQ(caller->transition_probs[0], 0.2f);
    EXPECT_EQ(caller->transition_probs[1], 0.0f);
    EXPECT_FLOAT_EQ(caller->transition_probs[2], 0.25f);

    // The module hands over the sampling rate of the last block it accepted.
    caller = std::make_shared<Basecall2D::NNCallerWrapper>(net->NewRunnerOverload(net, 0), caller->transition_probs,
                                                           4000.0f);
    std::vector<int> path;
    const Common::EventData<Deep> events = HmmTest::simulate(model(), 40, 0.0f, 1.0f, path, 8);
    Common::EventData<Shallow> view = events.ShallowCopy();
    Common::LogSource log("test");
    caller->Call(view, log);
    ASSERT_EQ(caller->posteriors.rows, 40);
    ASSERT_EQ(caller->posteriors.cols, caller->num_states);
    ASSERT_EQ(caller->weights.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        float sum = 0.0f;
        for (int s = 0; s < caller->num_states; ++s) sum += caller->posteriors(i, s);
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
        EXPECT_GT(caller->weights[size_t(i)], 0.0f);
        EXPECT_LE(caller->weights[size_t(i)], 1.0f + 1e-6f);
    }
    EXPECT_EQ(view.size(), 40u);
}

TEST(NNCallerWrapper, FeaturesThatAreNotNumbersGiveUniformPosteriors) {
    const auto net = network();
    std::vector<int> path;
    const Common::EventData<Deep> events = HmmTest::simulate(model(), 40, 0.0f, 1.0f, path, 8);
    // Levels at the float range overflow the standardisation's sums.
    Common::EventData<Deep> huge = events;
    for (auto& m : huge.mean) m = std::numeric_limits<float>::max();
    const auto wrapper = [&](float samplingRate) {
        return std::make_shared<Basecall2D::NNCallerWrapper>(net->NewRunnerOverload(net, 0),
                                                             std::vector<float>{0.2f, 0.0f, 0.25f}, samplingRate);
    };
    const auto caller = wrapper(4000.0f);
    Common::LogSource log("test");
    const auto call = [&](Basecall2D::NNCallerWrapper& w, const Common::EventData<Deep>& chunk) {
        Common::EventData<Shallow> view = chunk.ShallowCopy();
        w.Call(view, log);
    };
    call(*caller, huge);
    EXPECT_TRUE(caller->uniform_posteriors);
    ASSERT_EQ(caller->posteriors.rows, 40);
    ASSERT_EQ(caller->posteriors.cols, caller->num_states);
    for (int i = 0; i < 40; ++i)
        for (int s = 0; s < caller->num_states; ++s)
            ASSERT_EQ(caller->posteriors(i, s), 1.0f / float(caller->num_states));
    EXPECT_EQ(caller->weights, std::vector<float>(40, 1.0f));
    // A rate by which no dwell is a number of seconds is refused by the
    // read's own rule, as pass_data refuses it.
    for (const float rate : {0.0f, -4000.0f, std::numeric_limits<float>::infinity()})
        EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { call(*wrapper(rate), events); }),
                  "Field 'sampling_rate' must be a positive finite number, not " + Common::Sprintf("%g", rate) + ".");
    // The next chunk of sound events is the network's again.
    call(*caller, events);
    EXPECT_FALSE(caller->uniform_posteriors);
    EXPECT_NE(caller->weights, std::vector<float>(40, 1.0f));
}
