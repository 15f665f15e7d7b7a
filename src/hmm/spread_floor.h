#pragma once
// The least event spread that says something of an event's k-mer.

#include "common/vec_view.h"

namespace BasecallHMM {

/// A spread at or below this is read as no spread at all: the event is
/// scored and fitted on its mean alone, as one with a spread of 0 is. It is a
/// ten-thousandth of the model's smallest mean event spread (noise column).
float spread_floor(const Common::VecView<float>& noise);

}  // namespace BasecallHMM
