#pragma once
// A read-to-model scaling for a strand whose 1D calls carried none (a strand
// called in one chunk, or whose calls scored too low). The 2D re-calls
// rescale from it; from the identity they fail outright on such strands.

#include <vector>

#include "common/event_data.h"
#include "common/vec_view.h"
#include "decoding/scale_obj.h"

namespace Basecall2D {

/// The HMM's own scaling estimate (drift held at 0) with every event given
/// wholly to its called state. Events whose state lies outside the model
/// count for nothing; an estimate that is not finite gives the identity.
BasecallHMM::ScaleObj FitScaling(const Common::EventData<Shallow>& events, const Common::VecView<int>& states,
                                 const std::vector<float>& level, const std::vector<float>& sigma,
                                 const std::vector<float>& noise, const std::vector<float>& lambda);

}  // namespace Basecall2D
