/*
 * The forward sweep stores filtered rows, normalisers and weights; the backward sweep multiplies
 * each filtered row by its backward vector, renormalises it and sums expected transitions over
 * consecutive event pairs, so post is final only after both sweeps.
 */
#pragma once
// The forward-backward pass in double precision, walking every successor of
// every state one at a time: the yardstick of the vectorised pass.

#include <vector>

namespace HmmTest {

struct FBReference {
    std::vector<double> post, scale, weights;
    double counts[3] = {0, 0, 0};
};

/// Posteriors, normalisers, weights and expected stay/step/skip counts of the
/// events x N emission table em; w is the ignore weight.
inline FBReference fb_reference(int N, const std::vector<float>& em, double stay, double step, double skip,
                                double slip, double w) {
    const int n = int(em.size()) / N;
    FBReference r;
    r.post.assign(size_t(n) * N, 0);
    std::vector<double> fwd(size_t(n) * N);
    std::vector<double> prev(N, 1.0 / N);
    for (int t = 0; t < n; ++t) {
        std::vector<double> cur(N);
        for (int p = 0; p < N; ++p) {
            cur[p] += stay * prev[p];
            // Step goes to (4p + b) mod N and skip to (16p + v) mod N; step and skip are
            // per-successor probabilities.
            for (int b = 0; b < 4; ++b) cur[(4 * p + b) % N] += step * prev[p];
            for (int v = 0; v < 16; ++v) cur[(16 * p + v) % N] += skip * prev[p];
        }
        double total = 0, sum = 0;
        // slip reaches every state; total, the sum of (transition mass + slip) times emission, is
        // the event's normaliser.
        for (int s = 0; s < N; ++s) total += (cur[s] = (cur[s] + slip) * em[size_t(t * N + s)]);
        for (int s = 0; s < N; ++s) r.post[size_t(t * N + s)] = cur[s] / total;
        // The ignore path, w times the previous row with no emission, enters only the carried row,
        // not post, so weights = total / sum is the emitted share.
        for (int s = 0; s < N; ++s) sum += (cur[s] += w * prev[s]);
        for (int s = 0; s < N; ++s) prev[s] = fwd[size_t(t * N + s)] = cur[s] / sum;
        r.scale.push_back(total);
        r.weights.push_back(total / sum);
    }
    // Backward starts uniform, and for the last event eb stays uniform because no later emission
    // exists.
    std::vector<double> beta(N, 1.0 / N), eb(N, 1.0 / N);
    for (int t = n - 1; t >= 0; --t) {
        if (t < n - 1)
            for (int s = 0; s < N; ++s) eb[s] = em[size_t((t + 1) * N + s)] * beta[s];
        std::vector<double> nb(N);
        double o = 0, st = 0, sp = 0, sk = 0, f = 0;
        for (int s = 0; s < N; ++s) o += eb[s];
        for (int p = 0; p < N; ++p) {
            double a = fwd[size_t(t * N + p)], stepIn = 0, skipIn = 0;
            for (int b = 0; b < 4; ++b) stepIn += step * eb[(4 * p + b) % N];
            for (int v = 0; v < 16; ++v) skipIn += skip * eb[(16 * p + v) % N];
            // The ignore path uses beta, not eb, as it skips the next emission; o * slip gives
            // each state the whole slipped mass.
            nb[p] = stay * eb[p] + stepIn + skipIn + o * slip + w * beta[p];
            st += stay * a * eb[p];
            sp += a * stepIn;
            sk += a * skipIn;
            f += nb[p];
        }
        for (int s = 0; s < N; ++s) beta[s] = nb[s] / f;
        // Counts come only from the n - 1 transitions, each normalised to sum to 1.
        if (t < n - 1) {
            const double u = st + sp + sk;
            r.counts[0] += st / u;
            r.counts[1] += sp / u;
            r.counts[2] += sk / u;
        }
        double ps = 0;
        for (int s = 0; s < N; ++s) ps += (r.post[size_t(t * N + s)] *= beta[s]);
        for (int s = 0; s < N; ++s) r.post[size_t(t * N + s)] /= ps;
    }
    return r;
}

}  // namespace HmmTest
