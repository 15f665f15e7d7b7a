#pragma once
// Moves of a k-mer state path: per event, the number of new bases its k-mer
// adds after the previous event's k-mer.

#include "common/vec_view.h"

namespace BasecallCommon {

/// Writes one move per state into moves (which must hold at least as many
/// elements) and returns their sum. The first move is 1; a repeated state is a
/// stay (0) when detect_stays is set; otherwise the smallest shift under which
/// the two k-mers overlap, or k when none does.
int compute_moves(const Common::VecView<int>& states, Common::VecView<signed char>& moves, int k, bool detect_stays);

}  // namespace BasecallCommon
