#pragma once
// Homopolymer dwell correction: re-estimates how many bases each run of events
// in one homopolymer k-mer holds from the time spent there, and rewrites the
// run's moves to spell that many bases.

#include <vector>

#include "common/vec_view.h"

namespace BasecallCommon {

/// Rewrites the moves of every homopolymer run in place; returns the sum over
/// the runs of (new move total - the run's first move on entry). numStates of
/// 64, 256, 1024 or 4096 selects k = 3 .. 6; any other count gives k = 0.
/// Instances: T = unsigned long (sample counts) and float.
template <typename T>
int homopolymerDwellCorrection(const Common::VecView<int>& states, const std::vector<T>& dwells,
                               std::vector<signed char>& moves, int numStates);

}  // namespace BasecallCommon
