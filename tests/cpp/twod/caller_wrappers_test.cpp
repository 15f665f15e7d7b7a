#include "twod/caller_wrappers.h"

#include <gtest/gtest.h>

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

TEST(HMMCallerWrapper, FailedCallGivesUniformPosteriorsAndKeepsTheStartingValues) {
    auto w = wrapper();
    std::vector<int> path;
    Common::EventData<Deep> events = HmmTest::simulate(model(), 100, 0.0f, 1.0f, path, 6);
    // One level throughout: the decode is all stays, far too few bases for
    // the events, and the call is refused.
    for (auto& m : events.mean) m = model().level[7];
    Common::EventData<Shallow> view = events.ShallowCopy();
    Common::LogSource log("test");
    w->Call(view, log);
    ASSERT_EQ(w->posteriors.rows, 100);
    for (int i = 0; i < 100; i += 33)
        for (int s = 0; s < 1024; s += 101) EXPECT_EQ(w->posteriors(i, s), 1.0f / 1024);
    EXPECT_EQ(w->scaling.shift, 0.0f);
    EXPECT_EQ(w->scaling.scale, 1.0f);
    EXPECT_EQ(w->transition_probs, (std::vector<float>{0.1f, 0.8f, 0.09f, 0.01f}));
}
