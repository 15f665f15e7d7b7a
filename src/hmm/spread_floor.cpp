#include "hmm/spread_floor.h"

namespace BasecallHMM {

// The inverse-Gaussian log density of a spread y falls as -shape / (2 y) when
// y goes towards 0: far below a state's mean spread the differences between
// states are set by their shapes over y, grow without bound, drown the
// mean's term and send every state to the emission floor, while in the fit
// 1 / y outweighs every other event's. A spread below a ten-thousandth of
// the smallest mean spread (a front end's rounding, a flat signal written
// as 1e-10) says only "small", which no state predicts, and is read as none.
// The floor stays below the event detector's 1e-4 for an event without
// variance: ordinary reads hold a few such events, and the blocks around
// them are called as they always were. One floor for all states keeps it a
// per-event test, outside the per-state loops.
float spread_floor(const Common::VecView<float>& noise) {
    float least = 0.0f;
    for (int64_t i = 0; i < noise.size; ++i)
        if (noise[i] > 0.0f && (least == 0.0f || noise[i] < least)) least = noise[i];
    return 1e-4f * least;
}

}  // namespace BasecallHMM
