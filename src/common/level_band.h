#pragma once
// The levels a block of events can plausibly hold. A glitch sample of
// thousands of pA inside an event lifts or drops that event's level far
// beyond them; fits and standardisations over the block leave such an event
// out, since one of them can outweigh all the others.

#include <cstdint>
#include <vector>

#include "common/vec_view.h"

namespace Common {

struct LevelBand {
    float lo, hi;
    /// False for a level outside the band and for one that is not a number.
    bool contains(float level) const { return level >= lo && level <= hi; }
};

/// Fewer finite levels leave the band without effect: up to 10 of them the
/// 10th percentile (nearest rank below) is the least level, so a band from
/// it could leave out a high level but never a low one, and a block of two
/// would leave out the higher.
constexpr int64_t kLevelBandMinLevels = 11;

/// The 10th to 90th percentile range of the finite levels widened by three
/// times its width on both sides, where that width is taken as at least
/// least_width: a pore's levels, an open-pore stall and a hairpin's peaks and
/// poly-T all lie within it, also in a block whose levels are nearly all
/// equal. With fewer than kLevelBandMinLevels finite levels every number lies
/// within it. work is room for a copy of the levels.
LevelBand level_band(const VecView<float>& levels, std::vector<float>& work, float least_width);

/// Width of the 10th to 90th percentile range of the finite values, 0
/// without any: the spread of a model's levels, as least_width above.
float percentile_width(const VecView<float>& values, std::vector<float>& work);

}  // namespace Common
