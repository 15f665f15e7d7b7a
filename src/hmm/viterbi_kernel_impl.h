// Viterbi recursion of the k-mer HMM in probability space, written once over
// the vectors of hmm/simd.h and compiled per instruction set (viterbi_kernel.cpp,
// viterbi_kernel_avx2.cpp). Both builds give identical results: the kernel only
// multiplies, compares and selects, and sums each event's scores serially in
// ascending state order.
//
// All four destinations d of a group d/4 share their step predecessors
// d/4 + j*N/4, and all sixteen of a group d/16 their skip predecessors
// d/16 + j*N/16, so each group's best step and skip candidate is found once.
// Candidate order per destination: slip, stay, the step predecessors, the skip
// predecessors, each ascending; a later candidate replaces the held one when
// greater or equal. Reducing a group first keeps that result: the group's pick
// is its last maximal candidate (SimpleDecode: its first), which then competes
// with the held value under the same rule. Candidates that are not a number
// never win, as in a sequential scan.

namespace BasecallHMM {
namespace Kernels {
namespace BV_HMM_KERNEL_NS {

template <int N>
int viterbi_forward(const ViterbiInput& in, int n, int32_t* trace, float* v, float* logSum, float* normalisers) {
    constexpr int Q = N / 4, S = N / 16;
    static_assert(S % W == 0, "skip groups must fill whole vectors");
    alignas(32) float vn[N];
    alignas(32) float row[N];
    alignas(32) float stepV[Q];
    alignas(32) float skipV[S];
    alignas(32) int32_t stepI[Q];
    alignas(32) int32_t skipI[S];

    for (int s = 0; s < N; ++s) v[s] = 1.0f / N;
    float wStay = in.simple ? 1.0f : in.stay;
    float wStep = in.simple ? 1.0f : in.step;
    float wSkip = in.simple ? 1.0f : in.skip;
    const float wSlip = in.slip;
    float lsum = 0.0f;

    for (int e = 0; e < n; ++e) {
        // Lowest state holding the largest score.
        VF mx = load(v);
        for (int s = W; s < N; s += W) mx = vmax(mx, load(v + s));
        mx = hmax(mx);
        int best = 0;
        for (int s = 0; s < N; s += W) {
            const int mask = movemask(cmpeq(load(v + s), mx));
            if (mask != 0) {
                best = s + __builtin_ctz(unsigned(mask));
                break;
            }
        }
        const float m = v[best];

        // Best step candidate of every destination group.
        const VF ws = set1(wStep);
        for (int g = 0; g < Q; g += W) {
            VF c = load(v + g) * ws;
            VI ci = seqi(g);
            for (int j = 1; j < 4; ++j) {
                const VF cj = load(v + g + j * Q) * ws;
                const VF take = (in.simple ? cmpgt(cj, c) : cmpge(cj, c)) | isnan(c);
                c = select(take, c, cj);
                ci = select(take, ci, seqi(g + j * Q));
            }
            store(stepV + g, c);
            storei(stepI + g, ci);
        }
        const VF wk = set1(wSkip);
        for (int h = 0; h < S; h += W) {
            VF c = load(v + h) * wk;
            VI ci = seqi(h);
            for (int j = 1; j < 16; ++j) {
                const VF cj = load(v + h + j * S) * wk;
                const VF take = (in.simple ? cmpgt(cj, c) : cmpge(cj, c)) | isnan(c);
                c = select(take, c, cj);
                ci = select(take, ci, seqi(h + j * S));
            }
            store(skipV + h, c);
            storei(skipI + h, ci);
        }

        const float* erow = in.emis + e * in.emisRow;
        if (in.emisCol != 1) {
            for (int s = 0; s < N; ++s) row[s] = erow[s * in.emisCol];
            erow = row;
        }
        int32_t* tr = trace + int64_t(e) * N;
        const VF slipC = set1(m * wSlip), wst = set1(wStay);
        const VI slipI = set1i(best);
        for (int h = 0; h < S; ++h) {
            const VF kv = set1(skipV[h]);
            const VI ki = set1i(skipI[h]);
            for (int k = 0; k < 16; k += W) {
                const int d = 16 * h + k;
                VF held = slipC;
                VI pred = slipI;
                const VF c = load(v + d) * wst;
                VF take = cmpge(c, held);
                held = select(take, held, c);
                pred = select(take, pred, seqi(d));
                const VF sv = expand4(stepV + d / 4);
                take = cmpge(sv, held);
                held = select(take, held, sv);
                pred = select(take, pred, expand4i(stepI + d / 4));
                take = cmpge(kv, held);
                held = select(take, held, kv);
                pred = select(take, pred, ki);
                store(vn + d, held * load(erow + d));
                storei(tr + d, pred);
            }
        }

        float sum = 0.0f;
        for (int d = 0; d < N; ++d) sum += vn[d];
        if (!(sum >= 1e-38f && sum <= 3.4028234663852886e38f)) return e;
        if (normalisers != nullptr) normalisers[e] = sum;
        const VF inv = set1(1.0f / sum);
        for (int d = 0; d < N; d += W) store(v + d, load(vn + d) * inv);
        if (!in.simple) lsum += std::log(sum);
        if (in.trans != nullptr && e < in.transRows) {
            const float* t = in.trans + e * in.transRow;
            wStay = t[0];
            wStep = t[in.transCol] * 0.25f;
            wSkip = t[2 * in.transCol] * 0.0625f;
        }
    }
    *logSum = lsum;
    return -1;
}

}  // namespace BV_HMM_KERNEL_NS
}  // namespace Kernels
}  // namespace BasecallHMM
