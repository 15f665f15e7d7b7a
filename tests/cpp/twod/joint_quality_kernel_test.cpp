// Both builds of the joint posterior kernel against plain loops over one path
// position at a time: products rescaled to sum to one, single-strand rows
// copied, and the base probabilities summed in state order. Every value must
// match bit for bit.

#include "twod/joint_quality_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/cpu_dispatch.h"
#include "common/mat_view.h"
#include "common/work_vector.h"
#include "decoding/quality_scorer.h"

namespace {

using Basecall2D::Kernels::JointRows;

// Holds the expected outputs for one path: posterior rows of N states laid end to end, then 4*k
// quality values per row.
struct Reference {
    std::vector<float> posteriors, quality;
};

template <int N>
Reference reference(const std::vector<const float*>& first, const std::vector<const float*>& second,
                    const std::vector<int32_t>& joint, int k) {
    const size_t n = first.size();
    Reference r;
    r.posteriors.resize(n * N);
    for (size_t i = 0; i < n; ++i) {
        float* row = r.posteriors.data() + i * N;
        // A nonzero joint flag takes the product of the two strands' rows; a zero flag copies the
        // first row alone, so the `ones` row passed as second is never read.
        for (int j = 0; j < N; ++j) row[j] = joint[i] ? first[i][j] * second[i][j] : first[i][j];
        if (!joint[i]) continue;
        float sum = 0.0f;
        for (int j = 0; j < N; ++j) sum += row[j];
        // A vanishing or non-finite sum leaves the raw product in place. In check, row 4 gives
        // 1e-25 * 1e-25, which underflows to a zero sum, and row 5 carries a NaN that makes the
        // sum NaN.
        if (sum < 1e-38f || !std::isfinite(sum)) continue;
        const float scale = 1.0f / sum;
        for (int j = 0; j < N; ++j) row[j] *= scale;
    }
    // In every call from the test, N equals 4^k (64 with k 3, up to 4096 with k 6).
    r.quality.resize(n * 4 * size_t(k));
    Common::MatView<float> post, out;
    post.view(r.posteriors.data(), int(n), N);
    out.view(r.quality.data(), int(n), 4 * k);
    // Quality comes from the scorer on the finished rows, so both kernels must agree with it
    // exactly.
    BasecallCommon::QualityScorer::GetQualityDataStatic(post, out);
    return r;
}

// Compares bytes rather than using ==, so a NaN must sit in the same place with the same bits, and
// 0 and -0 count as different.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

template <int N>
void check(int k) {
    // A fixed seed makes every failure repeat with the same tables and paths.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const int tableRows = 6;
    std::vector<float> tp(size_t(tableRows) * N), cp(size_t(tableRows) * N), ones(N, 1.0f);
    for (float& x : tp) x = u(rng) * u(rng);
    for (float& x : cp) x = u(rng);
    for (int j = 0; j < N; ++j) {
        tp[size_t(4 * N + j)] = 1e-25f;  // row 4: a product whose sum vanishes
        cp[size_t(4 * N + j)] = 1e-25f;
    }
    tp[size_t(5 * N + 3)] = std::nanf("");  // row 5: a product that is not a number
    // Path lengths around the lane count, with positions of both kinds.
    for (int n : {1, 3, 8, 13, 19}) {
        std::vector<const float*> first, second;
        std::vector<int32_t> joint;
        for (int i = 0; i < n; ++i) {
            const int t = int(rng() % tableRows), c = int(rng() % tableRows);
            // Positions 2, 7, 12 and 17 are single-strand, so n of 1 has none.
            const bool both = i % 5 != 2;
            // At positions 3 and 10, cp also serves as the first row, so cp is multiplied by
            // itself.
            first.push_back((i % 7 == 3 ? cp.data() : tp.data()) + size_t(t) * N);
            second.push_back(both ? cp.data() + size_t(c) * N : ones.data());
            joint.push_back(both ? -1 : 0);
        }
        const Reference want = reference<N>(first, second, joint, k);
        Common::WorkVector<float> scratch(size_t(Basecall2D::Kernels::joint_scratch_size<N>()));
        const JointRows rows{n, first.data(), second.data(), joint.data(), scratch.data()};
        for (bool avx2 : {false, true}) {
            if (avx2 && !Common::cpu_has_avx2_fma()) continue;
            // Filling with -1 makes any element the kernel skips fail the bit comparison.
            std::vector<float> quality(want.quality.size(), -1.0f), posteriors(want.posteriors.size(), -1.0f);
            if (avx2)
                Basecall2D::Kernels::Avx2::joint_quality<N>(rows, quality.data(), posteriors.data());
            else
                Basecall2D::Kernels::Generic::joint_quality<N>(rows, quality.data(), posteriors.data());
            EXPECT_TRUE(same_bits(posteriors, want.posteriors)) << N << " states, " << n << " rows, avx2 " << avx2;
            EXPECT_TRUE(same_bits(quality, want.quality)) << N << " states, " << n << " rows, avx2 " << avx2;
            // A null posterior output must still give the same quality.
            std::vector<float> qualityOnly(want.quality.size(), -1.0f);
            if (avx2)
                Basecall2D::Kernels::Avx2::joint_quality<N>(rows, qualityOnly.data(), nullptr);
            else
                Basecall2D::Kernels::Generic::joint_quality<N>(rows, qualityOnly.data(), nullptr);
            EXPECT_TRUE(same_bits(qualityOnly, want.quality));
        }
    }
}

}  // namespace

TEST(JointQualityKernel, MatchesPlainLoopsBitForBit) {
    check<64>(3);
    check<256>(4);
    check<1024>(5);
    check<4096>(6);
}
