/*
 * Tests QualityScorer, whose indicator matrix maps each k-mer state to the base at each of its k
 * positions. GetQualityData multiplies posterior rows by it, giving 4k base probabilities per row.
 * Initialize takes k from the state count and pads rows to a stride, 16 for 64 states and 24 for
 * 1024. GetQualityData needs dense row-major inputs of matching size, while GetQualityDataStatic
 * loops over any strides and fails at the first missing row.
 */
#include "decoding/quality_scorer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "decoding/test_helpers.h"
#include "error_of.h"

using BasecallCommon::QualityScorer;

TEST(QualityScorer, IndicatorMatrixLayout) {
    QualityScorer q;
    // A state count outside the supported sizes is refused. Zero gives an empty scorer.
    EXPECT_EQ(ErrorOf([&] { q.Initialize(100); }), "Unsupported number of states.");
    q.Initialize(0);
    EXPECT_EQ(q.k, 0);
    EXPECT_EQ(q.row_stride, 0);
    EXPECT_TRUE(q.matrix.empty());

    q.Initialize(64);
    ASSERT_EQ(q.matrix.size(), 64u * 16);
    // The matrix storage is aligned to 32 bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q.matrix.data()) % 32, 0u);
    // Lists the columns of state s's row that hold 1.
    auto ones = [&](int s) {
        std::vector<int> cols;
        for (int c = 0; c < q.row_stride; ++c)
            if (q.matrix[size_t(s * q.row_stride + c)] == 1.0f) cols.push_back(c);
        return cols;
    };
    EXPECT_EQ(ones(0), (std::vector<int>{0, 4, 8}));    // AAA
    // CGT is 1·16 + 2·4 + 3 = 27. Column 4·block + base gives T at 3 in block 0, G at 6 and C at
    // 9, so block 0 holds the last base.
    EXPECT_EQ(ones(27), (std::vector<int>{3, 6, 9}));   // CGT
    // Pad columns 12..15 are zero in every row.
    float pad = 0.0f;
    for (int s = 0; s < 64; ++s)
        for (int c = 12; c < 16; ++c) pad += q.matrix[size_t(s * 16 + c)];
    EXPECT_EQ(pad, 0.0f);

    q.Initialize(1024);
    EXPECT_EQ(q.row_stride, 24);
    // With k 5, every row checked holds exactly five ones in its 20 used columns.
    for (int s : {0, 511, 1023}) {
        float sum = 0.0f;
        for (int c = 0; c < 20; ++c) sum += q.matrix[size_t(s * 24 + c)];
        EXPECT_EQ(sum, 5.0f);
    }
}

TEST(QualityScorer, OneHotAndUniformPosteriors) {
    // Row 0 one-hot at CGT, row 1 uniform; out rows are 16 wide so the pad
    // columns beyond 4k must be left untouched by the product.
    std::vector<float> post(2 * 64, 0.0f);
    // Row 0 is one-hot at state 27. In the uniform row, each base gets 16 of the 64 states at each
    // position: 16/64 = 0.25.
    post[27] = 1.0f;
    for (int s = 0; s < 64; ++s) post[size_t(64 + s)] = 1.0f / 64;
    Common::MatView<float> pv;
    pv.view(post.data(), 2, 64);

    const std::vector<float> expectOneHot = {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0};
    QualityScorer q;
    q.Initialize(64);
    std::vector<float> out(2 * 16, -7.0f);
    Common::MatView<float> ov;
    // Output row stride 16 with 12 columns, so the product must not touch the -7 pads.
    ov.view(out.data(), 2, 12, 16, 1);
    q.GetQualityData(pv, ov);
    for (int c = 0; c < 12; ++c) {
        EXPECT_FLOAT_EQ(out[size_t(c)], expectOneHot[size_t(c)]);
        EXPECT_FLOAT_EQ(out[size_t(16 + c)], 0.25f);
    }
    EXPECT_EQ(out[12], -7.0f);

    // The loop version agrees, with any strides (out written column-major here).
    std::vector<float> outT(12 * 2, -7.0f);
    Common::MatView<float> ovT;
    // Row stride 1 and column stride 2, so element (r, c) sits at r + 2c.
    ovT.view(outT.data(), 2, 12, 1, 2);
    QualityScorer::GetQualityDataStatic(pv, ovT);
    for (int c = 0; c < 12; ++c) {
        EXPECT_FLOAT_EQ(outT[size_t(2 * c)], expectOneHot[size_t(c)]);
        EXPECT_FLOAT_EQ(outT[size_t(2 * c + 1)], 0.25f);
    }
}

TEST(QualityScorer, Errors) {
    QualityScorer q;
    q.Initialize(64);
    std::vector<float> post(3 * 64, 0.0f), out(3 * 13, 0.0f);
    Common::MatView<float> pv, ov;
    // Row stride 32 is below the 64 columns, so the posterior is not dense.
    pv.view(post.data(), 3, 64, 32, 1);
    ov.view(out.data(), 3, 12);
    EXPECT_EQ(ErrorOf([&] { q.GetQualityData(pv, ov); }),
              "Posteriors must be dense and row-major for GetQualityData() function.");
    pv.view(post.data(), 3, 64);
    // A column stride of 2 makes the output not dense.
    ov.view(out.data(), 3, 12, 12, 2);
    EXPECT_EQ(ErrorOf([&] { q.GetQualityData(pv, ov); }),
              "Data must be dense and row-major for GetQualityData() function.");
    ov.view(out.data(), 3, 13);
    EXPECT_EQ(ErrorOf([&] { q.GetQualityData(pv, ov); }), "Size mismatch in GetQualityData() function.");
    QualityScorer empty;
    // An empty scorer expects zero output columns, so 12 mismatches.
    empty.Initialize(0);
    ov.view(out.data(), 3, 12);
    EXPECT_EQ(ErrorOf([&] { empty.GetQualityData(pv, ov); }), "Size mismatch in GetQualityData() function.");

    // The loop version writes the rows it can before running out of posteriors.
    std::vector<float> post2(2 * 64, 1.0f / 64);
    pv.view(post2.data(), 2, 64);
    std::fill(out.begin(), out.end(), -1.0f);
    ov.view(out.data(), 3, 12);
    // Rows 0 and 1 are written, out[23] being row 1's last column, before row 2 finds no
    // posterior. out[24] keeps -1.
    EXPECT_EQ(ErrorOf([&] { QualityScorer::GetQualityDataStatic(pv, ov); }), "row index out of bounds.");
    EXPECT_FLOAT_EQ(out[12 + 11], 0.25f);
    EXPECT_EQ(out[24], -1.0f);
}

TEST(QScoreToQChar, RoundingCapAndErrorProbability) {
    struct Case {
        float q;
        int code;
    };
    // The code is 33 plus the qscore rounded half away from zero (2.5 → 36, -2.5 → 30, -0.4 → 33).
    // It is capped at 126, which 92.6 already reaches.
    for (const Case& c : std::vector<Case>{{20.0f, 53}, {2.5f, 36}, {-2.5f, 30}, {1.0f, 34}, {93.0f, 126},
                                           {100.0f, 126}, {-0.4f, 33}, {92.6f, 126}, {1e30f, 126}}) {
        EXPECT_EQ(int(Common::qscore_to_qchar(c.q, nullptr)), c.code) << c.q;
    }
    float err = 0.0f;
    // The error probability is 10^(-q/10): 0.01 at 20 and 1 at 0.
    Common::qscore_to_qchar(20.0f, &err);
    EXPECT_EQ(err, 0.01f);
    Common::qscore_to_qchar(0.0f, &err);
    EXPECT_EQ(err, 1.0f);
}
