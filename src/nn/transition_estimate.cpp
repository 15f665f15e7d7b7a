// Per-event stay, step and skip estimates from consecutive posterior rows,
// ahead of the HMM decode of a non-transducer network's output.

#include <cmath>
#include <stdexcept>
#include <string>

#include "nn/nn_caller.h"
#include "nn/nn_runner.h"

namespace BasecallNN {

namespace {

// A total that can scale three values: positive and finite.
bool Usable(float total) { return total > 0.0f && std::isfinite(total); }

}  // namespace

void NNCaller::EstimateTransitionProbs(const Common::MatView<float>& post, TransProbs& trans,
                                       Common::MatView<float>& perEvent) {
    const int64_t T = post.rows, C = post.cols;
    if (C < 16 || C % 16 != 0)
        throw std::runtime_error("Transition estimate needs a multiple of 16 states, not " + std::to_string(C) + ".");
    if (T >= 2 && perEvent.rows < T - 1)
        throw std::runtime_error("Transition matrix has " + std::to_string(perEvent.rows) + " rows; " +
                                 std::to_string(T - 1) + " are needed.");
    const int64_t quarter = C / 4, sixteenth = C / 16, cs = post.colStride;
    auto at = [&](int64_t row, int64_t col) -> float& {
        return const_cast<float&>(perEvent.data[row * perEvent.rowStride + col * perEvent.colStride]);
    };

    float sStay = 0.0f, sStep = 0.0f, sSkip = 0.0f;
    for (int64_t t = 0; t + 1 < T; ++t) {
        const float* P = post.data + t * post.rowStride;
        const float* Q = P + post.rowStride;
        float stay = 0.0f, step = 0.0f, skip = 0.0f;
        // Successor sums gathered per quarter block (one-base) and per block
        // of sixteen (two-base) instead of per pair of states.
        for (int64_t j = 0; j < sixteenth; ++j) {
            float G = 0.0f;
            for (int64_t o = 4 * j; o < 4 * j + 4; ++o) {
                float F = 0.0f;
                for (int64_t s = 4 * o; s < 4 * o + 4; ++s) {
                    stay += P[s * cs] * Q[s * cs];
                    F += Q[s * cs];
                }
                for (int64_t m = 0; m < 4; ++m) step += P[(o + m * quarter) * cs] * F;
                G += F;
            }
            for (int64_t m = 0; m < 16; ++m) skip += P[(j + m * sixteenth) * cs] * G;
        }
        step *= 0.25f;
        skip *= 0.0625f;
        at(t, 0) = stay;
        at(t, 1) = step;
        at(t, 2) = skip;
        sStay += stay;
        sStep += step;
        sSkip += skip;
    }
    // Totals of zero (fewer than two rows) or beyond float leave the given
    // transitions in place rather than dividing zero by zero.
    const float total = (sStay + sStep) + sSkip;
    if (!trans.fixed && Usable(total)) {
        const float r = 1.0f / total;
        trans.stay = sStay * r;
        trans.step = sStep * r;
        trans.skip = sSkip * r;
    }
    for (int64_t t = 0; t + 1 < T; ++t) {
        const float a = at(t, 0) * trans.stay, b = at(t, 1) * trans.step, c = at(t, 2) * trans.skip;
        const float sum = (a + b) + c;
        if (!Usable(sum)) continue;
        const float r = 1.0f / sum;
        at(t, 0) = a * r;
        at(t, 1) = b * r;
        at(t, 2) = c * r;
    }
}

}  // namespace BasecallNN
