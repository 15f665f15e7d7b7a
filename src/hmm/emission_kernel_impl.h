// Per-event emission values of a model emission and the posterior row
// weighting, written once over the vectors of hmm/simd.h and compiled per
// instruction set (emission_kernel.cpp, emission_kernel_avx2.cpp).

namespace BasecallHMM {
namespace Kernels {
namespace BV_HMM_KERNEL_NS {

// tables: eight arrays of n floats: level_mu, level_sd, level_lognorm,
// level_quad, sd_mu, sd_inv_mu, sd_lambda, sd_log_lambda.
void emission_row(int n, const float* tables, float mean, float stdv, bool useNoise, bool logSpace, float* out) {
    const float* mu = tables;
    const float* lognorm = tables + 2 * n;
    const float* quad = tables + 3 * n;
    const float* sdMu = tables + 4 * n;
    const float* sdInvMu = tables + 5 * n;
    const float* sdLambda = tables + 6 * n;
    const float* sdLogLambda = tables + 7 * n;
    const VF x = set1(mean);
    // Base-2 log of the normal density of the mean.
    for (int i = 0; i < n; i += W) {
        const VF d = x - load(mu + i);
        store(out + i, fmadd(load(quad + i), d * d, load(lognorm + i)));
    }
    if (useNoise) {
        // Base-2 log of the inverse-Gaussian density of the spread.
        const float a = 1.0f / stdv;
        const float b = float(3.0 * double(std::log(stdv)) + 1.8378770351409912);
        const VF y = set1(stdv), va = set1(a), vb = set1(b), c = set1(-0.7213475f);
        for (int i = 0; i < n; i += W) {
            const VF d = (y - load(sdMu + i)) * load(sdInvMu + i);
            const VF inner = (((d * d) * load(sdLambda + i)) * va - load(sdLogLambda + i)) + vb;
            store(out + i, fmadd(c, inner, load(out + i)));
        }
    }
    if (logSpace) {
        // Natural log with a floor of -100; max() yields the floor for NaN.
        const VF toLn = set1(1.442695f), floor = set1(-100.0f);
        for (int i = 0; i < n; i += W) store(out + i, vmax(load(out + i) / toLn, floor));
    } else {
        // Fast power of two: the float whose bits are (L + 126.942696) x 2^23.
        // L is clamped to [-125, 128] first (NaN becomes -125), which keeps
        // the integer conversion defined.
        const VF lo = set1(-125.0f), hi = set1(128.0f), off = set1(126.942696f), mant = set1(8388608.0f),
                 tiny = set1(1e-12f);
        for (int i = 0; i < n; i += W) {
            const VF l = vmin(vmax(load(out + i), lo), hi);
            store(out + i, trunc_bits((l + off) * mant) + tiny);
        }
    }
}

void scale_rows(int rows, int cols, int64_t rowStride, float* data, const float* weights, int64_t wStride) {
    for (int i = 0; i < rows; ++i) {
        float* r = data + i * rowStride;
        const VF w = set1(weights[i * wStride]);
        int j = 0;
        for (; j + W <= cols; j += W) store(r + j, load(r + j) * w);
        for (; j < cols; ++j) r[j] *= weights[i * wStride];
    }
}

}  // namespace BV_HMM_KERNEL_NS
}  // namespace Kernels
}  // namespace BasecallHMM
