/*
 * Checks that the element-wise vector helpers accept an output that aliases an input, and that a
 * BLAS routine links and runs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/vector_math.h"

TEST(VectorMath, ElementWiseOpsAllowAliasing) {
    std::vector<float> a{1, 2, 3}, b{4, 5, 6};
    Common::vsAdd(3, a.data(), b.data(), a.data());
    EXPECT_EQ(a, (std::vector<float>{5, 7, 9}));
    // Here b is the output and also an input, so each element becomes 5*4, 7*5 and 9*6.
    Common::vsMul(3, a.data(), b.data(), b.data());
    EXPECT_EQ(b, (std::vector<float>{20, 35, 54}));
}

TEST(VectorMath, CblasIsLinked) {
    Common::SetMathThreadsOne();
    std::vector<float> x{1, -2, 3};
    EXPECT_FLOAT_EQ(cblas_sasum(3, x.data(), 1), 6.0f);
}
