#pragma once
// The levels a block of events can plausibly hold. A glitch sample of
// thousands of pA inside an event lifts or drops that event's level far
// beyond them; fits and standardisations over the block leave such an event
// out, since one of them can outweigh all the others.

#include <vector>

#include "common/vec_view.h"

namespace Common {

struct LevelBand {
    float lo, hi;
    /// False for a level outside the band and for one that is not a number.
    bool contains(float level) const { return level >= lo && level <= hi; }
};

/// The 10th to 90th percentile range of the finite levels widened by three
/// times its width on both sides: a pore's levels, an open-pore stall and a
/// hairpin's peaks and poly-T all lie within it. Without a finite level,
/// every number lies within it. work is room for a copy of the levels.
LevelBand level_band(const VecView<float>& levels, std::vector<float>& work);

}  // namespace Common
