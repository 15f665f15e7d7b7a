// The checked vector operations: results, and the exact message and order of
// every check.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "error_of.h"
#include "nn_engine/blas_ops.h"

namespace {

using Common::AlignedVector32;
using Common::MatView;
using Common::VecView;

// Returns a non-owning view of n floats starting at p and spaced by stride. A negative stride
// walks backwards, as y3rev does.
VecView<float> vec(const float* p, int n, int stride = 1) {
    VecView<float> v;
    v.view(p, n, stride);
    return v;
}

// The matrices are row-major: row i starts at p + i·cols, as the M35 check below confirms.
MatView<float> mat(const float* p, int rows, int cols) {
    MatView<float> m;
    m.view(p, rows, cols);
    return m;
}

TEST(BlasOps, Results) {
    // y += x·M with a 1 × 2 M gives 1 + 2·3 = 7 and 1 + 2·4 = 9. The starting 1s remain, which
    // shows the product is added, not stored.
    float y[2] = {1, 1}, x[1] = {2}, M[2] = {3, 4};
    VecView<float> yv = vec(y, 2);
    Common::matrixMultiplyAdd(yv, vec(x, 1), mat(M, 1, 2));
    EXPECT_EQ(y[0], 7);
    EXPECT_EQ(y[1], 9);

    // 3 x 5 matrix, x of 3: all five outputs overwritten.
    float M35[15], x3[3] = {1, -1, 2}, y5[5] = {9, 9, 9, 9, 9};
    for (int i = 0; i < 15; ++i) M35[i] = float(i);
    VecView<float> y5v = vec(y5, 5);
    // matrixMultiply overwrites: y[j] = Σ x[i]·M[i][j], with M's 3 rows matching x and its 5
    // columns matching y. The starting 9s must be gone.
    Common::matrixMultiply(y5v, vec(x3, 3), mat(M35, 3, 5));
    for (int j = 0; j < 5; ++j) EXPECT_EQ(y5[j], M35[j] - M35[5 + j] + 2 * M35[10 + j]);

    // Both vectors sum to 4 in absolute value. So a becomes 1/4 and 3/4, and b keeps its sign as
    // -1/4 and 3/4.
    float a[2] = {1, 3}, b[2] = {-1, 3};
    VecView<float> av = vec(a, 2), bv = vec(b, 2);
    Common::normalizeVector(av);
    Common::normalizeVector(bv);  // divides by the sum of absolute values
    EXPECT_EQ(a[0], 0.25f);
    EXPECT_EQ(a[1], 0.75f);
    EXPECT_EQ(b[0], -0.25f);
    EXPECT_EQ(b[1], 0.75f);

    float p[3] = {1, 2, 3}, q[3] = {2, 2, 2}, r[3] = {1, 0, -1};
    AlignedVector32 w{1, 10, 100};
    VecView<float> pv = vec(p, 3);
    // The three forms are y += w, y *= x and y += x·z. For the second multiply-add: 5 + 2·1 = 7,
    // 24 + 2·0 = 24, 106 + 2·(-1) = 104.
    Common::elementAdd(pv, w);             // 2 12 103
    Common::elementMultiply(pv, vec(q, 3));  // 4 24 206
    Common::elementMultiplyAdd(pv, vec(r, 3), w);  // 5 24 106
    Common::elementMultiplyAdd(pv, vec(q, 3), vec(r, 3));  // 7 24 104
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(p[1], 24);
    EXPECT_EQ(p[2], 104);

    // Zero-length operands must return without throwing. The test passes just by getting past
    // these calls.
    VecView<float> empty;
    AlignedVector32 none;
    Common::elementAdd(empty, none);
    Common::elementMultiplyAdd(empty, empty, empty);
}

TEST(BlasOps, ChecksAndMessages) {
    float buf[16] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    const float one[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    AlignedVector32 three(3, 1.0f), four(4, 1.0f);
    // y3s2 reads buf[0], buf[2] and buf[4]. y3rev starts at buf[2] and steps back to buf[0].
    VecView<float> y3 = vec(buf, 3), y4 = vec(buf, 4), y3s2 = vec(buf, 3, 2), y4s2 = vec(buf, 4, 2);
    VecView<float> y3rev = vec(buf + 2, 3, -1);
    MatView<float> out34 = mat(buf, 3, 4), out24 = mat(buf, 2, 4);
    // Each case has a label for the failure trace, a call, and the exact message. In "elementAdd
    // size before stride" both the size and the stride are wrong, so it shows which check runs
    // first.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"matrixMultiply y too short", [&] { Common::matrixMultiply(y3, vec(one, 3), mat(one, 3, 5)); },
         "Size mismatch error in matrixMultiply() function."},
        {"matrixMultiply x too long", [&] { Common::matrixMultiply(y4, vec(one, 4), mat(one, 3, 4)); },
         "Size mismatch error in matrixMultiply() function."},
        {"matrixMultiplyAdd", [&] { Common::matrixMultiplyAdd(y3, vec(one, 3), mat(one, 3, 4)); },
         "Size mismatch error in matrixMultiplyAdd() function."},
        {"matrix form rows", [&] { Common::matrixMultiply(out24, mat(one, 3, 2), mat(one, 2, 4)); },
         "Size mismatch error in matrixMultiply() function."},
        {"matrix form inner", [&] { Common::matrixMultiply(out34, mat(one, 3, 2), mat(one, 3, 4)); },
         "Size mismatch error in matrixMultiply() function."},
        {"elementAdd size before stride", [&] { Common::elementAdd(y3s2, four); },
         "Size mismatch error in elementAdd() function."},
        {"elementAdd stride", [&] { Common::elementAdd(y3s2, three); },
         "Non-unit stride used in elementAdd() function."},
        {"elementAdd reversed", [&] { Common::elementAdd(y3rev, three); },
         "Non-unit stride used in elementAdd() function."},
        {"elementMultiply size", [&] { Common::elementMultiply(y3, vec(one, 4)); },
         "Size mismatch error in elementMultiply() function."},
        {"elementMultiply stride of x", [&] { Common::elementMultiply(y3, vec(one, 3, 2)); },
         "Non-unit stride used in elementMultiply() function."},
        {"elementMultiplyAdd weights size", [&] { Common::elementMultiplyAdd(y3, vec(one, 3), four); },
         "Size mismatch error in elementAddMultiply() function."},
        {"elementMultiplyAdd stride of y", [&] { Common::elementMultiplyAdd(y3s2, vec(one, 3), three); },
         "Non-unit stride used in elementAddMultiply() function."},
        {"three-vector size", [&] { Common::elementMultiplyAdd(y3, vec(one, 3), vec(one, 2)); },
         "Size mismatch error in elementAddMultiply() function."},
        {"three-vector stride of z", [&] { Common::elementMultiplyAdd(y4, vec(one, 4), y4s2); },
         "Non-unit stride used in elementAddMultiply() function."},
        {"normalizeVector", [&] { Common::normalizeVector(y3s2); },
         "Non-unit stride used in normalizeVector() function."},
    };
    // << c.what tags a failure with the case that produced it.
    for (const Case& c : cases) EXPECT_EQ(ErrorOf<std::runtime_error>(c.call), c.message) << c.what;
    for (float v : buf) EXPECT_EQ(v, 5.0f);  // checks run before anything is written
}

}  // namespace
