/*
 * Gathers, per model state, eight posterior-weighted sums of event terms and turns them into a
 * read scaling. The order of calls is Reset, then one or more Accumulate or AccumulateCalled calls
 * (each adds onto the same sums), then GetScaling. GetScaling solves a weighted least-squares fit
 * of event mean against shift + scale·level + drift·time, takes var from the residual, and then
 * derives the spread factors from the events that have a spread. Events without a spread are also
 * summed into quietWeight, so that their weight can be taken back out of the spread sums.
 */
#include "hmm/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/vector_math.h"

namespace BasecallHMM {

namespace {
// One event's terms of the eight sums, each rounded to float; the spread
// terms are 0 for an event without a spread.
void event_terms(float t, float m, float s, bool spread, float* x) {
    // x[0] to x[5] feed the level fit (weight, m, m², t, t², t·m); x[6] and x[7] feed only the
    // spread factors.
    x[0] = 1.0f;
    x[1] = m;
    x[2] = m * m;
    x[3] = t;
    x[4] = t * t;
    x[5] = t * m;
    x[6] = spread ? s : 0.0f;
    x[7] = spread ? 1.0f / s : 0.0f;
}
}  // namespace

// Any state count other than 1024 or 4096 throws.
std::shared_ptr<ScalerBase> ScalerBase::make_scaler(int n_states) {
    if (n_states == 1024) return std::make_shared<Scaler<1024>>();
    if (n_states == 4096) return std::make_shared<Scaler<4096>>();
    throw std::runtime_error("Unsupported number of states.");
}

template <int N>
void Scaler<N>::Reset() {
    // Clearing spreadless makes the next spreadless event re-zero quietWeight, so Reset need not
    // clear that array.
    std::memset(acc, 0, sizeof(acc));
    spreadless = withSpread = false;
}

// Adds one event without a spread: posterior row, or with state >= 0 all of
// its weight on that state.
template <int N>
void Scaler<N>::AddQuiet(int state, const float* posterior) {
    // quietWeight is zeroed only at the first spreadless event since Reset; a block where every
    // event has a spread never touches it.
    if (!spreadless) std::fill(quietWeight, quietWeight + N, 0.0f);
    spreadless = true;
    if (state >= 0)
        quietWeight[state] += 1.0f;
    else
        for (int j = 0; j < N; ++j) quietWeight[j] += posterior[j];
}

template <int N>
void Scaler<N>::Accumulate(const Common::VecView<unsigned long>& starts, const Common::VecView<float>& means,
                           const Common::VecView<float>& stdvs, const Common::MatView<float>& posteriors) {
    accumulate(starts, means, stdvs, posteriors);
}

template <int N>
void Scaler<N>::Accumulate(const Common::VecView<float>& positions, const Common::VecView<float>& means,
                           const Common::VecView<float>& stdvs, const Common::MatView<float>& posteriors) {
    accumulate(positions, means, stdvs, posteriors);
}

// With one-hot posteriors each state's sums are sums over the events called in
// it: one pass over the events, no events x states product.
template <int N>
void Scaler<N>::AccumulateCalled(const Common::VecView<unsigned long>& starts, const Common::VecView<float>& means,
                                 const Common::VecView<float>& stdvs, const Common::VecView<int>& states) {
    float x[8];
    for (int64_t i = 0; i < means.size; ++i) {
        const int s = states[i];
        // Such an event adds to neither acc nor quietWeight.
        if (s < 0 || s >= N || !InBand(means[i])) continue;
        const bool spread = HasSpread(stdvs[i]);
        if (spread)
            withSpread = true;
        else
            AddQuiet(s, nullptr);
        event_terms(float(starts[i]), means[i], stdvs[i], spread, x);
        for (int k = 0; k < 8; ++k) acc[k][s] += x[k];
    }
}

// The eight sums are one product: acc (8 x N) += terms^T (8 x rows) x posteriors
// (rows x N), with one row of eight event terms per event.
template <int N>
template <typename Pos>
void Scaler<N>::accumulate(const Common::VecView<Pos>& positions, const Common::VecView<float>& means,
                           const Common::VecView<float>& stdvs, const Common::MatView<float>& posteriors) {
    const int rows = int(posteriors.rows);
    // An empty block leaves every sum as it was.
    if (rows <= 0) return;
    posteriors.row(0);  // rejects a malformed view, as reading a row would
    eventTerms.resize(size_t(rows) * 8);
    for (int i = 0; i < rows; ++i) {
        float* x = &eventTerms[size_t(i) * 8];
        if (InBand(means[i])) {
            const bool spread = HasSpread(stdvs[i]);
            event_terms(float(positions[i]), means[i], stdvs[i], spread, x);
            if (spread)
                withSpread = true;
            else
                AddQuiet(-1, posteriors.data + i * posteriors.rowStride);
        } else {
            // A zero term row makes an out-of-band event add nothing in the product below, while
            // its posterior row stays in place.
            std::fill(x, x + 8, 0.0f);
        }
    }
    // sgemm needs a leading dimension of at least N in row-major order; a narrower stride goes
    // through the plain loop below, which gives the same sums.
    if (posteriors.rowStride >= N) {
        // beta = 1 adds onto acc instead of overwriting it, which is what lets several blocks
        // accumulate until Reset.
        cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, 8, N, rows, 1.0f, eventTerms.data(), 8, posteriors.data,
                    int(posteriors.rowStride), 1.0f, &acc[0][0], N);
        return;
    }
    for (int i = 0; i < rows; ++i) {
        const float* p = posteriors.data + i * posteriors.rowStride;
        const float* x = &eventTerms[size_t(i) * 8];
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < N; ++j) acc[k][j] += p[j] * x[k];
    }
}

// m is overwritten with unit-lower L and upper U, and b with the solution; perm records the row
// swapped in at each step.
void lu_solve3(float m[3][3], float b[3]) {
    int perm[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        int piv = i;
        for (int k = i + 1; k < 3; ++k)
            if (std::fabs(m[k][i]) > std::fabs(m[piv][i])) piv = k;
        if (m[piv][i] != 0.0f) {
            if (piv != i) {
                perm[i] = piv;
                for (int j = 0; j < 3; ++j) std::swap(m[i][j], m[piv][j]);
            }
            const float r = 1.0f / m[i][i];
            for (int k = i + 1; k < 3; ++k) m[k][i] *= r;
        }
        for (int k = i + 1; k < 3; ++k)
            for (int j = i + 1; j < 3; ++j) m[k][j] -= m[k][i] * m[i][j];
    }
    // The recorded swaps are replayed on b in the order they were made on the rows.
    for (int i = 0; i < 3; ++i)
        if (perm[i] != i) std::swap(b[i], b[perm[i]]);
    // Forward substitution with the unit diagonal of L; zero entries are skipped.
    for (int i = 0; i < 3; ++i)
        if (b[i] != 0.0f)
            for (int k = i + 1; k < 3; ++k) b[k] -= m[k][i] * b[i];
    // Back substitution through U.
    for (int i = 2; i >= 0; --i) {
        const float t = b[i] /= m[i][i];
        if (t != 0.0f)
            for (int k = 0; k < i; ++k) b[k] -= m[k][i] * t;
    }
}

template <int N>
ScaleObj Scaler<N>::GetScaling(const Common::VecView<float>& level, const Common::VecView<float>& sigma,
                               const Common::VecView<float>& noise, const Common::VecView<float>& lambda,
                               ScaleObj init, int fixed_mask) {
    // State sums in double: the var estimate subtracts nearly equal sums.
    double sw = 0, sl = 0, sll = 0, st = 0, stl = 0, stt = 0, b0 = 0, b1 = 0, b2 = 0;
    double smm = 0, sw0 = 0, sws = 0, sln = 0, s6 = 0, s7 = 0;
    for (int j = 0; j < N; ++j) {
        // q = 1/sigma² weights each state's sums by the precision of its model level.
        const float q = 1.0f / (sigma[j] * sigma[j]);
        const double l = level[j], wj = acc[0][j] * q, b2j = acc[1][j] * q, b4j = acc[3][j] * q;
        sw += wj;
        sl += wj * l;
        sll += wj * l * l;
        st += b4j;
        stl += b4j * l;
        stt += double(acc[4][j] * q);
        b0 += b2j;
        b1 += b2j * l;
        b2 += double(acc[5][j] * q);
        smm += double(acc[2][j] * q);
        sw0 += acc[0][j];
        // A difference of sums: rounding can leave a hair below 0.
        const float ws = spreadless ? std::max(acc[0][j] - quietWeight[j], 0.0f) : acc[0][j];
        sws += ws;
        const double lam = lambda[j], nj = noise[j];
        sln += lam * ws / nj;
        s6 += lam * acc[6][j] / (nj * nj);
        s7 += lam * acc[7][j];
    }
    // These are the normal equations for mean ≈ shift + scale·level + drift·t: M is the weighted
    // Gram matrix of (1, level, t), and b holds the matching moments of the means.
    double M[3][3] = {{sw, sl, st}, {sl, sll, stl}, {st, stl, stt}};
    double b[3] = {b0, b1, b2};
    const float initX[3] = {init.shift, init.scale, init.drift};
    // A held parameter is moved to the right-hand side, and its row and column become identity
    // with b fixed to the init value. Example: with fixed_mask 2, b[i] -= M[i][1]·init.scale and
    // then b[1] = init.scale, so the solve returns the init scale and fits shift and drift given
    // it.
    for (int k = 0; k < 3; ++k)
        if (fixed_mask & (1 << k))
            for (int i = 0; i < 3; ++i) b[i] -= M[i][k] * initX[k];
    for (int k = 0; k < 3; ++k) {
        if (!(fixed_mask & (1 << k))) continue;
        for (int i = 0; i < 3; ++i) M[k][i] = M[i][k] = 0.0;
        M[k][k] = 1.0;
        b[k] = initX[k];
    }
    float lu[3][3], x[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = float(b[i]);
        for (int j = 0; j < 3; ++j) lu[i][j] = float(M[i][j]);
    }
    lu_solve3(lu, x);

    ScaleObj out;
    out.shift = x[0];
    out.scale = x[1];
    out.drift = x[2];
    double v;
    if (fixed_mask & 8) {
        v = double(init.var) * init.var;
    } else {
        double xMx = 0, xb = 0;
        for (int i = 0; i < 3; ++i) {
            xb += double(x[i]) * b[i];
            for (int j = 0; j < 3; ++j) xMx += double(x[i]) * M[i][j] * x[j];
        }
        // With nothing fixed this is the precision-weighted residual Σw(m − x·f)² = smm − 2x·b +
        // xᵀMx. Dividing by the unweighted weight sw0 gives the square of the factor on the model
        // sigmas.
        v = (smm + xMx - 2.0 * xb) / sw0;
    }
    out.var = std::sqrt(float(v) > 1e-8f ? float(v) : 1e-8f);
    // Events without a spread alone leave the spread factors as they were given.
    if (spreadless && (!withSpread || sws == 0.0)) {
        out.scale_sd = init.scale_sd;
        out.var_sd = init.var_sd;
        return out;
    }
    // c is the ratio of Σλ·(spread sum)/noise² to Σλ·(spread-event weight)/noise, taken over the
    // events with a spread.
    const float c = float(s6 / sln);
    out.scale_sd = (fixed_mask & 16) ? init.scale_sd : c;
    float vsd;
    if (fixed_mask & 32) {
        vsd = init.var_sd;
    } else {
        const double a = out.scale_sd;
        // When scale_sd is fitted, a = c, so c/a² − 2/a = −1/c and the denominator reduces to s7 −
        // sln/c.
        vsd = float(sws / (s7 + sln * (c / (a * a) - 2.0 / a)));
    }
    out.var_sd = vsd > 1e-8f ? vsd : 1e-8f;
    return out;
}

// These are the only instantiations, matching make_scaler and the static_assert.
template class Scaler<1024>;
template class Scaler<4096>;

}  // namespace BasecallHMM
