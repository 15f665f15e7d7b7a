#include "hmm/spread_floor.h"

#include "common/quantile.h"

namespace BasecallHMM {

namespace {
constexpr double kFloorRank = 0.05;  // of the positive mean spreads, in ascending order
}  // namespace

// The inverse-Gaussian log density of a spread y falls as -shape / (2 y) when
// y goes towards 0: far below a state's mean spread the differences between
// states are set by their shapes over y, grow without bound, drown the
// mean's term and send every state to the emission floor, while in the fit
// 1 / y outweighs every other event's. A spread far below the model's mean
// spreads (a front end's rounding, a flat signal written as 1e-10) says only
// "small", which no state predicts, and is read as none. The floor comes from
// a low percentile, not the least value, so that a few states with odd
// spreads (one k-mer at 1e-6) cannot pull it to nothing. For a model whose
// 5th percentile lies below 1.0 pA (the example's: 0.84) it stays below the
// event detector's 1e-4 for an event without variance, and the blocks around
// such events are called as they always were. One floor for all states keeps
// it a per-event test, outside the per-state loops.
float spread_floor(const Common::VecView<float>& noise, std::vector<float>& work) {
    work.clear();
    for (int64_t i = 0; i < noise.size; ++i)
        if (noise[i] > 0.0f) work.push_back(noise[i]);
    return work.empty() ? 0.0f : 1e-4f * Common::quantile(work, kFloorRank);
}

// A front end without per-event spreads may send one value for every event
// instead of 0. Scored against the model's spreads, one value far below them
// (0.2 against the example's 0.8 to 1.5 pA) gives each state a spread term
// set by its spread distribution's shape alone, hundreds of bits apart between
// states where the mean's term differs by a few, or below the emission's
// floor for every state: the call follows no level and fails. Spreads that
// vary, as every detector's do, are scored as before.
float block_spread_floor(float floor, const Common::VecView<float>& stdvs) {
    float value = 0.0f;
    int64_t count = 0;
    for (int64_t i = 0; i < stdvs.size; ++i) {
        const float s = stdvs[i];
        if (!(s > floor)) continue;
        if (count > 0 && s != value) return floor;
        value = s;
        ++count;
    }
    return count >= 2 ? value : floor;
}

}  // namespace BasecallHMM
