// Forward-backward kernels of the k-mer HMM, written once over the vectors of
// hmm/simd.h and compiled per instruction set (fb_kernel.cpp,
// fb_kernel_avx2.cpp) inside namespace BasecallHMM::Kernels::BV_HMM_KERNEL_NS.
//
// Step and skip moves are never a matrix: the four step predecessors of
// destination d are d/4 + j*N/4 and the sixteen skip predecessors d/16 + j*N/16,
// so their inputs are sums of contiguous quarters (sixteenths) of the previous
// vector, and in the backward pass the successors of p form the contiguous
// groups 4(p mod N/4) .. +3 and 16(p mod N/16) .. +15.

namespace BasecallHMM {
namespace Kernels {
namespace BV_HMM_KERNEL_NS {

namespace {
// A normaliser below 1e-38, infinite or not a number ends the pass.
inline bool usable(float sum) { return sum >= 1e-38f && sum <= 3.4028234663852886e38f; }
}  // namespace

template <int N>
bool forward_step(const FBParams& p, const float* prev, const float* e, float* post, float* fwd, float& scale,
                  float& weight) {
    constexpr int Q = N / 4, S = N / 16;
    static_assert(S % W == 0, "skip groups must fill whole vectors");
    alignas(32) float stepIn[Q];
    alignas(32) float skipIn[S];
    for (int g = 0; g < Q; g += W)
        store(stepIn + g, (load(prev + g) + load(prev + g + Q)) + (load(prev + g + 2 * Q) + load(prev + g + 3 * Q)));
    // The sixteen skip predecessors are four step groups S apart; slip is added here once per group.
    for (int h = 0; h < S; h += W) {
        const VF sum = (load(stepIn + h) + load(stepIn + h + S)) + (load(stepIn + h + 2 * S) + load(stepIn + h + 3 * S));
        store(skipIn + h, fmadd(sum, set1(p.skip), set1(p.slip)));
    }
    for (int g = 0; g < Q; g += W) store(stepIn + g, load(stepIn + g) * set1(p.step));

    const VF stay = set1(p.stay);
    VF tot = set1(0.0f);
    for (int h = 0; h < S; ++h) {
        const VF skip = set1(skipIn[h]);
        for (int k = 0; k < 16; k += W) {
            const int d = 16 * h + k;
            const VF c = (fmadd(stay, load(prev + d), expand4(stepIn + d / 4)) + skip) * load(e + d);
            store(post + d, c);
            tot = tot + c;
        }
    }
    const float total = hsum(tot);
    if (!usable(total)) return false;

    const VF inv = set1(1.0f / total), ignore = set1(p.ignore);
    VF sm = set1(0.0f);
    for (int d = 0; d < N; d += W) {
        const VF c = load(post + d);
        const VF f = fmadd(ignore, load(prev + d), c);
        store(fwd + d, f);
        sm = sm + f;
        store(post + d, c * inv);
    }
    const float sum = hsum(sm);
    if (!usable(sum)) return false;
    const VF invSum = set1(1.0f / sum);
    for (int d = 0; d < N; d += W) store(fwd + d, load(fwd + d) * invSum);
    scale = total;
    weight = total / sum;
    return true;
}

template <int N>
bool backward_pass(const FBParams& p, int n, const float* emission, const float* forward, float* posterior,
                   float counts[3]) {
    constexpr int Q = N / 4, S = N / 16;
    alignas(32) float beta[N];
    alignas(32) float eb[N];
    alignas(32) float nb[N];
    alignas(32) float stepSum[Q];
    alignas(32) float skipSum[S];
    if (n == 0) return true;
    for (int s = 0; s < N; ++s) beta[s] = eb[s] = 1.0f / N;

    const VF stay = set1(p.stay), ignore = set1(p.ignore);
    for (int t = n - 1; t >= 0; --t) {
        // eb holds emission x backward of event t + 1 (uniform for the last event).
        for (int g = 0; g < Q; g += W) store(stepSum + g, sum4(eb + 4 * g));
        VF o = set1(0.0f);
        for (int h = 0; h < S; h += W) {
            const VF x = sum4(stepSum + 4 * h);
            o = o + x;
            store(skipSum + h, x * set1(p.skip));
        }
        for (int g = 0; g < Q; g += W) store(stepSum + g, load(stepSum + g) * set1(p.step));
        const VF base = set1(hsum(o) * p.slip);

        const float* a = forward + int64_t(t) * N;
        VF fs = set1(0.0f), as = set1(0.0f), ap = set1(0.0f), ak = set1(0.0f);
        for (int q = 0; q < 4; ++q) {
            for (int g = 0; g < Q; g += W) {
                const int s = q * Q + g;
                const VF x = load(eb + s), av = load(a + s);
                const VF ss = load(stepSum + g), ks = load(skipSum + g % S);
                const VF v = fmadd(ignore, load(beta + s), fmadd(stay, x, ss + ks) + base);
                store(nb + s, v);
                fs = fs + v;
                as = fmadd(av, x, as);
                ap = fmadd(av, ss, ap);
                ak = fmadd(av, ks, ak);
            }
        }
        const float f = hsum(fs);
        if (!usable(f)) return false;
        if (t < n - 1) {
            const float stayX = p.stay * hsum(as), stepX = hsum(ap), skipX = hsum(ak);
            const float u = 1.0f / ((stayX + stepX) + skipX);
            counts[0] += stayX * u;
            counts[1] += stepX * u;
            counts[2] += skipX * u;
        }

        const VF invF = set1(1.0f / f);
        float* post = posterior + int64_t(t) * N;
        const float* e = emission + int64_t(t) * N;
        VF ps = set1(0.0f);
        for (int s = 0; s < N; s += W) {
            const VF b = load(nb + s) * invF;
            store(beta + s, b);
            const VF pv = load(post + s) * b;
            store(post + s, pv);
            ps = ps + pv;
            store(eb + s, load(e + s) * b);
        }
        // Final normalisation of the finished posterior row.
        const float psum = hsum(ps);
        if (!usable(psum)) return false;
        const VF invP = set1(1.0f / psum);
        for (int s = 0; s < N; s += W) store(post + s, load(post + s) * invP);
    }
    return true;
}

}  // namespace BV_HMM_KERNEL_NS
}  // namespace Kernels
}  // namespace BasecallHMM
