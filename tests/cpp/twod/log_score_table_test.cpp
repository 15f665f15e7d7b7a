#include "twod/log_score_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/cpu_dispatch.h"
#include "twod/viterbi_2d.h"

namespace {

float value(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Both builds of the lookup against LogScore on the given values.
void expectLogScores(const std::vector<float>& p) {
    const auto& table = Basecall2D::LogScoreTable::Get();
    std::vector<int32_t> generic(p.size()), wide(p.size());
    Basecall2D::Kernels::Generic::log_scores(table, p.data(), int(p.size()), generic.data());
    if (Common::cpu_has_avx512()) Basecall2D::Kernels::Avx512::log_scores(table, p.data(), int(p.size()), wide.data());
    for (size_t i = 0; i < p.size(); ++i) {
        const int32_t want = Basecall2D::LogScore(p[i]);
        ASSERT_EQ(generic[i], want) << "value " << p[i] << " (bits " << bits(p[i]) << ")";
        if (Common::cpu_has_avx512()) {
            ASSERT_EQ(wide[i], want) << "value " << p[i] << " (bits " << bits(p[i]) << ")";
        }
    }
}

}  // namespace

TEST(LogScoreTable, EqualsLogScoreAtEveryStepAndBucketEdge) {
    // Where a lookup could go wrong: a few values either side of every
    // bucket boundary and of every step inside a bucket.
    const auto& table = Basecall2D::LogScoreTable::Get();
    std::vector<float> p;
    for (uint32_t b = 0; b < table.size; ++b) {
        const uint32_t start = (table.first + b) << Basecall2D::LogScoreTable::kShift;
        for (int d = -3; d <= 3; ++d) p.push_back(value(start + uint32_t(d)));
        const uint32_t step = table.entry[b] >> Basecall2D::LogScoreTable::kScoreBits;
        if (step <= Basecall2D::LogScoreTable::kOffsetMask)
            for (int d = -3; d <= 3; ++d) p.push_back(value(start + step + uint32_t(d)));
    }
    expectLogScores(p);
}

TEST(LogScoreTable, EqualsLogScoreOnASpreadOfValuesAndOutsideTheTable) {
    std::vector<float> p;
    for (uint32_t b = bits(1e-11f); b <= bits(1.5f); b += 9973) p.push_back(value(b));
    // Probabilities above 1 do not arise; a large one still goes through LogScore.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float x : {nan, -nan, -inf, 0.0f, -0.0f, -1.0f, 1e-45f, 1e-10f, std::nextafter(1e-10f, 1.0f),
                    std::nextafter(1e-10f, 0.0f), 1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), 2.0f,
                    1e30f, inf})
        p.push_back(x);
    expectLogScores(p);
    // Rows of every length around the sixteen-value steps.
    for (int n = 0; n < 40; ++n) expectLogScores(std::vector<float>(p.begin(), p.begin() + n));
}

TEST(LogScoreTable, VectorsAtTheFloorAndOneValueAbove) {
    // Posterior rows are mostly at or below the floor, which a vector of
    // sixteen takes at once; values that are not numbers count as the floor.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> low = {nan, -nan, -inf, 0.0f, -0.0f, -1.0f, 1e-45f, 1e-10f, std::nextafter(1e-10f, 0.0f)};
    std::vector<float> row(48);
    for (size_t i = 0; i < row.size(); ++i) row[i] = low[i % low.size()];
    expectLogScores(row);
    for (float above : {std::nextafter(1e-10f, 1.0f), 0.5f, 2.0f})
        for (size_t at = 0; at < 32; at += 5) {
            std::vector<float> one = row;
            one[at] = above;
            expectLogScores(one);
        }
}
