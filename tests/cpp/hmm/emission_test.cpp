// Model emissions against the densities they stand for, and posterior
// emissions' checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "hmm/emission_model.h"
#include "common/cpu_dispatch.h"
#include "error_of.h"
#include "hmm/kernels.h"
#include "hmm/post_emission.h"
#include "hmm/spread_floor.h"
#include "sim_model.h"

using namespace BasecallHMM;

namespace {

// Wraps v in a VecView through VecView::view, the argument form taken by make_emission,
// AddModelNoise and SetEvents.
Common::VecView<float> view(const std::vector<float>& v) {
    Common::VecView<float> out;
    out.view(v);
    return out;
}

}  // namespace

// Each state's expected log emission is a normal log density of the event mean (mean
// level*scale+shift, deviation sigma*var) plus an inverse Gaussian log density of the event spread
// (mean noise*scale_sd, shape lambda*var_sd), floored at -100. Both model sizes and both events
// are checked in log and probability space.
TEST(Emission, ValuesMatchNormalAndInverseGaussianDensities) {
    for (int N : {1024, 4096}) {
        const HmmTest::Model m = HmmTest::make_model(N, 3);
        const float shift = 4.0f, scale = 1.1f, var = 1.3f, scale_sd = 0.9f, var_sd = 1.2f;
        auto em = EmissionBase<float>::make_emission(view(m.level), view(m.sigma), shift, scale, var);
        em->AddModelNoise(view(m.noise), view(m.lambda), scale_sd, var_sd, 0.0f);
        EXPECT_TRUE(em->UseNoise());
        const std::vector<float> means = {80.0f, 101.5f}, stdvs = {1.1f, 0.7f};
        em->SetEvents(view(means), view(stdvs));
        ASSERT_EQ(em->event_count, 2);
        // lv views N of the 2N floats with stride 2, and results are read back from lg[2i], so a
        // kernel that ignored the stride would fail.
        std::vector<float> lg(size_t(2) * N), pr(N);  // log space through a stride of 2
        Common::VecView<float> lv, pv;
        lv.view(lg.data(), N, 2);
        pv.view(pr);
        for (int e = 0; e < 2; ++e) {
            em->GetEmissions(e, lv, Common::LOG_SPACE);
            em->GetEmissions(e, pv, Common::PROB_SPACE);
            for (int i = 0; i < N; ++i) {
                const double mu = double(m.level[i]) * scale + shift, sd = double(m.sigma[i]) * var;
                const double smu = double(m.noise[i]) * scale_sd, lam = double(m.lambda[i]) * var_sd;
                const double x = means[size_t(e)], y = stdvs[size_t(e)];
                const double normal = -0.5 * std::log(2 * M_PI * sd * sd) - (x - mu) * (x - mu) / (2 * sd * sd);
                const double ig = 0.5 * std::log(lam / (2 * M_PI * y * y * y)) - lam * (y - smu) * (y - smu) / (2 * smu * smu * y);
                // -100 is the log floor also checked in FastPowerOfTwoAndFloors, so states far
                // from the event are compared against the floor rather than a large negative
                // density.
                const double expect = std::max(normal + ig, -100.0);
                ASSERT_NEAR(lg[size_t(2 * i)], expect, 1e-3 + 1e-5 * std::fabs(expect)) << N << " " << i;
                // Probability space gets a 4% relative tolerance, looser than log space; the 1e-12
                // terms cover states sitting at the 1e-12 probability floor, which the next line
                // requires as a minimum.
                ASSERT_NEAR(pr[size_t(i)], std::exp(expect) + 1e-12, 0.04 * std::exp(expect) + 1e-12) << i;
                ASSERT_GE(pr[size_t(i)], 1e-12f);
            }
        }
    }
}

TEST(Emission, FastPowerOfTwoAndFloors) {
    // A model whose state 0 has log2 density exactly L at an event on its level:
    // lognorm = L when the spread is 1 / (sqrt(2 pi) 2^L).
    const int N = 1024;
    std::vector<float> level(N, 100.0f), sigma(N, 1.0f);
    // Each row pairs L with the expected probability-space value for state 0; the 2e-7 tolerance
    // is tight enough to expose error in the power-of-two evaluation.
    const float cases[][2] = {{0.0f, 0.97134781f}, {1.0f, 1.9426956f}, {-1.0f, 0.4856739f}};
    for (const auto& c : cases) {
        // 2.5066283 is sqrt(2 pi), so for L = 1, sigma[0] = 1 / (2.5066283 * 2) ≈ 0.1995; the
        // other states keep spread 1.
        sigma[0] = 1.0f / (2.5066283f * std::exp2(c[0]));
        auto em = EmissionBase<float>::make_emission(view(level), view(sigma), 0.0f, 1.0f, 1.0f);
        // The cast reaches the 1024-state float model's tables; a null result means the factory
        // built another type, and the test stops.
        auto* model = dynamic_cast<Emission<1024, float>*>(em.get());
        ASSERT_NE(model, nullptr);
        model->tables[2][0] = c[0];  // exact L, free of the logarithm's rounding
        const std::vector<float> means = {100.0f};
        em->SetEvents(view(means));
        std::vector<float> out(N);
        Common::VecView<float> ov;
        ov.view(out);
        em->GetEmissions(0, ov, Common::PROB_SPACE);
        EXPECT_NEAR(out[0], c[1], 2e-7f) << c[0];
    }
    // Far from every level: probability floor 1e-12, log floor -100.
    auto em = EmissionBase<float>::make_emission(view(level), view(std::vector<float>(N, 0.1f)), 0, 1, 1);
    // With spread 0.1 and every level at 100, an event at 1000 sits 9000 spreads from each state,
    // so every density falls below both floors; state 5 stands for any of them.
    const std::vector<float> far = {1000.0f};
    em->SetEvents(view(far));
    std::vector<float> out(N);
    Common::VecView<float> ov;
    ov.view(out);
    em->GetEmissions(0, ov, Common::PROB_SPACE);
    EXPECT_EQ(out[5], 1e-12f);
    // The same view is reused, so the log-space call overwrites the probability values.
    em->GetEmissions(0, ov, Common::LOG_SPACE);
    EXPECT_EQ(out[5], -100.0f);
}

// A spread of 0 is what a source without per-event spreads sends: the event
// is scored on its mean alone, as by an emission without the spread term,
// instead of getting the floor for every state (which left a pair without
// spreads called from nothing). A spread at or below the model's spread
// floor (a front end's rounding) is no truer: it is scored so too, where it
// sent every state to the floor. Above that, the event detector's 1e-4 for
// an event without variance included (this model's floor is below it), the
// spread term counts.
TEST(Emission, AnEventWithoutASpreadIsScoredOnItsMean) {
    const HmmTest::Model m = HmmTest::make_model(1024);
    std::vector<float> work;
    // spread_floor derives the floor from the model's noise values, with work as scratch;
    // AddModelNoise then receives it.
    const float floor = spread_floor(view(m.noise), work);
    // Keeps 1e-4 strictly above the floor, so it belongs with the spreads that must count.
    ASSERT_LT(floor, 1e-4f);
    // meanOnly never gets AddModelNoise but shares em's levels and scaling, so its rows are the
    // mean-only scores.
    auto meanOnly = EmissionBase<float>::make_emission(view(m.level), view(m.sigma), 0, 1, 1);
    auto em = EmissionBase<float>::make_emission(view(m.level), view(m.sigma), 0, 1, 1);
    em->AddModelNoise(view(m.noise), view(m.lambda), 1, 1, floor);
    // Spreads that must score exactly as the mean-only model: zero, a negative value, tiny values
    // and the floor itself.
    const std::vector<float> none = {0.0f, -1.0f, 1e-37f, 1e-20f, 1e-10f, 1e-6f, floor};
    // nextafter gives the smallest float above the floor, the first spread whose term must change
    // the row.
    const std::vector<float> some = {std::nextafter(floor, 1.0f), 1e-4f, 0.1f, 1.0f};
    std::vector<float> stdvs = none;
    stdvs.insert(stdvs.end(), some.begin(), some.end());
    const std::vector<float> means(stdvs.size(), 90.0f);
    em->SetEvents(view(means), view(stdvs));
    meanOnly->SetEvents(view(means));
    std::vector<float> out(1024), expected(1024);
    Common::VecView<float> ov, ev;
    ov.view(out);
    ev.view(expected);
    for (const auto space : {Common::PROB_SPACE, Common::LOG_SPACE}) {
        meanOnly->GetEmissions(0, ev, space);
        // A constant row would match an all-floored output, so the mean-only row must vary across
        // states for the equality checks to mean anything.
        ASSERT_NE(*std::min_element(expected.begin(), expected.end()),
                  *std::max_element(expected.begin(), expected.end()));
        for (int event = 0; event < int(stdvs.size()); ++event) {
            em->GetEmissions(event, ov, space);
            // The first none.size() events come from none and must equal the mean-only row
            // exactly; the rest come from some and must differ.
            if (event < int(none.size()))
                EXPECT_EQ(out, expected) << stdvs[size_t(event)];
            else
                EXPECT_NE(out, expected) << stdvs[size_t(event)];
        }
    }
}

// Without AddModelNoise, two events with the same mean but spreads 0.5 and 2.0 score identically;
// once noise is added with floor 0, event 1's row changes while a keeps the earlier values.
TEST(Emission, NoiseTermOnlyAfterAddModelNoise) {
    const HmmTest::Model m = HmmTest::make_model(1024);
    auto em = EmissionBase<float>::make_emission(view(m.level), view(m.sigma), 0, 1, 1);
    const std::vector<float> means = {90.0f, 90.0f}, stdvs = {0.5f, 2.0f};
    em->SetEvents(view(means), view(stdvs));
    std::vector<float> a(1024), b(1024);
    Common::VecView<float> av, bv;
    av.view(a);
    bv.view(b);
    em->GetEmissions(0, av, Common::LOG_SPACE);
    em->GetEmissions(1, bv, Common::LOG_SPACE);
    EXPECT_EQ(a, b);
    em->AddModelNoise(view(m.noise), view(m.lambda), 1, 1, 0);
    em->GetEmissions(1, bv, Common::LOG_SPACE);
    EXPECT_NE(a, b);
}

TEST(Emission, Errors) {
    const std::vector<float> small(64, 1.0f), big(1024, 1.0f), one = {1.0f};
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] {
                  EmissionBase<float>::make_emission(view(small), view(small), 0, 1, 1);
              }),
              "Unsupported number of states (64).");
    auto em = EmissionBase<float>::make_emission(view(big), view(big), 0, 1, 1);
    std::vector<float> out(1024), shortOut(1023);
    Common::VecView<float> ov, sv;
    ov.view(out);
    sv.view(shortOut);
    // SetEvents has not been called, so event_count is 0 and even index 0 is out of range.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { em->GetEmissions(0, ov, Common::PROB_SPACE); }),
              "Invalid event index (0 from len 0) in GetEmissions() method.");
    em->SetEvents(view(one));
    // sv is also too short here, yet the index error is reported, so the index is checked before
    // the vector size.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { em->GetEmissions(-1, sv, Common::PROB_SPACE); }),
              "Invalid event index (-1 from len 1) in GetEmissions() method.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { em->GetEmissions(0, sv, Common::PROB_SPACE); }),
              "Emission vector does not match number of states.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { em->GetEmissions(0, ov, Common::PROB_SPACE, 0, 4); }),
              "GetEmissions(..., begin, end) not implemented.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { em->AddPosteriors(Common::MatView<float>()); }),
              "AddPosteriors() not implemented.");
}

TEST(PostEmission, CopiesRowsAndChecksInOrder) {
    std::vector<float> m(4 * 6);
    // Each element holds its flat index, so row r, column c holds 6r + c; row 2 is 12..17.
    for (size_t i = 0; i < m.size(); ++i) m[i] = float(i);
    Common::MatView<float> mv;
    mv.view(m.data(), 4, 6);
    const Common::PostEmission<float, Common::MatView<float>> pe(mv, Common::PROB_SPACE);
    EXPECT_EQ(pe.event_count, 4);
    EXPECT_EQ(pe.state_count, 6);
    std::vector<float> out(12, -1.0f), wrong(5);
    Common::VecView<float> ov, wv;
    // ov views 6 of the 12 floats with stride 2, so state i lands in out[2i] and odd slots keep
    // -1.
    ov.view(out.data(), 6, 2);  // strided destination
    wv.view(wrong);
    pe.GetEmissions(2, ov, Common::PROB_SPACE);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[size_t(2 * i)], float(12 + i));

    std::fill(out.begin(), out.end(), -1.0f);
    // The slice [2, 5) of row 1 writes states 2, 3 and 4 (values 8, 9, 10) at their own positions
    // out[4], out[6], out[8], not packed at the start.
    pe.GetEmissions(1, ov, Common::PROB_SPACE, 2, 5);
    EXPECT_EQ(out, (std::vector<float>{-1, -1, -1, -1, 8, -1, 9, -1, 10, -1, -1, -1}));
    // begin equal to end is an empty slice and must not throw.
    pe.GetEmissions(1, ov, Common::PROB_SPACE, 3, 3);  // nothing

    // Each case fails one check and passes those before it, fixing their order: size of posts,
    // then space, then row index, then slice start, length and bounds; index 9 in the first two
    // shows size and space come before the row check.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { pe.GetEmissions(9, wv, Common::LOG_SPACE); }, "PostEmission::GetEmissions(): argument 'posts' has wrong size."},
        {[&] { pe.GetEmissions(9, ov, Common::LOG_SPACE); },
         "PostEmission was constructed in one space (prob or log), but called in different one."},
        {[&] { pe.GetEmissions(4, ov, Common::PROB_SPACE); }, "row index out of bounds."},
        {[&] { pe.GetEmissions(-1, ov, Common::PROB_SPACE); }, "row index out of bounds."},
        {[&] { pe.GetEmissions(0, ov, Common::PROB_SPACE, -1, 2); }, "Slice cannot have negative start value -1."},
        {[&] { pe.GetEmissions(0, ov, Common::PROB_SPACE, 3, 2); }, "Slice length cannot have negative value -1."},
        {[&] { pe.GetEmissions(0, ov, Common::PROB_SPACE, 0, 7); }, "Slice out of bounds."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf<std::runtime_error>(c.first), c.second);
}

// Both kernels score one event (mean 97, spread 1.2) against the same model tables in each space,
// and must agree to a relative 1e-5.
TEST(Emission, InstructionSetVariantsAgree) {
    if (!Common::cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2+FMA";
    const int N = 1024;
    const HmmTest::Model m = HmmTest::make_model(N, 5);
    auto em = EmissionBase<float>::make_emission(view(m.level), view(m.sigma), 2.0f, 1.05f, 1.2f);
    em->AddModelNoise(view(m.noise), view(m.lambda), 1.1f, 0.9f, 0.0f);
    const auto* model = dynamic_cast<Emission<1024, float>*>(em.get());
    ASSERT_NE(model, nullptr);
    for (bool logSpace : {false, true}) {
        std::vector<float> a(N), b(N);
        Kernels::Generic::emission_row(N, &model->tables[0][0], 97.0f, 1.2f, true, logSpace, a.data());
        Kernels::Avx2::emission_row(N, &model->tables[0][0], 97.0f, 1.2f, true, logSpace, b.data());
        for (int i = 0; i < N; ++i) ASSERT_NEAR(a[size_t(i)], b[size_t(i)], 1e-5f * std::fabs(a[size_t(i)]) + 1e-12f);
    }
}
