#pragma once
// The least event spread that says something of an event's k-mer.

#include <vector>

#include "common/vec_view.h"

namespace BasecallHMM {

/// A spread at or below this is read as no spread at all: the event is
/// scored and fitted on its mean alone, as one with a spread of 0 is. It is a
/// ten-thousandth of the 5th percentile (nearest rank below) of the positive
/// values of the model's mean event spreads (noise column), 0 for a column
/// without a positive value. work is room for a copy of the column.
float spread_floor(const Common::VecView<float>& noise, std::vector<float>& work);

/// The floor for one block of events: `floor`, or the one value of every
/// spread above it when the block holds two or more such spreads and they
/// are all that value. Such a column says nothing of any event's k-mer, and
/// the block is scored and fitted on its means, as with spreads of 0.
float block_spread_floor(float floor, const Common::VecView<float>& stdvs);

}  // namespace BasecallHMM
