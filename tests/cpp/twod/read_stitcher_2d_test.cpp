/*
 * Exercises ReadStitcher2D, which joins appended blocks of events and their states, averages the
 * blocks' stay/step/skip probabilities weighted by each block's event count, and keeps the first
 * non-null scaling it is given. The second test checks the error texts of Append and TrimBack, and
 * shows that a failing call has already changed the stitcher when it raises.
 */
#include "error_of.h"
#include "twod/read_stitcher_2d.h"

#include <gtest/gtest.h>

#include <cmath>

using Basecall2D::ReadStitcher2D;
using Basecall2D::TransProbs;

namespace {

// Means run first, first + 1, ..., so a stitched read built from blocks whose first values
// continue on has each mean equal to its event index.
Common::EventData<Deep> events(size_t n, float first = 0.0f) {
    Common::EventData<Deep> e;
    for (size_t i = 0; i < n; ++i) {
        e.mean.push_back(first + float(i));
        e.stdv.push_back(1.0f);
        e.start.push_back(i * 10);
        e.length.push_back(10);
    }
    return e;
}

}  // namespace

TEST(ReadStitcher2D, JoinsBlocksAndAveragesTransitionsByEvents) {
    ReadStitcher2D s;
    EXPECT_TRUE(s.Empty());
    const TransProbs none = s.TransitionProbs();
    EXPECT_TRUE(std::isnan(none.stay) && std::isnan(none.step) && std::isnan(none.skip));
    EXPECT_EQ(s.Scaling().scale, 1.0f);

    auto scale2 = std::make_shared<BasecallHMM::ScaleObj>();
    scale2->shift = 2.0f;
    auto scale3 = std::make_shared<BasecallHMM::ScaleObj>();
    scale3->shift = 3.0f;
    s.Append(events(100), std::vector<int>(100, 1), {0.1f, 0.8f, 0.1f}, nullptr);
    s.Append(events(50, 100.0f).ShallowCopy(), std::vector<int>(50, 2), {0.4f, 0.5f, 0.1f}, scale2);
    s.Append(events(0), {}, {0.9f, 0.0f, 0.1f}, scale3);  // weight 0: no effect
    EXPECT_EQ(s.NumEvents(), 150u);
    // Weighted by events: stay (100·0.1 + 50·0.4)/150 = 0.2 and step (100·0.8 + 50·0.5)/150 = 0.7;
    // the empty third block adds nothing.
    EXPECT_NEAR(s.TransitionProbs().stay, 0.2f, 1e-6);
    EXPECT_NEAR(s.TransitionProbs().step, 0.7f, 1e-6);
    EXPECT_EQ(s.Scaling().shift, 2.0f);  // first non-null scaling wins
    // Event 120 is event 20 of the second block, whose mean is 100 + 20 and whose state is 2.
    EXPECT_EQ(s.Evts().mean[120], 120.0f);
    EXPECT_EQ(s.States()[120], 2);

    s.Clear();
    EXPECT_TRUE(s.Empty());
    EXPECT_EQ(s.Scaling().shift, 0.0f);
}

TEST(ReadStitcher2D, CorruptionAndTrimErrors) {
    ReadStitcher2D s;
    EXPECT_EQ(ErrorOf([&] { s.Append(events(3), {1, 2}, {0.1f, 0.8f, 0.1f}, nullptr); }),
              "Data corruption in ReadStitcher2D.");
    EXPECT_EQ(s.NumEvents(), 3u);  // the block stays appended

    ReadStitcher2D t;
    t.Append(events(5), std::vector<int>(5, 0), {0.1f, 0.8f, 0.1f}, nullptr);
    t.Append(events(2), std::vector<int>(2, 0), {0.1f, 0.8f, 0.1f}, nullptr);
    t.TrimBack(0);
    EXPECT_EQ(t.NumEvents(), 7u);
    EXPECT_EQ(ErrorOf([&] { t.TrimBack(8); }), "ReadStitcher2D: Attemp to trim more events than currently stored.");
    EXPECT_EQ(ErrorOf([&] { t.TrimBack(-1); }).empty(), false);
    // Seven events are stored, so 3 passes the total check, but the last block holds only 2; the 3
    // events are already removed when this is raised.
    EXPECT_EQ(ErrorOf([&] { t.TrimBack(3); }), "Cannot trim more than size of previous chunk.");
    EXPECT_EQ(t.NumEvents(), 4u);  // already shortened when the error is raised
    ReadStitcher2D u;
    // An empty stitcher takes a zero trim without error.
    EXPECT_EQ(ErrorOf([&] { u.TrimBack(0); }), "");
    ReadStitcher2D v;
    v.Append(events(4), std::vector<int>(4, 0), {0.1f, 0.8f, 0.1f}, nullptr);
    v.TrimBack(3);
    EXPECT_EQ(v.NumEvents(), 1u);
    v.CheckSizes();
}
