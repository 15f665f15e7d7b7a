/*
 * Exercises CallResult in its owning (Deep) and viewing (Shallow) forms: columns of weights,
 * moves, called and most-probable states with probabilities, quality rows, a score and a label
 * length. make_result sizes a deep result from a posterior view and fills every column with
 * index-derived values, so slices and copies can be traced by value. The tests cover resizing from
 * the posterior, move assignment, Clear and swap, slicing with its bound checks, filling
 * most-probable states from posteriors, and MatViewWithData copies.
 */
#include "decoding/call_result.h"

#include "decoding/test_helpers.h"
#include "error_of.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

using BasecallCommon::CallResult;
using BasecallCommon::MatViewWithData;

namespace {

// A result of n events with labllen k whose columns hold recognisable values.
CallResult<Deep> make_result(int n, int k, std::vector<float>* posterior = nullptr, int states = 3) {
    CallResult<Deep> r(k);
    // With a caller vector, the posterior views n rows of `states` zeros that the caller owns.
    if (posterior != nullptr) {
        posterior->assign(size_t(n * states), 0.0f);
        r.posterior.view(posterior->data(), n, states);
    } else {
        r.posterior.rows = n;  // sizes only; no data
    }
    r.ResizeFromPosterior();
    // The view is reset after sizing, so a result made without posterior storage keeps no view.
    // Its Slice then does its own bound checks (see SliceViewsAndErrors).
    if (posterior == nullptr) r.posterior = Common::MatView<float>();
    for (int i = 0; i < n; ++i) {
        r.weight[i] = float(i) + 0.5f;
        r.move[i] = static_cast<signed char>(i % 3);
        r.called.state[i] = 10 + i;
        r.called.prob[i] = 0.1f * float(i);
        r.mp.state[i] = 20 + i;
        r.mp.prob[i] = 0.2f * float(i);
    }
    // Quality holds 4k values per row, so row i begins at value 4k·i. For example, with k 6, row 1
    // begins at 24.
    std::iota(r.quality_data.begin(), r.quality_data.end(), 0.0f);
    r.score = -3.5f;
    return r;
}

}  // namespace

TEST(CallResult, ConstructionResizeAndMove) {
    CallResult<Deep> r(6);
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.score, 0.0f);
    EXPECT_EQ(r.labllen, 6);
    EXPECT_EQ(r.posterior.data, nullptr);
    EXPECT_EQ(r.posterior.rows, 0);

    CallResult<Deep> a = make_result(10, 5);
    std::vector<float> post(4 * 3);
    a.posterior.view(post.data(), 4, 3);
    // A result of 10 rows resized from a 4-row posterior keeps the first rows' values
    // (called.state[3] stays 13). Its quality shrinks to 4 rows × 4 × 5.
    a.ResizeFromPosterior();
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(a.mp.size(), 4u);
    EXPECT_EQ(a.quality_data.size(), 4u * 4 * 5);
    EXPECT_EQ(a.called.state[3], 13);

    CallResult<Deep> b(3);
    // A moved-from Deep result has empty columns but keeps its score and labllen.
    b = std::move(a);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(b.labllen, 5);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_TRUE(a.quality_data.empty());
    EXPECT_EQ(a.score, -3.5f);
    EXPECT_EQ(a.labllen, 5);

    // Moving a viewing result copies its views: the source still views its storage.
    CallResult<Shallow> views = b.ShallowCopy(), moved(5);
    // Moving a Shallow result leaves the source's views in place, so both still report 4 rows.
    moved = std::move(views);
    EXPECT_EQ(moved.size(), 4u);
    EXPECT_EQ(views.size(), 4u);
    EXPECT_EQ(views.quality_data.size, 4 * 4 * 5);

    // A posterior of zero rows resizes the result to empty, quality included.
    a.posterior.view(post.data(), 0, 3);
    b.posterior = a.posterior;
    b.ResizeFromPosterior();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(b.quality_data.empty());
}

TEST(CallResult, ClearSwapAndCopies) {
    CallResult<Deep> a = make_result(3, 5), b = make_result(5, 6);
    // Clear empties the columns but leaves score and labllen as they were.
    a.Clear();
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.score, -3.5f);
    EXPECT_EQ(a.labllen, 5);
    swap(a, b);
    EXPECT_EQ(a.size(), 5u);
    EXPECT_EQ(a.labllen, 6);
    EXPECT_EQ(b.labllen, 5);

    // Rows 1..3 of a k 6 result: called.state is 10+i, moves are i%3, and quality starts at 4·6·1
    // = 24.
    CallResult<Shallow> s = a.Slice(1, 3);
    CallResult<Deep> d = s.DeepCopy();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.called.state, (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(d.move, (std::vector<signed char>{1, 2, 0}));
    EXPECT_EQ(d.quality_data.size(), 3u * 24);
    EXPECT_EQ(d.quality_data[0], 24.0f);
    EXPECT_EQ(d.labllen, 6);
    EXPECT_EQ(d.score, -3.5f);
}

TEST(CallResult, SliceViewsAndErrors) {
    std::vector<float> post;
    CallResult<Deep> r = make_result(4, 5, &post);
    CallResult<Shallow> s = r.Slice(1, 2);
    // Row 1 with k 5 begins 20 floats into quality, and two rows span 40. With 3 posterior states,
    // row 1 begins 3 floats into post.
    EXPECT_EQ(s.quality_data.data, r.quality_data.data() + 20);
    EXPECT_EQ(s.quality_data.size, 40);
    EXPECT_EQ(s.posterior.data, post.data() + 3);
    EXPECT_EQ(s.posterior.rows, 2);
    EXPECT_EQ(r.Slice(0, 4).size(), 4u);
    // A zero-length slice at the end is allowed and empty.
    EXPECT_EQ(r.Slice(4, 0).size(), 0u);
    // With a posterior, a negative start is refused by the MatView submatrix check. Without one,
    // Slice refuses it with its own messages below.
    EXPECT_EQ(ErrorOf([&] { r.Slice(-1, 2); }).rfind("MatView submatrix cannot access wider memory", 0), 0u);

    CallResult<Deep> nopost = make_result(4, 5);
    // Start 2 plus length 3 passes the 4 rows.
    EXPECT_EQ(ErrorOf([&] { nopost.Slice(2, 3); }), "Slice out of bounds.");
    EXPECT_EQ(ErrorOf([&] { nopost.Slice(-1, 2); }), "Slice cannot have negative start value -1.");
    EXPECT_EQ(ErrorOf([&] { nopost.Slice(0, -1); }), "Slice length cannot have negative value -1.");

    // A Shallow result shrinks its views and cannot grow them.
    CallResult<Shallow> sh = nopost.ShallowCopy();
    std::vector<float> two(2 * 3);
    sh.posterior.view(two.data(), 2, 3);
    // A 2-row posterior shrinks the Shallow views to 2 rows, and quality to 2 × 20.
    sh.ResizeFromPosterior();
    EXPECT_EQ(sh.size(), 2u);
    EXPECT_EQ(sh.quality_data.size, 2 * 20);
    std::vector<float> big(6 * 3);
    sh.posterior.view(big.data(), 6, 3);
    // Six rows exceed the four the views were taken over.
    EXPECT_EQ(ErrorOf([&] { sh.ResizeFromPosterior(); }), "Cannot enlarge VecView");
}

TEST(CallResult, FillMpFromPosterior) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Row 0 ties at 0.5 in columns 1 and 2, and the first is kept. In row 1 the expected state is
    // column 0 with a NaN probability, so a leading NaN is not displaced by the 1.0.
    std::vector<float> post = {0.2f, 0.5f, 0.5f, nan, 1.0f, 0.0f, 0.1f, 0.0f, 0.9f};
    CallResult<Deep> r(3);
    r.posterior.view(post.data(), 3, 3);
    r.ResizeFromPosterior();
    r.FillMpFromPosterior();
    EXPECT_EQ(r.mp.state, (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(r.mp.prob[0], 0.5f);
    EXPECT_TRUE(std::isnan(r.mp.prob[1]));
    EXPECT_EQ(r.mp.prob[2], 0.9f);

    // Through a Shallow result the values land in the viewed storage.
    CallResult<Shallow> s = r.ShallowCopy();
    // The deep vectors are overwritten first, so the check shows that the shallow fill wrote
    // through its views into r.
    r.mp.state.assign(3, -1);
    s.FillMpFromPosterior();
    EXPECT_EQ(r.mp.state, (std::vector<int>{1, 0, 2}));

    // Three rows with null data are refused.
    r.posterior.data = nullptr;
    EXPECT_EQ(ErrorOf([&] { r.FillMpFromPosterior(); }), "Cannot view nullptr with size > 0");
}

TEST(MatViewWithData, ShapesCopiesAndErrors) {
    // Zero columns give empty storage and a row stride of 1, since strides may not be zero. Zero
    // rows with 12 columns still give row stride 12.
    MatViewWithData a(3, 0);
    EXPECT_TRUE(a.storage.empty());
    EXPECT_EQ(a.view.rows, 3);
    EXPECT_EQ(a.view.rowStride, 1);
    MatViewWithData b(0, 12);
    EXPECT_EQ(b.view.rowStride, 12);

    auto* src = new MatViewWithData(2, 2);
    src->storage[3] = 7.0f;
    // The source is freed after copying, so the copy must view its own storage. Self-assignment
    // must leave that view pointing there too.
    MatViewWithData copy(*src);
    delete src;
    EXPECT_EQ(copy.view(1, 1), 7.0f);
    EXPECT_EQ(copy.view.data, copy.storage.data());
    copy = copy;
    EXPECT_EQ(copy.view.data, copy.storage.data());

    // -1 rows by 0 columns fails the view's shape check. -1 by 3 is expected to throw bad_alloc
    // instead.
    EXPECT_EQ(ErrorOf([] { MatViewWithData(-1, 0); }), "Lengths (-1,0) must be >= 0, and strides (1,1) cannot be zero.");
    EXPECT_THROW(MatViewWithData(-1, 3), std::bad_alloc);
}
