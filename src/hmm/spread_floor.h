#pragma once
// The least event spread that says something of an event's k-mer.

#include <vector>

#include "common/vec_view.h"

namespace BasecallHMM {

/// The rank of the model's mean event spreads the floor is taken from: the
/// 5th percentile of the positive values of the noise column.
constexpr double kSpreadFloorRank = 0.05;

/// A spread at or below this is read as no spread at all: the event is
/// scored and fitted on its mean alone, as one with a spread of 0 is. It is a
/// ten-thousandth of the model's mean event spread (noise column) at rank
/// kSpreadFloorRank, 0 for a column without a positive value. work is room
/// for a copy of the column.
float spread_floor(const Common::VecView<float>& noise, std::vector<float>& work);

}  // namespace BasecallHMM
